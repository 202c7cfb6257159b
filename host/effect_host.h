// Our host: drives a loaded effect module through MainEntry and PluginDataEntryFunction2 and
// provides every host service the module uses. Shared by every host of ours (the command-line
// tool, the plug-ins in plugins/, the Windows loader probes), so it uses nothing but the
// standard library.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "host/frame_timing.h"
#include "api/host_api.h"
#include "host/module_loader.h"
#include "api/world.h"

namespace fendrolith::host {

// What the module reports through its registration call.
struct Registration {
    std::string name;
    std::string matchName;
    std::string category;
    std::string entryPoint;
    int32_t kind = 0;
    int32_t interfaceMajor = 0;
    int32_t interfaceMinor = 0;
    int32_t reserved = 0;
    std::string supportUrl;
};

/// A parameter's name as registered: the fixed-size field need not end in a zero.
inline std::string ParamName(const ParamDefinition& definition) {
    return std::string(definition.name, strnlen(definition.name, sizeof definition.name));
}

/// The first word of a definition's value block: its Fixed16 or popup value.
inline int32_t FirstValueWord(const ParamDefinition& definition) {
    int32_t word = 0;
    std::memcpy(&word, &definition.u, sizeof word);
    return word;
}

// The first value word of parameter `index` at host time `time` (Fixed16 or popup value).
using ParamValueSource =
    std::function<int32_t(int32_t index, int32_t time, int32_t timeStep, int32_t timeScale)>;
// Called after each row; a nonzero answer stops the render and is its result.
using ProgressSink = std::function<int32_t(int32_t rowsDone, int32_t rowsTotal)>;

class EffectHost {
public:
    explicit EffectHost(const EffectModule& module) : module_(module) {}

    int32_t QueryRegistration(Registration* registration) const;
    // Global setup on `out`, keeping whatever the caller put there.
    int32_t GlobalSetup(HostOutData* out) const;
    // Parameter setup: the definitions the module added, in order (entry 0, the layer, is ours).
    int32_t SetupParams(std::vector<ParamDefinition>* definitions, int32_t* paramCount) const;
    int32_t About(std::string* text) const;

    // Renders one frame; every call builds its own records, so frames may render on several
    // threads at once. `definitions` come from SetupParams, without the layer entry.
    int32_t Render(const FrameTiming& timing, const std::vector<ParamDefinition>& definitions,
                   const ParamValueSource& values, const PixelWorld& input, PixelWorld* output,
                   const ProgressSink& progress) const;

private:
    const EffectModule& module_;
};

}  // namespace fendrolith::host
