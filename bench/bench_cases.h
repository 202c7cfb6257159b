// The frame cases measured by the benchmark and pinned by the exactness check.
#pragma once

#include <string>
#include <vector>

#include "bench/bench_host.h"

namespace fendrolith::bench {

inline constexpr int32_t kWidth = 1920;
inline constexpr int32_t kHeight = 1080;

struct FrameCase {
    std::string name;
    FrameSetup setup;
};

// Pass-through, Scatter 20 with a closed shutter, Scatter animated 0 to 100 with shutter 180,
// a -45 to 45 twist with Scatter 5, and Scatter 20 in each transfer mode.
std::vector<FrameCase> FrameCases();

// The 1920x1080 layer every frame case renders.
host::OwnedWorld MakeFrameLayer(bool deep);

}  // namespace fendrolith::bench
