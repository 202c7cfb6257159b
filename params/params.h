// The effect's four user parameters: registration and reading their values at a time.
#pragma once

#include <cstdint>

#include "api/host_api.h"
#include "api/effect_params.h"

namespace fendrolith {

// Positions in the host's parameter list; the identifiers stored in projects are 1 to 4.
enum ParamIndex : int32_t {
    ParamInput = 0,
    ParamScatter = 1,
    ParamRightTwist = 2,
    ParamLeftTwist = 3,
    ParamTransferMode = 4,
    ParamCount = 5
};
static_assert(kScatterRow.moduleIndex == ParamScatter && kRightTwistRow.moduleIndex == ParamRightTwist &&
              kLeftTwistRow.moduleIndex == ParamLeftTwist && kTransferModeRow.moduleIndex == ParamTransferMode);

// Adds the four parameters; a refused add stops at once with the host's code.
int32_t RegisterParams(HostInData* in, HostOutData* out);

// The Fixed16 value at `time` as a double (Scatter amount or degrees); 0 when the check-out fails.
double ReadParamValue(HostInData* in, ParamIndex index, int32_t time);

// The popup value at `time`; 0 when the check-out fails.
int32_t ReadTransferMode(HostInData* in, int32_t time);

}  // namespace fendrolith
