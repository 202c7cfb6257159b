// A loaded effect module, set up as a host does before it renders: registration, global setup,
// parameter setup.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/effect_host.h"
#include "host/module_loader.h"

namespace fendrolith::cli {

struct ModuleSession {
    std::unique_ptr<host::EffectModule> module;
    std::unique_ptr<host::EffectHost> host;
    host::Registration registration;
    HostOutData globals{};
    std::vector<ParamDefinition> definitions;  // without the layer entry
    int32_t paramCount = 0;

    bool ThreadedRendering() const {
        return (globals.flags2 & HOST_OUTFLAG2_THREADED_RENDERING) != 0;
    }
    bool DeepColourAware() const { return (globals.flags & HOST_OUTFLAG_DEEP_COLOR_AWARE) != 0; }
};

/// The module this build produced, or else Fendrolith.so beside the running executable.
std::string DefaultModulePath();

/// Loads the module and runs registration, global setup and parameter setup. Throws ToolError
/// with the module's code when one of them fails.
ModuleSession OpenModuleSession(const std::string& path);

}  // namespace fendrolith::cli
