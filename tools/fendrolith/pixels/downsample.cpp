/*
 * Shrinks a world by averaging square blocks of its pixels. Downsample sizes the result and
 * selects the pixel type once from the source's depth; AverageBlock then computes each output
 * pixel on its own from the source, which is only read.
 */
#include "tools/fendrolith/pixels/downsample.h"

#include <algorithm>

#include "tools/fendrolith/pixels/world_samples.h"

namespace fendrolith::cli {
namespace {

template <class Pixel>
Pixel AverageBlock(const host::OwnedWorld& source, int32_t x0, int32_t y0, int32_t factor) {
    // Blocks are cut at the image's edge: with width 5 and factor 2 the last block starts at 4 and
    // holds one column. The mean therefore divides by the pixels counted, not by factor squared.
    const int32_t x1 = std::min(source.width(), x0 + factor);
    const int32_t y1 = std::min(source.height(), y0 + factor);
    uint64_t count = 0, alpha = 0;
    uint64_t red = 0, green = 0, blue = 0;                  // weighted by alpha
    uint64_t plainRed = 0, plainGreen = 0, plainBlue = 0;   // unweighted
    for (int32_t y = y0; y < y1; ++y) {
        const Pixel* line = source.Row<Pixel>(y);
        for (int32_t x = x0; x < x1; ++x) {
            const Pixel& p = line[x];
            ++count;
            alpha += p.alpha;
            // A 16-bit world's full product is 32768 x 32768 = 2^30, so four such pixels would
            // already overflow a 32-bit sum.
            red += uint64_t{p.red} * p.alpha;
            green += uint64_t{p.green} * p.alpha;
            blue += uint64_t{p.blue} * p.alpha;
            plainRed += p.red;
            plainGreen += p.green;
            plainBlue += p.blue;
        }
    }
    using Channel = decltype(Pixel{}.alpha);
    const auto rounded = [](uint64_t sum, uint64_t divisor) {
        return static_cast<Channel>((sum + divisor / 2) / divisor);
    };
    Pixel out{};
    out.alpha = rounded(alpha, count);
    // Dividing by the alpha sum keeps hidden colour out: opaque white beside transparent black
    // gives white at half alpha, not grey.
    if (alpha > 0) {
        out.red = rounded(red, alpha);
        out.green = rounded(green, alpha);
        out.blue = rounded(blue, alpha);
    } else {
        out.red = rounded(plainRed, count);
        out.green = rounded(plainGreen, count);
        out.blue = rounded(plainBlue, count);
    }
    return out;
}

}  // namespace

host::OwnedWorld Downsample(const host::OwnedWorld& source, int32_t factor) {
    factor = std::max(factor, 1);
    const int32_t width = (source.width() + factor - 1) / factor;
    const int32_t height = (source.height() + factor - 1) / factor;
    host::OwnedWorld result(width, height, source.deep());
    WithWorldPixel(source.deep(), [&](auto pixel) {
        using Pixel = decltype(pixel);
        for (int32_t y = 0; y < height; ++y) {
            Pixel* out = result.Row<Pixel>(y);
            for (int32_t x = 0; x < width; ++x) {
                out[x] = AverageBlock<Pixel>(source, x * factor, y * factor, factor);
            }
        }
    });
    return result;
}

}  // namespace fendrolith::cli
