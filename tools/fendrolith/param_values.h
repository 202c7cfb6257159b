// The host's side of parameter values: what the user asked for, by parameter name, turned into
// the value the module checks out at any time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "host/effect_host.h"
#include "params/effect_names.h"
#include "host/keyframes.h"

namespace fendrolith::cli {

struct ParamChoices {
    host::Track scatter;
    host::Track rightTwist;
    host::Track leftTwist;
    int32_t transferMode = ModeComposite;
};

/// Binds the choices to the definitions the module registered, by their names "Scatter",
/// "Right Twist", "Left Twist" and "Transfer Mode"; parameters it does not know keep their
/// registered value. Throws ToolError when a name is missing or a value is out of its range.
/// The result is a pure function of its arguments, safe to call from several threads.
host::ParamValueSource BindParamValues(const std::vector<ParamDefinition>& definitions,
                                       const ParamChoices& choices);

/// The frame position a parameter read at host time `time` refers to: time / time step.
double FramePosition(int32_t time, int32_t timeStep);

}  // namespace fendrolith::cli
