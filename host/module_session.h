// A loaded effect module, set up as every host of ours does before it renders: found, loaded,
// registration, global setup, parameter setup. Opened once per process and then only read, so
// any number of threads may render through one session at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/host_api.h"
#include "host/effect_host.h"
#include "host/module_loader.h"

namespace fendrolith::host {

struct ModuleSession {
    std::unique_ptr<EffectModule> module;
    std::unique_ptr<EffectHost> host;
    Registration registration;
    HostOutData globals{};
    std::vector<ParamDefinition> definitions;  // the module's parameter table, without the layer
    int32_t paramCount = 0;

    bool ThreadedRendering() const {
        return (globals.flags2 & HOST_OUTFLAG2_THREADED_RENDERING) != 0;
    }
    bool DeepColourAware() const { return (globals.flags & HOST_OUTFLAG_DEEP_COLOR_AWARE) != 0; }
};

/// Why a session did not open: the step that failed, and the module's code for a setup step.
class SessionError : public std::runtime_error {
public:
    enum class Step { Load, Registration, GlobalSetup, ParamSetup };
    /// what() is the loader's reason for Load, else "the module failed STEP (code N)".
    SessionError(Step step, int32_t code, const std::string& message)
        : std::runtime_error(message), step_(step), code_(code) {}
    Step step() const { return step_; }
    int32_t code() const { return code_; }

private:
    Step step_;
    int32_t code_;
};

/// Loads the module at `path` and runs registration, global setup and parameter setup, in that
/// order. Throws SessionError at the first step that fails.
ModuleSession OpenModuleSession(const std::string& path);

/// The directory of the executable or shared object whose code holds `address`, links
/// followed; empty when the system cannot tell. A plug-in passes one of its own functions.
std::filesystem::path DirectoryOfCode(const void* address);

/// Where a host built into `directory` looks for the module, in order: `buildTreeModule` in
/// `buildTree` when that directory holds a CMakeCache.txt (the host runs from its build tree),
/// then `directory / installedModule` (the relative path between the installed directories).
std::vector<std::filesystem::path> ModuleCandidates(const std::filesystem::path& directory,
                                                    const std::filesystem::path& buildTree,
                                                    const std::string& buildTreeModule,
                                                    const std::string& installedModule);

}  // namespace fendrolith::host
