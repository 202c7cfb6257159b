// The render options that are not keyframes or frame lists, parsed into the host's units.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "host/frame_rate.h"
#include "api/host_api.h"

namespace fendrolith::cli {

using host::FrameRate;

/// `N/D` or a decimal d, which becomes lround(d x 10000) / 10000; either from 0.0001 to 10000.
HostRational ParsePixelAspect(std::string_view text);

/// Degrees as a fraction of a time step: lround(degrees / 360 x 65536), for degrees in
/// [minimum, maximum].
Fixed16 ParseShutterDegrees(std::string_view text, std::string_view option, double minimum,
                            double maximum);

/// composite, screen, add, alpha-add (any case) or 1 to 4, as the popup value 1 to 4.
int32_t ParseTransferMode(std::string_view text);

/// Bytes, or a number with K, M, G or T (powers of 1024, any case, an optional B after it):
/// 512M, 8G, 1.5G. More than zero. Throws ToolError naming `option`.
uint64_t ParseMemorySize(std::string_view text, std::string_view option);

/// `#RRGGBB`, `#RRRRGGGGBBBB`, `black`, `white` or `gray`/`grey` (any case) as 16-bit R, G, B:
/// what --background composites over where the output keeps no alpha.
std::array<uint16_t, 3> ParseBackgroundColour(std::string_view text);

}  // namespace fendrolith::cli
