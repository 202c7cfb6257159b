// Image files in and out through OpenImageIO. Files are RGBA with straight alpha: gray and RGB
// are expanded, a missing alpha is full, and nothing is premultiplied on the way in or out.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/fendrolith/host_world.h"

namespace fendrolith::cli {

struct ImageInfo {
    int32_t width = 0;
    int32_t height = 0;
    /// More than 8 bits per sample (16-bit, half, float, ...).
    bool deepFile = false;
};

/// Keeps the image library's own work (decoding, compressing) on the calling thread. The tool
/// renders frames on workers of its own; a second pool under them would oversubscribe the cores.
void KeepImageWorkOnCallingThreads();

/// Opens `path` and reads its header. Throws ToolError naming the file and the problem, also
/// when it has more than `maxPixels` pixels.
ImageInfo ReadImageInfo(const std::string& path, int64_t maxPixels);

/// Reads the whole image into a world of the given depth. Throws ToolError.
HostWorld ReadImageWorld(const std::string& path, bool deepWorld, int64_t maxPixels);

/// Fills a world from 8-bit RGBA samples, as an 8-bit file would.
void FillWorldFromRgba8(const uint8_t* rgba, HostWorld* world);

/// Throws ToolError unless `path` names a format we write (PNG, TIFF) in a writable directory.
void CheckOutputPath(const std::string& path);

/// Fills `rows` rows from `first` on with RGBA samples (uint8_t, or uint16_t when deep; R, G, B,
/// A order, straight alpha), rows packed.
using RowFiller = std::function<void(int32_t first, int32_t rows, void* samples)>;

/// Encodes an RGBA image in the format that `path`'s extension names, in memory, a few rows at a
/// time. Throws ToolError.
void EncodeImage(const std::string& path, int32_t width, int32_t height, bool deep,
                 const RowFiller& fillRows, std::vector<unsigned char>* encoded);

/// Writes `bytes` to a temporary name beside `path`, checking every write, and renames it into
/// place; on any failure the temporary file is removed. Throws ToolError.
void WriteFileReplacing(const std::string& path, const std::vector<unsigned char>& bytes);

/// Remembers the image library's description of a problem on this thread, for the message when
/// OpenImageIO reports none.
void NoteImageLibraryMessage(const char* text);

/// Writes `world` as RGBA, 8 or 16 bits as the world, to a temporary name beside `path` and
/// renames it into place, so `path` is never half-written. Throws ToolError.
void WriteWorld(const HostWorld& world, const std::string& path);

/// The temporary name WriteWorld uses for `path` in this process.
std::string TemporaryPathFor(const std::string& path);

}  // namespace fendrolith::cli
