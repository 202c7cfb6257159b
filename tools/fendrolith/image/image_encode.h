// Image files out through OpenImageIO: RGBA, straight alpha, 8 or 16 bits, encoded in memory and
// put on disk by OutputFile.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/owned_world.h"
#include "tools/fendrolith/files/output_file.h"
#include "tools/fendrolith/parse/output_name.h"

namespace fendrolith::cli {

struct ImageTags;

/// Throws ToolError unless `kind` (that of `path`) is one we write (PNG, TIFF, EXR, or a movie)
/// and `path` is in a writable directory.
void CheckOutputPath(const std::string& path, OutputKind kind);

/// Fills `rows` rows from `first` on with RGBA samples (uint8_t, or uint16_t when deep; R, G, B,
/// A order, straight alpha), rows packed. Called from several threads at once, for different
/// rows.
using RowFiller = std::function<void(int32_t first, int32_t rows, void* samples)>;

/// Encodes an RGBA image as `kind` (PNG or TIFF; that of `path`), in memory, a few rows at a
/// time. Throws ToolError.
/// `tags`, when given, adds the input's colour tags where the format is the input's.
void EncodeImage(const std::string& path, OutputKind kind, int32_t width, int32_t height, bool deep,
                 const RowFiller& fillRows, std::vector<unsigned char>* encoded,
                 const ImageTags* tags = nullptr);

/// Writes `world` as a `kind` file (that of `path`), RGBA, 8 or 16 bits as the world (EXR: half,
/// or float when `exrFloat`, colour associated with alpha), to a temporary name beside `path`
/// and renames it into place, so `path` is never half-written. `tags`, when given: the input's
/// display window corner (EXR) and colour tags (the input's format) are kept. Returns the
/// identity of the file written. Throws ToolError.
FileId WriteWorld(const host::OwnedWorld& world, const std::string& path, OutputKind kind,
                bool exrFloat = false, const ImageTags* tags = nullptr);

}  // namespace fendrolith::cli
