// Counts the streak samples a render lays down, by walking the same geometry without drawing.
// It is computed once per case, outside any timed loop, and checked against the render itself:
// the sequence of square roots it would ask the host for must equal the one the render asked for.
#pragma once

#include <cstdint>

#include "bench/bench_host.h"

namespace fendrolith::bench {

struct StreakCensus {
    int64_t projectedPixels = 0;  // pixels with nonzero alpha
    int64_t streaks = 0;          // streaks that reach the length computation
    int64_t samples = 0;          // samples drawn (each merges four output pixels)
    HostCounters host;            // the square roots a render would take, in order
};

StreakCensus TakeStreakCensus(const FrameSetup& setup, const PixelWorld& input,
                              const PixelWorld& output);

}  // namespace fendrolith::bench
