/*
 * Turns a rendered world into an image file in two stages: encode into a byte vector, then hand
 * the finished bytes to WriteFileReplacing, so an encoding that throws stops before the write. PNG
 * and TIFF go through EncodeImage, which pulls rows in chunks from a RowFiller and so knows
 * nothing of worlds; EXR goes to EncodeExr. CheckOutputPath encodes nothing and only tests whether
 * the destination can take a file. Failures found here are thrown as WriteError with the path.
 */
#include "tools/fendrolith/image/image_encode.h"

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "host/large_pages.h"
#include "tools/fendrolith/files/output_file.h"
#include "tools/fendrolith/image/exr_output.h"
#include "tools/fendrolith/image/image_library.h"
#include "tools/fendrolith/image/image_tags.h"
#include "tools/fendrolith/parse/tool_error.h"
#include "tools/fendrolith/pixels/world_samples.h"

namespace fendrolith::cli {
namespace {

namespace fs = std::filesystem;

// The rows of a `Pixel` world as file samples.
template <class Pixel>
RowFiller WorldRowFiller(const host::OwnedWorld& world) {
    // Holds the world by reference, so the world must outlive the filler. Calls may run at once on
    // several threads: each writes just its own rows, with `samples` pointing at the place of row
    // `first`.
    return [&world](int32_t first, int32_t rows, void* samples) {
        auto* out = static_cast<FileSampleOf<Pixel>*>(samples);
        const size_t rowSamples = static_cast<size_t>(world.width()) * 4u;
        for (int32_t r = 0; r < rows; ++r) {
            WorldRowToSamples(world.Row<Pixel>(first + r), world.width(),
                              out + rowSamples * static_cast<size_t>(r));
        }
    };
}

}  // namespace

void CheckOutputPath(const std::string& path, OutputKind kind) {
    const auto fail = [&](const std::string& reason) { throw WriteError(path, reason); };
    if (kind == OutputKind::Unknown) {
        fail("unknown format (use a .png, .tif, .tiff, .exr, .mov, .mp4, .mkv or .webm name)");
    }
    // A bare name such as "out.png" has an empty parent, which stands for the current directory.
    fs::path directory = fs::path(path).parent_path();
    if (directory.empty()) directory = ".";
    std::error_code ec;
    const fs::file_status status = fs::status(directory, ec);
    if (!fs::exists(status)) fail("directory " + directory.string() + " does not exist");
    if (!fs::is_directory(status)) fail(directory.string() + " is not a directory");
    // Creating a file in a directory takes search permission as well as write permission.
    if (::access(directory.c_str(), W_OK | X_OK) != 0) {
        fail("directory " + directory.string() + " is not writable (" + std::strerror(errno) + ")");
    }
    // A path that does not exist yet passes: its status is simply not a directory.
    if (fs::is_directory(fs::status(path, ec))) fail("is a directory");
}

void EncodeImage(const std::string& path, OutputKind kind, int32_t width, int32_t height, bool deep,
                 const RowFiller& fillRows, std::vector<unsigned char>* encoded,
                 const ImageTags* tags) {
    const auto fail = [&](const std::string& reason) { throw WriteError(path, reason); };
    if (kind != OutputKind::Png && kind != OutputKind::Tiff) {
        fail("unknown format (use a .png, .tif or .tiff name)");
    }
    const std::string format = ImageLibraryFormat(kind);
    OIIO::ImageSpec desc(width, height, 4, deep ? OIIO::TypeDesc::UINT16 : OIIO::TypeDesc::UINT8);
    desc.alpha_channel = 3;
    // The pixels are straight already: the writer must not divide them by alpha.
    desc.attribute("oiio:UnassociatedAlpha", 1);
    // No time stamp (the TIFF writer adds the current time otherwise): the same frame gives the
    // same bytes on every run and every machine.
    desc.attribute("DateTime", "");
    if (tags != nullptr) {
        ApplyColourTags(*tags, format, &desc);
        ApplyPixelAspect(*tags, format, &desc);
    }
    ClearImageLibraryMessage();
    auto output = OIIO::ImageOutput::create(format);
    if (!output) fail(ImageFailureReason(OIIO::geterror()));
    // Encoded in memory and written out by us, so that no write error can go unseen.
    encoded->clear();
    OIIO::Filesystem::IOVecOutput proxy(*encoded);
    // Four channels of one or two bytes: 1920 pixels at 16 bits take 1920 * 4 * 2 = 15360 bytes.
    const size_t rowBytes = static_cast<size_t>(width) * 4u * (deep ? 2u : 1u);
    // A small image gets a buffer no larger than itself.
    const int32_t chunkRows = std::min(RowsPerImageCall(rowBytes), std::max(height, 1));
    // Left unset: the filler writes every sample, on the library's threads, which are then the
    // first to touch the pages.
    const size_t chunkBytes = rowBytes * static_cast<size_t>(chunkRows);
    const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(chunkBytes);
    host::AdviseLargePages(buffer.get(), chunkBytes);
    unsigned char* data = buffer.get();
    // The proxy has to be set before open(), which may already write the header.
    bool ok = output->set_ioproxy(&proxy) && output->open(path, desc);
    for (int32_t row = 0; ok && row < height; row += chunkRows) {
        const int32_t rows = std::min(chunkRows, height - row);
        // `first` and `end` count within the chunk: with `row` 64 and `first` 10, image row 74
        // lands in buffer row 10.
        ForRowsOnLibraryThreads(rows, [&](int32_t first, int32_t end) {
            fillRows(row + first, end - first, data + rowBytes * static_cast<size_t>(first));
        });
        ok = output->write_scanlines(row, row + rows, 0, desc.format, data);
    }
    // close() stands first so that it runs even after a failed write, while the proxy still
    // exists; it can write remaining data, so its result counts too.
    ok = output->close() && ok;
    if (!ok) fail(ImageFailureReason(output->geterror()));
}

FileId WriteWorld(const host::OwnedWorld& world, const std::string& path, OutputKind kind,
                        bool exrFloat, const ImageTags* tags) {
    std::vector<unsigned char> encoded;
    if (kind == OutputKind::Exr) {
        EncodeExr(world.world(), exrFloat, path.c_str(), &encoded, tags);
        return WriteFileReplacing(path, encoded);
    }
    // The pixel argument only carries its type, which picks the filler matching the world's depth.
    const RowFiller fill = WithWorldPixel(world.deep(), [&](auto pixel) {
        return WorldRowFiller<decltype(pixel)>(world);
    });
    EncodeImage(path, kind, world.width(), world.height(), world.deep(), fill, &encoded, tags);
    return WriteFileReplacing(path, encoded);
}

}  // namespace fendrolith::cli
