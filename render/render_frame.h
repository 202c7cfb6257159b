// The render pass: one frame from parameters to pixels.
#pragma once

#include <cstdint>
#include <optional>

#include "api/host_api.h"

namespace fendrolith {

struct RenderWorkers;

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
/// The module's renders draw with its shared workers (ModuleRenderWorkers): every output byte
/// is the same at every thread count, and with one thread the pass, its host calls and its
/// stop are exactly those of a plain scan. With several, the workers call the host's square
/// root only; everything else stays on the calling thread, progress still comes once per row in
/// order, and a stop ends the render at once, with streaks of rows past the stopped row (of the
/// stopped window and of the two after it) possibly drawn as well.
int32_t RenderFrame(HostInData* in, ParamDefinition** params, PixelWorld* output);

/// The same with the given workers; null draws on the calling thread alone.
int32_t RenderFrame(HostInData* in, ParamDefinition** params, PixelWorld* output,
                    RenderWorkers* workers);

}  // namespace fendrolith
