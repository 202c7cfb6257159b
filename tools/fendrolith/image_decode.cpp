/*
 * Decodes an image file into a world whose depth the caller picks independently of the file's own.
 * Both entry points open the file through OpenImage and let InfoOf reject it by its header;
 * ReadImageInfo stops there, while ReadImageWorld goes on to allocate the world and fill it.
 * ReadRows pulls blocks of rows through one reused buffer and hands each row to SamplesToWorldRow
 * with the file's channel map. The pixel bound is tested before the world or the row buffers are
 * allocated, so that order has to stay.
 */
#include "tools/fendrolith/image_decode.h"

#include <OpenImageIO/imageio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "tools/fendrolith/image_library.h"
#include "tools/fendrolith/pixel_mapping.h"
#include "tools/fendrolith/tool_error.h"
#include "tools/fendrolith/world_samples.h"

namespace fendrolith::cli {
namespace {

namespace fs = std::filesystem;

// Rows converted per read call: keeps the file-side buffer small.
constexpr int32_t kRowsPerChunk = 64;

[[noreturn]] void FailRead(const std::string& path, const std::string& reason) {
    throw ReadError(path, reason);
}

void CheckReadableFile(const std::string& path) {
    // The error_code overload keeps a failed lookup from throwing; a status that could not be
    // determined then counts as not existing.
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (!fs::exists(status)) FailRead(path, "no such file");
    if (fs::is_directory(status)) FailRead(path, "is a directory");
    // A FIFO, socket or device would block or never end: only plain files are images.
    if (!fs::is_regular_file(status)) FailRead(path, "not a regular file");
    if (::access(path.c_str(), R_OK) != 0) FailRead(path, std::strerror(errno));
}

std::unique_ptr<OIIO::ImageInput> OpenImage(const std::string& path) {
    CheckReadableFile(path);
    // Keep alpha straight: without the hint PNG colour is premultiplied on read.
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    // Cleared before the open, so that text kept from an earlier file does not end up in this
    // file's error.
    ClearImageLibraryMessage();
    auto input = OIIO::ImageInput::open(path, &config);
    if (!input) FailRead(path, "not an image or corrupt (" + ImageFailureReason(OIIO::geterror()) + ")");
    return input;
}

ImageInfo InfoOf(const std::string& path, const OIIO::ImageSpec& spec, int64_t maxPixels) {
    if (spec.deep) FailRead(path, "deep images are not supported");
    if (spec.width <= 0 || spec.height <= 0 || spec.nchannels <= 0) FailRead(path, "empty image");
    // Multiplied in 64 bits: 65536 x 65536 is 4294967296, which a 32-bit product could not hold.
    const int64_t pixels = int64_t{spec.width} * int64_t{spec.height};
    if (pixels > maxPixels) {
        throw ToolError("input " + path + " is too large to render: " + std::to_string(spec.width) +
                        "x" + std::to_string(spec.height) + " = " + std::to_string(pixels) +
                        " pixels, more than the bound of " + std::to_string(maxPixels) +
                        " (raise it with --max-pixels)");
    }
    ImageInfo info;
    info.width = spec.width;
    info.height = spec.height;
    // Everything but unsigned 8-bit counts as deep, and ReadImageWorld picks the 16-bit sample
    // type from this.
    info.deepFile = spec.format.basetype != OIIO::TypeDesc::UINT8;
    return info;
}

ChannelMap MapChannels(const OIIO::ImageSpec& spec) {
    ChannelMap map;
    const int n = spec.nchannels;
    if (n <= 2) {
        if (n == 2) map.alpha = 1;
        return map;
    }
    map.green = 1;
    map.blue = 2;
    // An alpha index below 3 is passed over, because 0 to 2 are already taken as colour. Five
    // channels with alpha_channel 4 give alpha 4; four channels with no alpha named give 3.
    if (spec.alpha_channel >= 3 && spec.alpha_channel < n) {
        map.alpha = spec.alpha_channel;
    } else if (n >= 4) {
        map.alpha = 3;
    }
    return map;
}

// Reads the image in chunks of rows as `Sample` (8 or 16 bits; float files go through 16 bits)
// into a world of `Pixel`.
template <class Pixel, class Sample>
void ReadRows(OIIO::ImageInput& input, const std::string& path, host::OwnedWorld* world) {
    const OIIO::ImageSpec& spec = input.spec();
    const int channels = spec.nchannels;
    const ChannelMap map = MapChannels(spec);
    // Half, float and the other remaining types are read as float and then scaled to 16 bits.
    // InfoOf marks such files deep, so Sample is uint16_t whenever this is true.
    const bool viaFloat = spec.format.basetype != OIIO::TypeDesc::UINT8 &&
                          spec.format.basetype != OIIO::TypeDesc::UINT16;
    const size_t rowSamples = static_cast<size_t>(spec.width) * static_cast<size_t>(channels);
    std::vector<Sample> samples(rowSamples * kRowsPerChunk);
    std::vector<float> floats(viaFloat ? samples.size() : 0);
    const OIIO::TypeDesc type = viaFloat ? OIIO::TypeDesc(OIIO::TypeDesc::FLOAT)
                                         : OIIO::TypeDesc(sizeof(Sample) == 1 ? OIIO::TypeDesc::UINT8
                                                                              : OIIO::TypeDesc::UINT16);
    // A height of 150 is read as 64, 64 and 22 rows; the short last chunk uses only the front of
    // the buffers.
    for (int32_t row = 0; row < spec.height; row += kRowsPerChunk) {
        const int32_t rows = std::min(kRowsPerChunk, spec.height - row);
        void* target = viaFloat ? static_cast<void*>(floats.data()) : static_cast<void*>(samples.data());
        // File rows count from spec.y, which need not be 0: with spec.y at 10 the second chunk
        // starts at row 74. The end row is exclusive.
        const bool ok = input.read_scanlines(0, 0, spec.y + row, spec.y + row + rows, 0, 0, channels,
                                             type, target);
        if (!ok || input.has_error()) {
            FailRead(path, "truncated or corrupt (" + ImageFailureReason(input.geterror()) + ")");
        }
        if (viaFloat) {
            const size_t count = rowSamples * static_cast<size_t>(rows);
            for (size_t i = 0; i < count; ++i) samples[i] = static_cast<Sample>(FloatToFile16(floats[i]));
        }
        for (int32_t r = 0; r < rows; ++r) {
            SamplesToWorldRow(samples.data() + rowSamples * static_cast<size_t>(r), channels, map,
                              world->width(), world->Row<Pixel>(row + r));
        }
    }
}

// A file's sizes decide the world: one the host record cannot carry is a user's error.
host::OwnedWorld NewWorld(int32_t width, int32_t height, bool deep) {
    try {
        return host::OwnedWorld(width, height, deep);
    } catch (const host::WorldSizeError& error) {
        throw ToolError(error.what());
    }
}

}  // namespace

ImageInfo ReadImageInfo(const std::string& path, int64_t maxPixels) {
    auto input = OpenImage(path);
    return InfoOf(path, input->spec(), maxPixels);
}

host::OwnedWorld ReadImageWorld(const std::string& path, bool deepWorld, int64_t maxPixels) {
    auto input = OpenImage(path);
    const ImageInfo info = InfoOf(path, input->spec(), maxPixels);
    host::OwnedWorld world = NewWorld(info.width, info.height, deepWorld);
    // The pixel type follows the world and the sample type follows the file, so an 8-bit file can
    // fill a deep world and a 16-bit file an 8-bit one.
    WithWorldPixel(deepWorld, [&](auto pixel) {
        using Pixel = decltype(pixel);
        if (info.deepFile) {
            ReadRows<Pixel, uint16_t>(*input, path, &world);
        } else {
            ReadRows<Pixel, uint8_t>(*input, path, &world);
        }
    });
    input->close();
    return world;
}

}  // namespace fendrolith::cli
