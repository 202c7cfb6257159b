/*
 * Takes a module from a path to the point where it can render, and works out where its file may
 * lie. Opening fills one ModuleSession step by step, and a failing step leaves as a SessionError
 * while unwinding destroys what was built so far. The path helpers need no session: one turns a
 * code address into a directory, the other turns directories into an ordered list of candidates.
 */
#include "host/module_session.h"

#include <iterator>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace fendrolith::host {
namespace {

namespace fs = std::filesystem;

// Turns a module's return code into an exception: code 4 from global setup reads "the module
// failed global setup (code 4)".
void Check(int32_t code, SessionError::Step step, const char* name) {
    if (code != HostErrNone) {
        throw SessionError(step, code, std::string("the module failed ") + name + " (code " +
                                           std::to_string(code) + ")");
    }
}

fs::path CodeFile(const void* address) {
#if defined(_WIN32)
    HMODULE handle = nullptr;
    // The first flag makes the call read its argument as an address instead of a name; the second
    // takes no reference, so no FreeLibrary is owed.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &handle)) {
        return {};
    }
    wchar_t name[32768];
    const DWORD length = GetModuleFileNameW(handle, name, static_cast<DWORD>(std::size(name)));
    // A length equal to the buffer size means the name was cut off, so it counts as unknown.
    if (length == 0 || length >= std::size(name)) return {};
    return fs::path(std::wstring(name, length));
#else
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
    return fs::path(info.dli_fname);
#endif
}

}  // namespace

ModuleSession OpenModuleSession(const std::string& path) {
    ModuleSession session;
    std::string error;
    session.module = EffectModule::Load(path, &error);
    if (!session.module) throw SessionError(SessionError::Step::Load, 0, error);
    // The module sits on the heap, so its address holds when the session is moved. Members are
    // destroyed in reverse order, the host before the module.
    session.host = std::make_unique<EffectHost>(*session.module);
    Check(session.host->QueryRegistration(&session.registration), SessionError::Step::Registration,
          "registration");
    Check(session.host->GlobalSetup(&session.globals), SessionError::Step::GlobalSetup,
          "global setup");
    Check(session.host->SetupParams(&session.definitions, &session.paramCount),
          SessionError::Step::ParamSetup, "parameter setup");
    return session;
}

fs::path DirectoryOfCode(const void* address) {
    const fs::path file = CodeFile(address);
    if (file.empty()) return {};
    std::error_code ec;
    const fs::path resolved = fs::weakly_canonical(file, ec);
    // If links cannot be resolved, the directory of the unresolved name still serves.
    return (ec ? file : resolved).parent_path();
}

std::vector<fs::path> ModuleCandidates(const fs::path& directory, const fs::path& buildTree,
                                       const std::string& buildTreeModule,
                                       const std::string& installedModule) {
    std::vector<fs::path> candidates;
    std::error_code ec;
    if (fs::is_regular_file(buildTree / "CMakeCache.txt", ec)) {
        candidates.push_back(buildTree / buildTreeModule);
    }
    // Added without a look at the disk, so the list is never empty. "/opt/x/bin" with
    // "../lib/m.so" becomes "/opt/x/lib/m.so".
    candidates.push_back((directory / installedModule).lexically_normal());
    return candidates;
}

}  // namespace fendrolith::host
