/*
 * Paints the sample picture pixel by pixel. Each pixel starts with a rainbow colour and zero
 * alpha, gets a panel alpha if it lies inside the margins, and then has the discs composited over
 * it in array order. Colour and alpha carry over from one disc to the next, so reordering the
 * array changes the picture.
 */
#include "tools/fendrolith/pixels/sample_layer.h"

#include <algorithm>

namespace fendrolith::cli {
namespace {

struct Rgb {
    int red, green, blue;
};

// A hue wheel in integers: `hue` 0 ... 1535 runs red, yellow, green, cyan, blue, magenta.
Rgb HueColour(int hue) {
    // The wheel has six sections of 256 steps, with one channel moving in each. Hue 300 is section
    // 1 with f = 44, which gives {211, 255, 0}.
    hue %= 1536;
    const int section = hue / 256;
    const int f = hue % 256;
    switch (section) {
        case 0: return {255, f, 0};
        case 1: return {255 - f, 255, 0};
        case 2: return {0, 255, f};
        case 3: return {0, 255 - f, 255};
        case 4: return {f, 0, 255};
        default: return {255, 0, 255 - f};
    }
}

struct Disc {
    int cx, cy, radius;
    Rgb colour;
    int alpha;
};

// Alpha of a disc edge softened over `soft` pixels, from squared distances (0 ... 255 scale).
int DiscCoverage(int dx, int dy, int radius, int soft) {
    const int64_t d2 = int64_t{dx} * dx + int64_t{dy} * dy;
    const int64_t inner = int64_t{radius - soft} * (radius - soft);
    const int64_t outer = int64_t{radius} * radius;
    if (d2 <= inner) return 255;
    if (d2 >= outer) return 0;
    return static_cast<int>(255 * (outer - d2) / (outer - inner));
}

}  // namespace

std::vector<uint8_t> MakeSampleLayerRgba(int32_t width, int32_t height) {
    std::vector<uint8_t> rgba(static_cast<size_t>(width) * static_cast<size_t>(height) * 4u);
    const int w = width;
    const int h = height;
    const Disc discs[] = {
        {w * 3 / 10, h / 2, h * 3 / 10, {255, 255, 255}, 230},
        {w * 6 / 10, h * 2 / 5, h / 4, {255, 200, 40}, 160},
        {w * 7 / 10, h * 7 / 10, h / 5, {40, 120, 255}, 100},
        {w * 2 / 10, h * 3 / 4, h / 7, {255, 60, 140}, 255},
    };
    // At 480 x 270 the margins are 40 and 27 pixels; outside them only a disc can raise alpha
    // above 0.
    const int marginX = w / 12;
    const int marginY = h / 10;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* p = rgba.data() + (static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 4u;
            // A diagonal rainbow everywhere, also where the layer is transparent.
            Rgb colour = HueColour((x * 1536 / w + y * 512 / h) % 1536);
            int alpha = 0;
            const bool inPanel = x >= marginX && x < w - marginX && y >= marginY && y < h - marginY;
            if (inPanel) {
                // Opaque stripes alternate with half-transparent ones; a checker window is clear.
                alpha = ((x - marginX) / 24) % 2 == 0 ? 255 : 128;
                const bool window = x > w * 8 / 10 && y < h * 4 / 10;
                if (window) alpha = ((x / 8 + y / 8) % 2 == 0) ? 0 : 64;
            }
            for (const Disc& disc : discs) {
                const int coverage = DiscCoverage(x - disc.cx, y - disc.cy, disc.radius, 6);
                if (coverage == 0) continue;
                const int a = disc.alpha * coverage / 255;
                // Straight-alpha "over" of the disc onto what is there, in integers.
                const int outA = a + alpha * (255 - a) / 255;
                // A faint edge can round to a = 0 over a clear pixel, leaving outA at 0. The old
                // colour is then kept, and mix does not divide by zero.
                if (outA > 0) {
                    const auto mix = [&](int top, int bottom) {
                        return (top * a * 255 + bottom * alpha * (255 - a)) / (outA * 255);
                    };
                    colour = {mix(disc.colour.red, colour.red), mix(disc.colour.green, colour.green),
                              mix(disc.colour.blue, colour.blue)};
                }
                alpha = outA;
            }
            // The clamp is needed because outA is rounded down: with a = 1 over alpha 64 it is 64,
            // and mixing 255 with 255 gives 257.
            p[0] = static_cast<uint8_t>(std::clamp(colour.red, 0, 255));
            p[1] = static_cast<uint8_t>(std::clamp(colour.green, 0, 255));
            p[2] = static_cast<uint8_t>(std::clamp(colour.blue, 0, 255));
            p[3] = static_cast<uint8_t>(std::clamp(alpha, 0, 255));
        }
    }
    return rgba;
}

}  // namespace fendrolith::cli
