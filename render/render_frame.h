// The render pass: one frame from parameters to pixels.
#pragma once

#include <cstdint>
#include <optional>

#include "host/host_api.h"

namespace fendrolith {

/// The two times a frame is sampled at: the shutter opening (t0), its closing (t1), and the
/// time the streaks reach to (tB): t1, or one time step after t0 when the shutter is closed.
struct SampleTimes {
    int32_t t0 = 0;
    int32_t t1 = 0;
    int32_t tB = 0;
};

/// The sample times from the input record. The products of time step and shutter fractions are
/// formed in 64 bits, so they cannot overflow; a time that does not fit the host's int32 time
/// gives none.
std::optional<SampleTimes> MakeSampleTimes(const HostInData& in);

/// Renders one frame from the input record `in`, the parameter list `params` (entry 0 holds the
/// input layer) into `output`, in the output world's depth; returns 0 or a host code. Records
/// the pass cannot use (missing records, unusable scales or sample times, a row stride shorter
/// than a row of pixels, a layer of another depth than the output) give 516 before the output
/// is touched.
int32_t RenderFrame(HostInData* in, ParamDefinition** params, PixelWorld* output);

}  // namespace fendrolith
