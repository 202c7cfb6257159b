/*
 * Generates the layers that renders are measured and checked on, at either depth. Both fillers
 * walk the image row by row, draw from a SeededRandom and hand each finished pixel to StorePixel,
 * which packs it for the image's depth. Every draw advances the generator's single state, so
 * adding, dropping or reordering one shifts the values of the pixels after it, and with them the
 * hashes of renders made from the layer.
 */
#include "bench/scenes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace fendrolith::bench {
namespace {

struct Channels {
    int32_t alpha, red, green, blue;
};

// The casts wrap rather than clamp, so callers must pass channels already within the depth's
// range.
void StorePixel(host::OwnedWorld* image, int32_t x, int32_t y, const Channels& c) {
    unsigned char* row = image->Row(y);
    if (image->deep()) {
        const Pixel16 p{static_cast<uint16_t>(c.alpha), static_cast<uint16_t>(c.red),
                        static_cast<uint16_t>(c.green), static_cast<uint16_t>(c.blue)};
        std::memcpy(row + static_cast<size_t>(x) * sizeof p, &p, sizeof p);
    } else {
        const Pixel8 p{static_cast<uint8_t>(c.alpha), static_cast<uint8_t>(c.red),
                       static_cast<uint8_t>(c.green), static_cast<uint8_t>(c.blue)};
        std::memcpy(row + static_cast<size_t>(x) * sizeof p, &p, sizeof p);
    }
}

int32_t FullOf(const host::OwnedWorld& image) {
    return image.deep() ? 32768 : 255;
}

// Gives 0 up to edge0, 1 from edge1 on and an S-curve between; the edges must differ, since their
// difference divides.
double SmoothStep(double edge0, double edge1, double x) {
    const double t = std::clamp((x - edge0) / (edge1 - edge0), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

}  // namespace

uint64_t SeededRandom::Next() {
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

int32_t SeededRandom::Between(int32_t low, int32_t high) {
    // Widened to 64 bits because the full int32_t range spans 2^32 values. low must not exceed
    // high: high = low - 1 would make the span 0 and divide by it. Between(-12, 12) has span 25,
    // so remainders 0 to 24 become -12 to 12.
    const uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(high) - low) + 1;
    return static_cast<int32_t>(low + static_cast<int64_t>(Next() % span));
}

void FillRealisticLayer(host::OwnedWorld* image, uint64_t seed) {
    const int32_t width = image->world().width;
    const int32_t height = image->world().height;
    const double full = FullOf(*image);
    SeededRandom random(seed);

    struct Hole {
        double x, y, radius;
    };
    Hole holes[14];
    for (Hole& hole : holes) {
        hole.x = random.Between(0, width);
        hole.y = random.Between(0, height);
        hole.radius = random.Between(8, 18) * std::min(width, height) / 200.0;
    }
    // At 1920x1080 the hole radii run from 43.2 to 97.2 pixels, the feather is 27 and the border
    // 36.
    const double feather = std::max(2.0, std::min(width, height) / 40.0);
    const double border = std::min(width, height) / 30.0;

    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            double coverage = 1.0;
            for (const Hole& hole : holes) {
                const double d = std::hypot(x - hole.x, y - hole.y);
                coverage *= SmoothStep(hole.radius, hole.radius + feather, d);
            }
            // A soft band across the lower part, fading to nothing at the bottom edge.
            coverage *= 1.0 - SmoothStep(height * 0.7, height * 1.0, y);
            if (x < border || y < border || x >= width - border) coverage = 0.0;

            // One grain value serves all three colours. It is drawn even where coverage is 0, so
            // the draws per pixel stay the same at both depths.
            const double grain = static_cast<double>(random.Between(-12, 12)) / 255.0;
            const double u = static_cast<double>(x) / width;
            const double v = static_cast<double>(y) / height;
            auto channel = [&](double value) {
                return static_cast<int32_t>(std::clamp(value + grain, 0.0, 1.0) * full);
            };
            const Channels c{static_cast<int32_t>(coverage * full), channel(0.2 + 0.7 * u),
                             channel(0.9 - 0.6 * v), channel(0.5 + 0.4 * std::sin(9.0 * u * v))};
            StorePixel(image, x, y, c);
        }
    }
}

void FillRandomLayer(host::OwnedWorld* image, SeededRandom* random, bool overRange) {
    const bool deep = image->deep();
    const int32_t full = deep && overRange ? 65535 : FullOf(*image);
    const int32_t transparent = random->Between(0, 60);
    const int32_t opaque = random->Between(0, 100 - transparent);
    for (int32_t y = 0; y < image->world().height; ++y) {
        for (int32_t x = 0; x < image->world().width; ++x) {
            const int32_t kind = random->Between(0, 99);
            // With transparent = 20 and opaque = 50, kinds 0 to 19 give alpha 0, 20 to 69 give
            // full, and 70 to 99 take one extra draw for an alpha of at least 1.
            const int32_t alpha = kind < transparent             ? 0
                                  : kind < transparent + opaque ? full
                                                                : random->Between(1, full);
            // Braces evaluate left to right, which fixes the draw order as red, green, blue;
            // function arguments would not.
            const Channels c{alpha, random->Between(0, full), random->Between(0, full),
                             random->Between(0, full)};
            StorePixel(image, x, y, c);
        }
    }
}

}  // namespace fendrolith::bench
