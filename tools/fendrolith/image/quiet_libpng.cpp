// OpenImageIO's libpng error handler notes the problem and returns, and libpng then prints it on
// stderr itself ("libpng error: ...") before giving up, on top of the one line the tool prints.
// Defined in the executable, this function takes the place of libpng's: for handlers that live
// in the same loaded object as OpenImageIO's PNG reader it installs one that keeps the text for
// our message and gives up at once, as libpng's own handler does after printing. Every other
// library's handlers are left as given. The object is found from a PNG reader itself, not from a
// file or symbol name, so it is still found after the image library is upgraded or renamed.
#include <OpenImageIO/imageio.h>
#include <dlfcn.h>
#include <png.h>

#include <cstring>
#include <memory>
#include <typeinfo>

#include "tools/fendrolith/image/image_library.h"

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

// The base address of the loaded object that holds `address`; null when none does.
const void* ObjectHolding(const void* address) {
    Dl_info info{};
    if (address == nullptr || dladdr(address, &info) == 0) return nullptr;
    return info.dli_fbase;
}

// The loaded object that holds OpenImageIO's PNG reader: where the type of a PNG reader is.
// Found once at start-up, before any file is read, so no lock of the image library is held.
const void* PngReaderObject() {
    const std::unique_ptr<OIIO::ImageInput> reader = OIIO::ImageInput::create("png");
    if (!reader) return nullptr;
    const OIIO::ImageInput& object = *reader;
    return ObjectHolding(&typeid(object));
}

const void* const gPngReaderObject = PngReaderObject();

bool InPngReader(png_error_ptr handler) {
    if (handler == nullptr || gPngReaderObject == nullptr) return false;
    return ObjectHolding(AddressOf(handler)) == gPngReaderObject;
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
    if (InPngReader(errorFn)) {
        real(png, errorPtr, KeepPngError, warningFn != nullptr ? warningFn : DropPngWarning);
    } else {
        real(png, errorPtr, errorFn, warningFn);
    }
}
