// World pixels and file samples, one row at a time, for either world depth. A file holds R, G,
// B, A with straight alpha in 8 or 16 bits; the world holds A, R, G, B. The depth is a template
// parameter, chosen once by the caller (WithWorldPixel), never inside a pixel loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "host/owned_world.h"
#include "tools/fendrolith/pixels/pixel_mapping.h"

namespace fendrolith::cli {

/// Where a file's red, green, blue and alpha come from; -1 is full (white colour, opaque alpha).
struct ChannelMap {
    int red = 0, green = 0, blue = 0, alpha = -1;
};

/// The channel layout of packed RGBA samples.
inline constexpr ChannelMap kRgbaChannels{0, 1, 2, 3};

/// The file sample a world of `Pixel` is written with: 8 bits for 8-bit worlds, else 16.
template <class Pixel>
using FileSampleOf = std::conditional_t<std::is_same_v<Pixel, Pixel8>, uint8_t, uint16_t>;

/// Calls `body` with a Pixel8 or Pixel16 value (its type is the world's depth).
template <class Body>
decltype(auto) WithWorldPixel(bool deep, Body&& body) {
    if (deep) return body(Pixel16{});
    return body(Pixel8{});
}

/// A file sample (8 or 16 bits) as a channel of a `Pixel` world.
template <class Pixel, class Sample>
constexpr auto FileToWorld(Sample p) {
    if constexpr (std::is_same_v<Pixel, Pixel8>) {
        if constexpr (std::is_same_v<Sample, uint8_t>) {
            return p;
        } else {
            return File16ToWorld8(p);
        }
    } else if constexpr (std::is_same_v<Sample, uint8_t>) {
        return File8ToWorld16(p);
    } else {
        return File16ToWorld16(p);
    }
}

/// A channel of a `Pixel` world as the file sample it is written with.
template <class Pixel, class Channel>
constexpr FileSampleOf<Pixel> WorldToFile(Channel v) {
    if constexpr (std::is_same_v<Pixel, Pixel8>) {
        return v;
    } else {
        return World16ToFile16(v);
    }
}

/// One row of file samples (`channels` per pixel, laid out as `map` says) into a world row.
template <class Pixel, class Sample>
void SamplesToWorldRow(const Sample* samples, int channels, const ChannelMap& map, int32_t width,
                       Pixel* row) {
    constexpr Sample kFull = static_cast<Sample>(~Sample{0});
    for (int32_t x = 0; x < width; ++x) {
        const Sample* p = samples + static_cast<size_t>(x) * static_cast<size_t>(channels);
        const Sample alpha = map.alpha >= 0 ? p[map.alpha] : kFull;
        const Sample red = map.red >= 0 ? p[map.red] : kFull;
        const Sample green = map.green >= 0 ? p[map.green] : kFull;
        const Sample blue = map.blue >= 0 ? p[map.blue] : kFull;
        row[x] = Pixel{FileToWorld<Pixel>(alpha), FileToWorld<Pixel>(red), FileToWorld<Pixel>(green),
                       FileToWorld<Pixel>(blue)};
    }
}

/// One world row as packed R, G, B, A file samples.
template <class Pixel>
void WorldRowToSamples(const Pixel* row, int32_t width, FileSampleOf<Pixel>* samples) {
    for (int32_t x = 0; x < width; ++x) {
        const Pixel p = row[x];
        FileSampleOf<Pixel>* out = samples + static_cast<size_t>(x) * 4u;
        out[0] = WorldToFile<Pixel>(p.red);
        out[1] = WorldToFile<Pixel>(p.green);
        out[2] = WorldToFile<Pixel>(p.blue);
        out[3] = WorldToFile<Pixel>(p.alpha);
    }
}

/// Fills a world from packed R, G, B, A samples of the world's size, 8 or 16 bits as a file's.
template <class Sample>
void FillWorldFromRgba(const Sample* rgba, host::OwnedWorld* world) {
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
