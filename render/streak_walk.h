// The streak walk, written once and templated on how a sample merges into an output pixel: the
// render's passes hand it an operator known at compile time, so the blend inlines into the loop;
// DrawStreak (streak_rasteriser.h) hands it the operator pointer. Planning (PlanStreak) and
// walking (WalkPlan, WalkPlansTogether) are the rasteriser's interface, declared here.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "api/host_api.h"
#include "render/streak_segment.h"
#include "transfer/transfer_ops.h"

namespace fendrolith {
namespace streak_detail {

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

}  // namespace streak_detail

/// Where a streak's samples go, fixed for one output world.
struct StreakTarget {
    unsigned char* data;
    std::ptrdiff_t rowBytes;
    int64_t width;  // 64-bit so that no world size can overflow the limits
    int64_t height;
    double lastColumn;  // a sample's floor must stay below these
    double lastRow;
};

inline StreakTarget MakeStreakTarget(const PixelWorld& output) {
    const int64_t width = output.width;
    const int64_t height = output.height;
    return {static_cast<unsigned char*>(output.data), output.rowBytes, width, height,
            static_cast<double>(width - 1), static_cast<double>(height - 1)};
}

/// One streak after clipping, ready to be sampled: the first sample's place and the step in
/// single precision, the step count n (n + 1 samples) and the source carrying the shared alpha.
template <class Pixel>
struct StreakPlan {
    float x;
    float y;
    float stepX;
    float stepY;
    int32_t stepCount;
    Pixel source;
};

/// Clips the segment's start, asks the host for the length and shares out the alpha; false when
/// nothing is to be drawn. Reads nothing of the output's pixels, so a render may plan a run of
/// streaks before it draws them.
template <class Pixel>
bool PlanStreak(const HostInData& in, StreakSegment segment, const StreakTarget& target,
                Pixel source, StreakPlan<Pixel>& plan) {
    using Channel = typename PixelTraits<Pixel>::Channel;
    double coverage = 1.0;
    using streak_detail::ClipStartOnAxis;
    if (!ClipStartOnAxis(static_cast<double>(target.width - 2), segment.startX, segment.endX,
                         segment.startY, segment.endY, coverage)) {
        return false;
    }
    if (!ClipStartOnAxis(static_cast<double>(target.height - 2), segment.startY, segment.endY,
                         segment.startX, segment.endX, coverage)) {
        return false;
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
    if (!(sharedAlpha >= 1.0)) return false;
    if (!(std::fabs(segment.startX) < streak_detail::kFarOutside) ||
        !(std::fabs(segment.startY) < streak_detail::kFarOutside)) {
        return false;  // the first sample already lies outside
    }
    source.alpha = static_cast<Channel>(static_cast<int32_t>(sharedAlpha));
    plan.x = static_cast<float>(segment.startX);
    plan.y = static_cast<float>(segment.startY);
    plan.stepX = static_cast<float>(dx * (1.0 / steps));
    plan.stepY = static_cast<float>(dy * (1.0 / steps));
    plan.stepCount = static_cast<int32_t>(steps);
    plan.source = source;
    return true;
}

/// Every row of the target: the walk of a render on one thread.
struct AllRows {
    static constexpr bool Has(int32_t /*row*/) { return true; }
};

/// Rows first ... last of the target: one band of a render on several threads. A sample whose
/// footprint straddles two bands merges its upper pixels in one and its lower pixels in the other.
struct RowBand {
    int32_t first;
    int32_t last;
    bool Has(int32_t row) const { return row >= first && row <= last; }
};

/// One sample of a walk: where its footprint lies and its four weights.
template <class Pixel>
struct WalkSample {
    Pixel* topLeft;
    Pixel* bottomLeft;
    int32_t ix;
    int32_t iy;
    int32_t w00;
    int32_t w10;
    int32_t w01;
    int32_t w11;
};

/// Sample i's place and weights; false when its footprint leaves the world, which ends the walk.
template <class Pixel>
inline bool SampleAt(float x, float y, float a, const StreakTarget& target,
                     WalkSample<Pixel>& sample) {
    using streak_detail::FloorFitsBelow;
    if (!FloorFitsBelow(x, target.lastColumn) || !FloorFitsBelow(y, target.lastRow)) return false;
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
    const streak_detail::Footprint<Pixel> at =
        streak_detail::FootprintAt<Pixel>(target.data, target.rowBytes, ix, iy);
    sample = {at.topLeft,
              at.bottomLeft,
              ix,
              iy,
              static_cast<int32_t>(w00),
              static_cast<int32_t>(w10),
              static_cast<int32_t>(w01),
              static_cast<int32_t>(w11)};
    return true;
}

/// Whether `merge` also lays the same sample several times over onto a whole footprint:
/// `merge.Footprint(source, w00, w10, w01, w11, topLeft, bottomLeft, times)` gives each of the
/// four pixels what `times` rounds of the four single merges give it.
template <class Merge, class Pixel>
concept MergesFootprints = requires(const Merge& merge, const Pixel& source, Pixel* pixel) {
    merge.Footprint(source, int32_t{}, int32_t{}, int32_t{}, int32_t{}, pixel, pixel, int32_t{});
};

/// Merges one sample's footprint rows that lie in `rows`: (ix, iy) and (ix + 1, iy), then the
/// row below; both in one go where the merge lays whole footprints.
template <class Pixel, class Rows, class Merge>
inline void MergeSample(const Pixel& source, const WalkSample<Pixel>& sample, const Rows& rows,
                        const Merge& merge) {
    const bool top = rows.Has(sample.iy);
    const bool bottom = rows.Has(sample.iy + 1);
    if constexpr (MergesFootprints<Merge, Pixel>) {
        if (top && bottom) {
            merge.Footprint(source, sample.w00, sample.w10, sample.w01, sample.w11,
                            sample.topLeft, sample.bottomLeft, 1);
            return;
        }
    }
    if (top) merge(source, sample.w00, sample.w10, sample.topLeft);
    if (bottom) merge(source, sample.w01, sample.w11, sample.bottomLeft);
}

/// Merges one sample `times` times over, round after round. Each pixel sees the same merges in
/// the same order however the rounds are grouped, as no merge reads another pixel.
template <class Pixel, class Rows, class Merge>
inline void MergeSampleTimes(const Pixel& source, const WalkSample<Pixel>& sample,
                             const Rows& rows, const Merge& merge, int32_t times) {
    if constexpr (MergesFootprints<Merge, Pixel>) {
        if (rows.Has(sample.iy) && rows.Has(sample.iy + 1)) {
            merge.Footprint(source, sample.w00, sample.w10, sample.w01, sample.w11,
                            sample.topLeft, sample.bottomLeft, times);
            return;
        }
    }
    for (int32_t i = 0; i < times; ++i) MergeSample(source, sample, rows, merge);
}

/// Whether every sample of the plan lies on its first: a zero step adds nothing, exactly, so all
/// samples share the place, the weights and whether they fit (as a streak whose two ends
/// coincide, where nothing moves while the shutter is open).
template <class Pixel>
inline bool StandsStill(const StreakPlan<Pixel>& plan) {
    return plan.stepX == 0.0f && plan.stepY == 0.0f;
}

/// Lays the planned samples into the target until the last one or the first whose footprint
/// leaves the world; `merge(source, leftWeight, rightWeight, left)` lays the source with alpha
/// `leftWeight` onto left[0] and with `rightWeight` onto left[1], one footprint row. Only the
/// footprint rows in `rows` are merged; the walk itself, and so where it stops, is the same for
/// every band.
template <class Pixel, class Rows, class Merge>
void WalkPlan(const StreakPlan<Pixel>& plan, const StreakTarget& target, const Rows& rows,
              const Merge& merge) {
    float x = plan.x;
    float y = plan.y;
    const float a = static_cast<float>(plan.source.alpha);
    if (StandsStill(plan)) {
        WalkSample<Pixel> sample;
        if (SampleAt(x, y, a, target, sample)) {
            MergeSampleTimes(plan.source, sample, rows, merge, plan.stepCount + 1);
        }
        return;
    }
    for (int32_t i = 0; i <= plan.stepCount; ++i) {
        WalkSample<Pixel> sample;
        if (!SampleAt(x, y, a, target, sample)) return;
        MergeSample(plan.source, sample, rows, merge);
        x = x + plan.stepX;
        y = y + plan.stepY;
    }
}

/// The samples of a short streak, listed ahead of their merges, with the box of output pixels
/// their footprints cover.
template <class Pixel>
struct SampleList {
    static constexpr int32_t kMost = 32;
    int32_t count = 0;
    int32_t left = 0;  // footprint columns left ... right + 1, rows top ... bottom + 1
    int32_t right = -1;
    int32_t top = 0;
    int32_t bottom = -1;
    WalkSample<Pixel> samples[kMost];
};

/// Lists the samples WalkPlan would merge; false (listing nothing) when there are more than the
/// list holds.
template <class Pixel>
bool ListSamples(const StreakPlan<Pixel>& plan, const StreakTarget& target,
                 SampleList<Pixel>& list) {
    if (plan.stepCount >= SampleList<Pixel>::kMost) return false;
    float x = plan.x;
    float y = plan.y;
    const float a = static_cast<float>(plan.source.alpha);
    list.count = 0;
    for (int32_t i = 0; i <= plan.stepCount; ++i) {
        WalkSample<Pixel>& sample = list.samples[list.count];
        if (!SampleAt(x, y, a, target, sample)) break;
        if (list.count == 0) {
            list.left = list.right = sample.ix;
            list.top = list.bottom = sample.iy;
        } else {
            list.left = std::min(list.left, sample.ix);
            list.right = std::max(list.right, sample.ix);
            list.top = std::min(list.top, sample.iy);
            list.bottom = std::max(list.bottom, sample.iy);
        }
        ++list.count;
        x = x + plan.stepX;
        y = y + plan.stepY;
    }
    return true;
}

// Whether no output pixel lies in both lists' footprints.
template <class Pixel>
bool FootprintsApart(const SampleList<Pixel>& a, const SampleList<Pixel>& b) {
    if (a.count == 0 || b.count == 0) return true;
    return a.right + 1 < b.left || b.right + 1 < a.left || a.bottom + 1 < b.top ||
           b.bottom + 1 < a.top;
}

// Whether a and b differ by at most one, without a branch.
inline bool WithinOne(int32_t a, int32_t b) {
    return static_cast<uint32_t>(a) - static_cast<uint32_t>(b) + 1u <= 2u;  // wraps, never overflows
}

/// WalkPlansTogether for two plans that stand still: one footprint each.
template <class Pixel, class Rows, class FirstMerge, class SecondMerge>
bool WalkStillPlansTogether(const StreakPlan<Pixel>& first, const StreakPlan<Pixel>& second,
                            const StreakTarget& target, const Rows& rows,
                            const FirstMerge& firstMerge, const SecondMerge& secondMerge) {
    WalkSample<Pixel> a{};
    WalkSample<Pixel> b{};
    const bool drawsFirst =
        SampleAt(first.x, first.y, static_cast<float>(first.source.alpha), target, a);
    const bool drawsSecond =
        SampleAt(second.x, second.y, static_cast<float>(second.source.alpha), target, b);
    if (drawsFirst && drawsSecond && WithinOne(a.ix, b.ix) && WithinOne(a.iy, b.iy)) {
        return false;  // the footprints may share a pixel
    }
    if (drawsFirst) MergeSampleTimes(first.source, a, rows, firstMerge, first.stepCount + 1);
    if (drawsSecond) MergeSampleTimes(second.source, b, rows, secondMerge, second.stepCount + 1);
    return true;
}

/// Two consecutive streaks walked side by side, sample by sample, when no output pixel lies in
/// both: each merge touches only its own pixel, so every pixel sees the same merges in the same
/// order as with one walk after the other, while the processor overlaps the two chains of
/// dependent merges. False, with nothing merged, when the streaks are too long or meet.
template <class Pixel, class Rows, class FirstMerge, class SecondMerge>
bool WalkPlansTogether(const StreakPlan<Pixel>& first, const StreakPlan<Pixel>& second,
                       const StreakTarget& target, const Rows& rows,
                       const FirstMerge& firstMerge, const SecondMerge& secondMerge) {
    if (StandsStill(first) && StandsStill(second)) {
        return WalkStillPlansTogether(first, second, target, rows, firstMerge, secondMerge);
    }
    SampleList<Pixel> a;
    SampleList<Pixel> b;
    if (!ListSamples(first, target, a) || !ListSamples(second, target, b) ||
        !FootprintsApart(a, b)) {
        return false;
    }
    const int32_t count = std::max(a.count, b.count);
    for (int32_t i = 0; i < count; ++i) {
        if (i < a.count) MergeSample(first.source, a.samples[i], rows, firstMerge);
        if (i < b.count) MergeSample(second.source, b.samples[i], rows, secondMerge);
    }
    return true;
}

/// The footprints of kSize consecutive streaks that stand still, ready to be merged at once:
/// their jobs, those in front first, and how many rounds each takes.
template <class Pixel, std::size_t kSize>
struct StillGroup {
    FootprintJob<Pixel> jobs[kSize];
    int32_t fronts = 0;
    int32_t times = 0;
};

/// Groups kSize consecutive plans (`front` their sides) when all stand still with the same
/// count, all fit in the world with both footprint rows in `rows`, and no two footprints share a
/// pixel: merging them together then gives every pixel the merges of one walk after the other.
/// One branch at the end: whether footprints meet is as random as the scatter.
template <class Pixel, std::size_t kSize, class Rows>
bool GroupStillPlans(const StreakPlan<Pixel>* plans, const bool* front,
                     const StreakTarget& target, const Rows& rows,
                     StillGroup<Pixel, kSize>& group) {
    bool fits = true;
    int32_t ix[kSize];
    int32_t iy[kSize];
    int32_t backs = 0;
    group.fronts = 0;
    group.times = plans[0].stepCount + 1;
    for (std::size_t k = 0; k < kSize; ++k) {
        const StreakPlan<Pixel>& plan = plans[k];
        fits = fits & StandsStill(plan) & (plan.stepCount == plans[0].stepCount);
        WalkSample<Pixel> sample{};
        fits = fits & SampleAt(plan.x, plan.y, static_cast<float>(plan.source.alpha), target,
                               sample);
        fits = fits & rows.Has(sample.iy) & rows.Has(sample.iy + 1);
        ix[k] = sample.ix;
        iy[k] = sample.iy;
        // In front first; the order within the group is free, as no two footprints meet.
        const int32_t slot = front[k] ? group.fronts : static_cast<int32_t>(kSize) - 1 - backs;
        group.fronts += front[k];
        backs += !front[k];
        group.jobs[static_cast<std::size_t>(slot)] = {plan.source,    sample.w00, sample.w10,
                                                      sample.w01,     sample.w11,
                                                      sample.topLeft, sample.bottomLeft};
    }
    // Two footprints share a pixel when both their columns and their rows lie within one.
    for (std::size_t a = 0; a < kSize; ++a) {
        for (std::size_t b = a + 1; b < kSize; ++b) {
            fits = fits & !(WithinOne(ix[a], ix[b]) & WithinOne(iy[a], iy[b]));
        }
    }
    return fits;
}

// The form of the group merge for the count in front, kFronts or more.
template <class Merges, int32_t kFronts, class Pixel, std::size_t kSize>
void MergeStillGroupFrom(const StillGroup<Pixel, kSize>& group) {
    constexpr int32_t kCount = static_cast<int32_t>(kSize);
    if constexpr (kFronts < kCount) {
        if (group.fronts != kFronts) {
            MergeStillGroupFrom<Merges, kFronts + 1>(group);
            return;
        }
    }
    Merges::template FootprintGroup<kFronts, kCount - kFronts>(group.jobs, group.times);
}

/// Merges a group through a mode's merges (`Merges`), those in front through its front merge.
/// The count in front picks one of kSize + 1 forms of the group merge.
template <class Merges, class Pixel, std::size_t kSize>
void MergeStillGroup(const StillGroup<Pixel, kSize>& group) {
    if constexpr (Merges::kSameForBoth) {
        Merges::template FootprintGroup<static_cast<int32_t>(kSize), 0>(group.jobs, group.times);
    } else {
        MergeStillGroupFrom<Merges, 0>(group);
    }
}

/// Merges through an operator pointer: every call is made, also with weight 0. The reference
/// form that tests hold the inlined and lane merges to; renders never merge through it.
template <class Pixel>
struct MergeThroughPointer {
    TransferOp<Pixel> op;

    void operator()(const Pixel& source, int32_t weight, Pixel* target) const {
        Pixel sample = source;
        sample.alpha = static_cast<typename PixelTraits<Pixel>::Channel>(weight);
        op(&sample, target, target);
    }

    void operator()(const Pixel& source, int32_t leftWeight, int32_t rightWeight,
                    Pixel* left) const {
        (*this)(source, leftWeight, left);
        (*this)(source, rightWeight, left + 1);
    }
};

}  // namespace fendrolith
