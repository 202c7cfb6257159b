// What one `fendrolith render` is asked to do, as the command line hands it over.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/fendrolith/param_values.h"
#include "tools/fendrolith/render_settings.h"

namespace fendrolith::cli {

/// Default bound on the pixels of one layer: 8192 x 8192.
inline constexpr int64_t kDefaultMaxPixels = int64_t{8192} * 8192;

struct RenderRequest {
    std::optional<std::string> input;  // none: the built-in sample layer
    std::string output;
    std::vector<int32_t> frames{0};
    ParamChoices params;
    FrameRate rate;
    Fixed16 shutterAngle = 0;
    Fixed16 shutterPhase = 0;
    HostRational pixelAspect{1, 1};
    int32_t downsample = 1;
    int depth = 0;  // 8, 16, or 0: from the input
    unsigned threads = 0;  // 0: all cores
    bool quiet = false;
    int64_t maxPixels = kDefaultMaxPixels;
    std::string modulePath;
};

}  // namespace fendrolith::cli
