// What one `fendrolith render` is asked to do, as the command line hands it over.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/fendrolith/job/param_values.h"
#include "tools/fendrolith/parse/output_name.h"
#include "tools/fendrolith/parse/render_settings.h"

namespace fendrolith::cli {

/// Default bound on the pixels of one layer: 8192 x 8192.
inline constexpr int64_t kDefaultMaxPixels = int64_t{8192} * 8192;

struct RenderRequest {
    std::optional<std::string> input;  // none: the built-in sample layer
    OutputName output;
    std::vector<int32_t> frames{0};
    bool framesGiven = false;  // --frame or --frames; a movie otherwise renders all its frames
    bool rateGiven = false;    // --fps; a movie otherwise keeps its own rate
    bool pixelAspectGiven = false;  // --pixel-aspect; otherwise the input's own
    bool autorotate = true;    // a movie's display matrix turns its frames (--no-autorotate)
    ParamChoices params;
    FrameRate rate;
    Fixed16 shutterAngle = 0;
    Fixed16 shutterPhase = 0;
    HostRational pixelAspect{1, 1};
    int32_t downsample = 1;
    int depth = 0;  // 8, 16, or 0: from the input
    unsigned threads = 0;  // 0: all cores
    uint64_t memory = 0;   // bytes the frames in flight may take; 0: what the machine has free
    bool quiet = false;
    int64_t maxPixels = kDefaultMaxPixels;
    std::string modulePath;
    // Movie output: an encoder or codec name (empty: the container's default), its quality,
    // and the colour under pixels where the codec keeps no alpha (16-bit R, G, B).
    std::string codec;
    std::optional<int> quality;
    std::array<uint16_t, 3> background{0, 0, 0};
    bool exrFloat = false;  // EXR output in 32-bit float instead of half
};

}  // namespace fendrolith::cli
