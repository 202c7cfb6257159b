// OpenImageIO's libpng error handler notes the problem and returns, and libpng then prints it on
// stderr itself ("libpng error: ...") before giving up, on top of the one line the tool prints.
// Defined in the executable, this function takes the place of libpng's: for handlers that live
// in OpenImageIO it installs one that keeps the text for our message and gives up at once, as
// libpng's own handler does after printing. Every other library's handlers are left as given.
#include <dlfcn.h>
#include <png.h>

#include <cstring>

#include "tools/fendrolith/image_library.h"

namespace {

[[noreturn]] void KeepPngError(png_structp png, png_const_charp message) {
    fendrolith::cli::NoteImageLibraryMessage(message);
    png_longjmp(png, 1);
}

void DropPngWarning(png_structp, png_const_charp) {}

template <class Function>
void* AddressOf(Function function) {
    void* address = nullptr;
    static_assert(sizeof address == sizeof function);
    std::memcpy(&address, &function, sizeof address);
    return address;
}

bool InImageLibrary(png_error_ptr handler) {
    Dl_info info{};
    if (handler == nullptr || dladdr(AddressOf(handler), &info) == 0 || info.dli_fname == nullptr) {
        return false;
    }
    return std::strstr(info.dli_fname, "libOpenImageIO") != nullptr;
}

using SetErrorFn = void (*)(png_structp, png_voidp, png_error_ptr, png_error_ptr);

SetErrorFn LibpngSetErrorFn() {
    static const SetErrorFn real = [] {
        SetErrorFn function = nullptr;
        void* symbol = dlsym(RTLD_NEXT, "png_set_error_fn");
        std::memcpy(&function, &symbol, sizeof function);
        return function;
    }();
    return real;
}

}  // namespace

extern "C" void png_set_error_fn(png_structp png, png_voidp errorPtr, png_error_ptr errorFn,
                                 png_error_ptr warningFn) {
    const SetErrorFn real = LibpngSetErrorFn();
    if (real == nullptr) return;  // cannot happen while libpng is loaded
    if (InImageLibrary(errorFn)) {
        real(png, errorPtr, KeepPngError, warningFn != nullptr ? warningFn : DropPngWarning);
    } else {
        real(png, errorPtr, errorFn, warningFn);
    }
}
