// The built-in layer rendered when no input is given: colourful, with opaque, partly
// transparent and fully transparent areas (the transparent ones still carry colour).
#pragma once

#include <cstdint>
#include <vector>

namespace fendrolith::cli {

inline constexpr int32_t kSampleWidth = 480;
inline constexpr int32_t kSampleHeight = 270;

/// Straight-alpha RGBA, 8 bits per sample, row after row. Integer arithmetic only, so the
/// layer is the same on every machine.
std::vector<uint8_t> MakeSampleLayerRgba(int32_t width = kSampleWidth,
                                         int32_t height = kSampleHeight);

}  // namespace fendrolith::cli
