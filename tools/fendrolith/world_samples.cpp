/*
 * Converts tightly packed 8-bit RGBA rows, with no padding between them, into a world of either
 * depth; the pixel type is picked once, outside the row loop.
 */
#include "tools/fendrolith/world_samples.h"

namespace fendrolith::cli {

void FillWorldFromRgba8(const uint8_t* rgba, host::OwnedWorld* world) {
    const size_t rowSamples = static_cast<size_t>(world->width()) * 4u;
    WithWorldPixel(world->deep(), [&](auto pixel) {
        using Pixel = decltype(pixel);
        for (int32_t y = 0; y < world->height(); ++y) {
            SamplesToWorldRow(rgba + rowSamples * static_cast<size_t>(y), 4, kRgbaChannels,
                              world->width(), world->Row<Pixel>(y));
        }
    });
}

}  // namespace fendrolith::cli
