// The host's side of parameter values: what the user asked for, by parameter name, turned into
// the value the module checks out at any time.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "host/effect_host.h"
#include "api/effect_names.h"
#include "host/keyframes.h"

namespace fendrolith::cli {

struct ParamChoices {
    host::Track scatter;
    host::Track rightTwist;
    host::Track leftTwist;
    int32_t transferMode = ModeComposite;
};

/// A parameter the user sets with a track: its registered name, the option that sets it, and
/// where its choice is kept.
struct TrackParam {
    const char* name;
    const char* option;
    host::Track ParamChoices::*track;
};

inline constexpr std::array<TrackParam, 3> kTrackParams = {{
    {kScatterName, "--scatter", &ParamChoices::scatter},
    {kRightTwistName, "--right-twist", &ParamChoices::rightTwist},
    {kLeftTwistName, "--left-twist", &ParamChoices::leftTwist},
}};

/// The option that sets "Transfer Mode".
inline constexpr const char* kTransferModeOption = "--mode";

/// Binds the choices to the definitions the module registered, by the names of kTrackParams and
/// "Transfer Mode"; parameters it does not know keep their
/// registered value. Throws ToolError when a name is missing or a value is out of its range.
/// The result is a pure function of its arguments, safe to call from several threads.
host::ParamValueSource BindParamValues(const std::vector<ParamDefinition>& definitions,
                                       const ParamChoices& choices);

using host::FramePosition;

}  // namespace fendrolith::cli
