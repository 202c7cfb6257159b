// The render options that are not keyframes or frame lists, parsed into the host's units.
#pragma once

#include <cstdint>
#include <string_view>

#include "host/host_api.h"

namespace fendrolith::cli {

struct FrameRate {
    int32_t timeScale = 2400;  // 100 x N
    int32_t timeStep = 100;    // 100 x D
};

/// `N` or `N/D` frames per second; N may have up to two decimals (29.97), D is a whole number.
/// Throws ToolError for zero, negative or malformed rates.
FrameRate ParseFrameRate(std::string_view text);

/// `N/D` or a decimal d, which becomes lround(d x 10000) / 10000. Must be positive.
HostRational ParsePixelAspect(std::string_view text);

/// Degrees as a fraction of a time step: lround(degrees / 360 x 65536), for degrees in
/// [minimum, maximum].
Fixed16 ParseShutterDegrees(std::string_view text, std::string_view option, double minimum,
                            double maximum);

/// composite, screen, add, alpha-add (any case) or 1 to 4, as the popup value 1 to 4.
int32_t ParseTransferMode(std::string_view text);

}  // namespace fendrolith::cli
