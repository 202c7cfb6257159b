// Image files in and out through OpenImageIO. Files are RGBA with straight alpha: gray and RGB
// are expanded, a missing alpha is full, and nothing is premultiplied on the way in or out.
#pragma once

#include <cstdint>
#include <string>

#include "tools/fendrolith/host_world.h"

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
HostWorld ReadImageWorld(const std::string& path, bool deepWorld, int64_t maxPixels);

/// Fills a world from 8-bit RGBA samples, as an 8-bit file would.
void FillWorldFromRgba8(const uint8_t* rgba, HostWorld* world);

/// Throws ToolError unless `path` names a format we write (PNG, TIFF) in a writable directory.
void CheckOutputPath(const std::string& path);

/// Writes `world` as RGBA, 8 or 16 bits as the world, to a temporary name beside `path` and
/// renames it into place, so `path` is never half-written. Throws ToolError.
void WriteWorld(const HostWorld& world, const std::string& path);

/// The temporary name WriteWorld uses for `path` in this process.
std::string TemporaryPathFor(const std::string& path);

}  // namespace fendrolith::cli
