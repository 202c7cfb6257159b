#include "host/module_loader.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>

#include "host/module_file_check.h"
#endif

namespace fendrolith::host {
namespace {

#if defined(_WIN32)
void* OpenLibrary(const std::string& path, std::string* error) {
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr) {
        *error = "cannot load module " + path + " (error " + std::to_string(GetLastError()) + ")";
    }
    return reinterpret_cast<void*>(module);
}
void* FindSymbol(void* handle, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}
void CloseLibrary(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }
#else
// The loader names the file as it was handed over; the user knows it by its path.
std::string WithPath(std::string reason, const std::string& loaded, const std::string& path) {
    for (size_t at = reason.find(loaded); at != std::string::npos; at = reason.find(loaded, at + path.size())) {
        reason.replace(at, loaded.size(), path);
    }
    return reason;
}

void* OpenLibrary(const std::string& path, std::string* error) {
    // The loader maps the file as its headers say: a truncated file would fault on first touch
    // and a FIFO would block, so the headers are looked at first, in the very file it maps.
    const ModuleFile file(path);
    if (!file.problem().empty()) {
        *error = "cannot load module " + path + ": " + file.problem();
        return nullptr;
    }
    // A bare file name would be searched on the library path; a module path is always a file.
    const std::string& named = file.loaderPath();
    const std::string load = named.find('/') == std::string::npos ? "./" + named : named;
    void* handle = dlopen(load.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        *error = "cannot load module " + path + ": " + WithPath(reason != nullptr ? reason : "unknown", load, path);
    }
    return handle;
}
void* FindSymbol(void* handle, const char* name) { return dlsym(handle, name); }
void CloseLibrary(void* handle) { dlclose(handle); }
#endif

template <class Func>
Func SymbolAs(void* handle, const char* name) {
    // Function and object pointers have the same size on every platform we load modules on.
    void* symbol = FindSymbol(handle, name);
    Func func = nullptr;
    static_assert(sizeof func == sizeof symbol);
    __builtin_memcpy(&func, &symbol, sizeof func);
    return func;
}

}  // namespace

std::unique_ptr<EffectModule> EffectModule::Load(const std::string& path, std::string* error) {
    std::string ignored;
    if (error == nullptr) error = &ignored;
    void* handle = OpenLibrary(path, error);
    if (handle == nullptr) return nullptr;

    std::unique_ptr<EffectModule> module(new EffectModule());
    module->handle_ = handle;
    module->path_ = path;
    module->mainEntry_ = SymbolAs<MainEntryFunc>(handle, "MainEntry");
    module->pluginDataEntry_ = SymbolAs<PluginDataEntryFunc>(handle, "PluginDataEntryFunction2");
    if (module->mainEntry_ == nullptr || module->pluginDataEntry_ == nullptr) {
        *error = "module " + path + " lacks the entry point " +
                 (module->mainEntry_ == nullptr ? "MainEntry" : "PluginDataEntryFunction2");
        return nullptr;
    }
    return module;
}

EffectModule::~EffectModule() {
    if (handle_ != nullptr) CloseLibrary(handle_);
}

}  // namespace fendrolith::host
