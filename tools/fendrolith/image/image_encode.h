// Image files out through OpenImageIO: RGBA, straight alpha, 8 or 16 bits, encoded in memory and
// put on disk by OutputFile.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/owned_world.h"
#include "tools/fendrolith/image/image_tags.h"

namespace fendrolith::cli {

/// Throws ToolError unless `path` names a format we write (PNG, TIFF, EXR, or a movie) in a
/// writable directory.
void CheckOutputPath(const std::string& path);

/// Fills `rows` rows from `first` on with RGBA samples (uint8_t, or uint16_t when deep; R, G, B,
/// A order, straight alpha), rows packed.
using RowFiller = std::function<void(int32_t first, int32_t rows, void* samples)>;

/// Encodes an RGBA image in the format that `path`'s extension names, in memory, a few rows at a
/// time. Throws ToolError.
/// `tags`, when given, adds the input's colour tags where the format is the input's.
void EncodeImage(const std::string& path, int32_t width, int32_t height, bool deep,
                 const RowFiller& fillRows, std::vector<unsigned char>* encoded,
                 const ImageTags* tags = nullptr);

/// The image library's name of the format we write for `path` ("png", "tiff", "openexr"), or
/// empty (a movie, or none).
std::string ImageFormatOf(const std::string& path);

/// Writes `world` as RGBA, 8 or 16 bits as the world (EXR: half, or float when `exrFloat`, colour
/// associated with alpha), to a temporary name beside `path` and renames it into place, so
/// `path` is never half-written. `tags`, when given: the input's display window corner (EXR) and
/// colour tags (the input's format) are kept. Throws ToolError.
void WriteWorld(const host::OwnedWorld& world, const std::string& path, bool exrFloat = false,
                const ImageTags* tags = nullptr);

}  // namespace fendrolith::cli
