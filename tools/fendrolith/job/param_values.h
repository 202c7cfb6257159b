// The host's side of parameter values: what the user asked for, by parameter name, turned into
// the value the module checks out at any time.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "api/effect_names.h"
#include "api/effect_params.h"
#include "host/effect_host.h"
#include "host/keyframes.h"

namespace fendrolith::cli {

struct ParamChoices {
    host::Track scatter;
    host::Track rightTwist;
    host::Track leftTwist;
    int32_t transferMode = ModeComposite;
};

/// A parameter the user sets with a track: its row (name, option, help) and where its choice is
/// kept. In the module's order, so that a track's place is its slot in the binding.
struct TrackParam {
    const ParamRow* row;
    host::Track ParamChoices::*track;
};

inline constexpr std::array<TrackParam, 3> kTrackParams = {{
    {&kScatterRow, &ParamChoices::scatter},
    {&kRightTwistRow, &ParamChoices::rightTwist},
    {&kLeftTwistRow, &ParamChoices::leftTwist},
}};

consteval bool TracksInModuleOrder() {
    for (std::size_t k = 0; k < kTrackParams.size(); ++k) {
        if (kModuleRows[k] != kTrackParams[k].row) return false;
    }
    return kModuleRows[kTrackParams.size()] == &kTransferModeRow;
}
static_assert(TracksInModuleOrder());

/// Binds the choices to the definitions the module registered, by the names of the module's
/// rows; parameters it does not know keep their registered value. Throws ToolError when a name is missing or a value is out of its range.
/// The result is a pure function of its arguments, safe to call from several threads.
host::ParamValueSource BindParamValues(const std::vector<ParamDefinition>& definitions,
                                       const ParamChoices& choices);

using host::FramePosition;

}  // namespace fendrolith::cli
