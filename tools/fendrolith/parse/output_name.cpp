/*
 * Picks the kind of file to write from a path's extension, and gives the format name that goes
 * with a still kind.
 */
#include "tools/fendrolith/parse/output_name.h"

#include <filesystem>

#include "tools/fendrolith/parse/text.h"

namespace fendrolith::cli {

OutputKind OutputKindOf(const std::string& path) {
    // Only the last suffix counts, dot included: `shot.exr.PNG` is Png, while a file named just
    // `.png` has no extension and ends as Unknown.
    const std::string extension = Lowercase(std::filesystem::path(path).extension().string());
    if (extension == ".png") return OutputKind::Png;
    if (extension == ".tif" || extension == ".tiff") return OutputKind::Tiff;
    if (extension == ".exr") return OutputKind::Exr;
    if (extension == ".mov" || extension == ".mp4" || extension == ".mkv" || extension == ".webm") {
        return OutputKind::Movie;
    }
    return OutputKind::Unknown;
}

std::string ImageLibraryFormat(OutputKind kind) {
    switch (kind) {
        case OutputKind::Png: return "png";
        case OutputKind::Tiff: return "tiff";
        case OutputKind::Exr: return "openexr";
        case OutputKind::Movie:
        case OutputKind::Unknown: break;
    }
    return {};
}

}  // namespace fendrolith::cli
