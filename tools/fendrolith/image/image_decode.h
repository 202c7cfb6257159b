// Image files in through OpenImageIO. Files are RGBA with straight alpha: gray and RGB are
// expanded, a missing alpha is full, and nothing is premultiplied on the way in.
//
// Alpha is the channel the file names as alpha, never a channel by its position: R, G, B, Z is
// colour with full alpha, and a file whose one channel is alpha (a matte "A") is white with that
// alpha. The layer is an EXR file's display window, as a compositing host's layer is (other
// formats have none, whatever page offset they carry, and their image is the layer): the data
// window is placed in it, transparent black where there is no data, and what lies outside the
// display window (overscan) is cropped. A file of several images (pages, frames, parts) is a
// sequence of them: frame N is image N.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "host/owned_world.h"
#include "tools/fendrolith/image/image_tags.h"
#include "tools/fendrolith/pixels/world_samples.h"

namespace fendrolith::cli {

struct ImageInfo {
    int32_t width = 0;
    int32_t height = 0;
    /// More than 8 bits per sample (16-bit, half, float, ...).
    bool deepFile = false;
    /// How many images (subimages) the file holds, counted up to kMaxFramesPerRun + 1; only
    /// the header of image 0 counts them (1 otherwise).
    int32_t images = 1;
    /// The display window's corner and the colour tags, for the outputs to keep.
    ImageTags tags{};
};

/// Where a file's colour and alpha come from: alpha from the channel the file names as alpha,
/// colour from the first three others (gray from a lone one, white from none).
ChannelMap ChannelsOf(const OIIO::ImageSpec& desc);

/// Opens `path` and reads the header of its image `image`. Throws ToolError naming the file and
/// the problem, also when its display or data window has more than `maxPixels` pixels.
ImageInfo ReadImageInfo(const std::string& path, int64_t maxPixels, int32_t image = 0);

/// Reads image `image` of the file into a world of the given depth. Throws ToolError.
host::OwnedWorld ReadImageWorld(const std::string& path, bool deepWorld, int64_t maxPixels,
                                int32_t image = 0);

/// A file of several images (a TIFF's pages) opened once, so that reading its images in order
/// costs one pass over the file: opened afresh, image N is found by walking the N before it.
class ImagePages {
public:
    /// Opens `path`. Throws ToolError.
    ImagePages(std::string path, int64_t maxPixels);
    ~ImagePages();
    ImagePages(const ImagePages&) = delete;
    ImagePages& operator=(const ImagePages&) = delete;

    /// The header of image `image`, as ReadImageInfo gives it (images counted only for 0).
    /// Throws ToolError. Safe from several threads.
    ImageInfo Info(int32_t image);
    /// Image `image` in a world of the given depth, as ReadImageWorld reads it. Throws
    /// ToolError. Safe from several threads; images asked for in order are read in one pass.
    host::OwnedWorld Read(int32_t image, bool deepWorld);

private:
    struct Input;
    std::string path_;
    int64_t maxPixels_;
    std::mutex mutex_;
    std::unique_ptr<Input> input_;
};

}  // namespace fendrolith::cli
