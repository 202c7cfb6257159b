// The streak walk, written once and templated on how a sample merges into an output pixel: the
// render pass hands it an operator known at compile time, so the blend inlines into the loop;
// DrawStreak hands it the operator pointer.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "host/host_api.h"
#include "render/streak_rasteriser.h"
#include "transfer/transfer_ops.h"

namespace fendrolith::streak_detail {

// Beyond this magnitude a coordinate is far outside any world; it is not narrowed to single.
inline constexpr double kFarOutside = 1e30;

// Moves the start along the segment onto `limit` on one axis; returns the fraction cut off.
inline double MoveStartOnto(double limit, double& startAlong, double endAlong,
                            double& startAcross, double endAcross) {
    const double t = -(startAlong - limit) / (endAlong - startAlong);
    startAcross = startAcross + (endAcross - startAcross) * t;
    startAlong = limit;
    return t;
}

// Clips the start against 0 and `upper` on one axis and reduces the coverage by what is cut off;
// false when both ends lie beyond the same limit.
inline bool ClipStartOnAxis(double upper, double& startAlong, double endAlong,
                            double& startAcross, double endAcross, double& coverage) {
    if (startAlong < 0.0) {
        if (endAlong < 0.0) return false;
        coverage =
            coverage * (1.0 - MoveStartOnto(0.0, startAlong, endAlong, startAcross, endAcross));
    } else if (startAlong > upper) {
        if (endAlong > upper) return false;
        coverage =
            coverage * (1.0 - MoveStartOnto(upper, startAlong, endAlong, startAcross, endAcross));
    }
    return true;
}

// Whether floor(v) lies in 0 ... last - 1, tested without converting an out-of-range value.
inline bool FloorFitsBelow(float v, double last) {
    const double wide = static_cast<double>(v);
    return wide >= 0.0 && wide < last;
}

// The four output pixels one sample's bilinear footprint covers.
template <class Pixel>
struct Footprint {
    Pixel* topLeft;
    Pixel* bottomLeft;
};

// Pixel (ix, iy) and the one below it; offsets in pointer-sized arithmetic, as PixelAt forms them.
template <class Pixel>
Footprint<Pixel> FootprintAt(unsigned char* data, std::ptrdiff_t rowBytes, int32_t ix,
                             int32_t iy) {
    unsigned char* top = data + std::ptrdiff_t{iy} * rowBytes +
                         std::ptrdiff_t{ix} * static_cast<std::ptrdiff_t>(sizeof(Pixel));
    return {reinterpret_cast<Pixel*>(top), reinterpret_cast<Pixel*>(top + rowBytes)};
}

/// Clips, samples and merges one streak; `merge(source, weight, target)` lays the source with
/// alpha `weight` onto `target`. Steps and arithmetic as DrawStreak documents them.
template <class Pixel, class Merge>
void WalkStreak(const HostInData& in, StreakSegment segment, PixelWorld& output, Pixel source,
                const Merge& merge) {
    using Channel = typename PixelTraits<Pixel>::Channel;
    // 64-bit so that no world size can overflow the limits.
    const int64_t width = output.width;
    const int64_t height = output.height;

    double coverage = 1.0;
    if (!ClipStartOnAxis(static_cast<double>(width - 2), segment.startX, segment.endX,
                         segment.startY, segment.endY, coverage)) {
        return;
    }
    if (!ClipStartOnAxis(static_cast<double>(height - 2), segment.startY, segment.endY,
                         segment.startX, segment.endX, coverage)) {
        return;
    }

    const double dx = segment.endX - segment.startX;
    const double dy = segment.endY - segment.startY;
    const double length = in.utils->squareRoot(dx * dx + dy * dy);

    // In double: an unclipped far end can make the count exceed any integer type. Where the
    // count fits an int this is exactly 1 - int(-0.71 * length).
    const double steps = 1.0 - std::trunc(-0.71 * length);
    const double sharedAlpha =
        (1.0 / (steps + 1.0)) * coverage * static_cast<double>(source.alpha);
    // Nothing to draw below one, and nothing sound when NaN. A larger count than the alpha
    // always ends here, so below the count fits an int.
    if (!(sharedAlpha >= 1.0)) return;
    const int32_t alpha = static_cast<int32_t>(sharedAlpha);
    const int32_t stepCount = static_cast<int32_t>(steps);
    source.alpha = static_cast<Channel>(alpha);

    if (!(std::fabs(segment.startX) < kFarOutside) || !(std::fabs(segment.startY) < kFarOutside)) {
        return;  // the first sample already lies outside
    }
    float x = static_cast<float>(segment.startX);
    float y = static_cast<float>(segment.startY);
    const float stepX = static_cast<float>(dx * (1.0 / steps));
    const float stepY = static_cast<float>(dy * (1.0 / steps));
    const float a = static_cast<float>(alpha);
    const double lastColumn = static_cast<double>(width - 1);
    const double lastRow = static_cast<double>(height - 1);
    unsigned char* const data = static_cast<unsigned char*>(output.data);
    const std::ptrdiff_t rowBytes = output.rowBytes;

    for (int32_t i = 0; i <= stepCount; ++i) {
        if (!FloorFitsBelow(x, lastColumn) || !FloorFitsBelow(y, lastRow)) return;
        // Both are at least 0 here, where truncation is the floor.
        const int32_t ix = static_cast<int32_t>(x);
        const int32_t iy = static_cast<int32_t>(y);
        const float fx = x - static_cast<float>(ix);
        const float fy = y - static_cast<float>(iy);
        const float restX = 1.0f - fx;
        const float restY = 1.0f - fy;
        const float w00 = restY * (restX * a);
        const float w10 = restY * (a * fx);
        const float w01 = fy * (restX * a);
        const float w11 = fy * (a * fx);
        const Footprint<Pixel> at = FootprintAt<Pixel>(data, rowBytes, ix, iy);
        merge(source, static_cast<int32_t>(w00), at.topLeft);
        merge(source, static_cast<int32_t>(w10), at.topLeft + 1);
        merge(source, static_cast<int32_t>(w01), at.bottomLeft);
        merge(source, static_cast<int32_t>(w11), at.bottomLeft + 1);
        x = x + stepX;
        y = y + stepY;
    }
}

/// Merges through an operator pointer: every call is made, also with weight 0.
template <class Pixel>
struct MergeThroughPointer {
    TransferOp<Pixel> op;

    void operator()(const Pixel& source, int32_t weight, Pixel* target) const {
        Pixel sample = source;
        sample.alpha = static_cast<typename PixelTraits<Pixel>::Channel>(weight);
        op(&sample, target, target);
    }
};

}  // namespace fendrolith::streak_detail
