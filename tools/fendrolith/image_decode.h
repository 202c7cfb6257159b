// Image files in through OpenImageIO. Files are RGBA with straight alpha: gray and RGB are
// expanded, a missing alpha is full, and nothing is premultiplied on the way in.
#pragma once

#include <cstdint>
#include <string>

#include "host/owned_world.h"

namespace fendrolith::cli {

struct ImageInfo {
    int32_t width = 0;
    int32_t height = 0;
    /// More than 8 bits per sample (16-bit, half, float, ...).
    bool deepFile = false;
};

/// Opens `path` and reads its header. Throws ToolError naming the file and the problem, also
/// when it has more than `maxPixels` pixels.
ImageInfo ReadImageInfo(const std::string& path, int64_t maxPixels);

/// Reads the whole image into a world of the given depth. Throws ToolError.
host::OwnedWorld ReadImageWorld(const std::string& path, bool deepWorld, int64_t maxPixels);

}  // namespace fendrolith::cli
