// What every pass of a render shares: the scan of the layer fixed before its first row, the
// planning of a run of a row's pixels into streaks, and the walk of planned streaks through the
// mode's merges. The passes differ only in who plans which rows and who draws them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "api/host_api.h"
#include "render/run_planning.h"
#include "render/scatter_geometry.h"
#include "render/streak_walk.h"

namespace fendrolith {

/// The six values of Scatter, Right Twist and Left Twist at both sample times.
struct SampledValues {
    double scatter0 = 0.0;
    double rightTwist0 = 0.0;
    double leftTwist0 = 0.0;
    double scatterB = 0.0;
    double rightTwistB = 0.0;
    double leftTwistB = 0.0;

    bool AllZero() const {
        return scatter0 == 0.0 && rightTwist0 == 0.0 && leftTwist0 == 0.0 && scatterB == 0.0 &&
               rightTwistB == 0.0 && leftTwistB == 0.0;
    }
};

/// What the scan of one render needs, fixed before the first row.
struct LayerScan {
    HostInData& in;
    const PixelWorld& input;
    PixelWorld& output;
    PixelScale scale;
    LayerFrame frame;
    SampledValues values;
    const TwistTable& table0;
    const TwistTable& tableB;
    const ColumnTwist* columns;  // one per input column, or none: per pixel
};

/// Plans the streaks of pixels [first, end) of row j into `planned` (at most kPlannedRun);
/// returns how many. `generator` stands at pixel `first` and is left at `end`. The plans are
/// those ProjectPixel and PlanStreak make pixel by pixel, in scan order. `Lanes` is the lane set
/// the caller is compiled for (WithLaneSet's tag), which sets the width of the vectors.
template <class Pixel, class Lanes>
int32_t PlanRun(const LayerScan& scan, const StreakTarget& target, const Pixel* row, int32_t j,
                int32_t first, int32_t end, DirectionGenerator& generator,
                PlannedStreak<Pixel>* planned, Lanes) {
    using namespace run_planning;
    using V = PlanVectorsFor<Lanes>;
    RunBatch<Pixel> batch;
    DrawLitPixels(row, first, end, generator, batch);
    const SampledValues& values = scan.values;
    auto plan = [&] {
        DirectionRoots<V>(scan.in, batch);
        ProjectLitPixels<V>(scan.scale, scan.frame, j, values.scatter0, values.scatterB, target,
                            batch);
        ClipStreaks(target, batch);
        SegmentRoots<V>(scan.in, batch);
        ShareAlpha<V>(batch);
        return WritePlans(batch, planned);
    };
    if (scan.columns != nullptr) {
        FindColumns(scan.columns, batch);
        return plan();
    }
    ColumnTwist own[kPlannedRun];  // only where the render holds no column tables
    MakeColumns(scan.scale, scan.frame, scan.table0, scan.tableB, own, batch);
    return plan();
}

/// Merges streaks i ... i + kSize - 1 at once where GroupStillPlans groups them; false, with
/// nothing merged, where it does not.
template <class Pixel, class Merges, std::size_t kSize, class Rows, class StreakAt>
inline bool WalkStillGroup(const StreakTarget& target, const Rows& rows, int32_t i,
                           const StreakAt& at) {
    StreakPlan<Pixel> plans[kSize];
    bool fronts[kSize];
    for (std::size_t k = 0; k < kSize; ++k) {
        decltype(auto) streak = at(i + static_cast<int32_t>(k));
        plans[k] = streak.plan;
        fronts[k] = streak.front;
    }
    StillGroup<Pixel, kSize> group;
    if (!GroupStillPlans(plans, fronts, target, rows, group)) return false;
    MergeStillGroup<Merges>(group);
    return true;
}

/// Walks `count` planned streaks in scan order, streak i given by at(i), through the front and
/// back merges of a mode (`Merges`: a TransferOpChoice in the form of a lane set), merging only
/// into `rows`: Merges::kStillGroup streaks that stand still are merged at once where no two of
/// their footprints meet; any other streak is walked side by side with the next where their
/// footprints are apart, else alone through its side's merge. Inline, so that the merges inline
/// into the loop.
template <class Pixel, class Merges, class Rows, class StreakAt>
inline void WalkPlannedStreaks(const StreakTarget& target, const Rows& rows, int32_t count,
                               const StreakAt& at) {
    const typename Merges::Front front{};
    const typename Merges::Back back{};
    auto alone = [&](const PlannedStreak<Pixel>& streak) {
        if (Merges::kSameForBoth || streak.front) {
            WalkPlan(streak.plan, target, rows, front);
        } else {
            WalkPlan(streak.plan, target, rows, back);
        }
    };
    // False, with nothing merged, when the two must be walked one after the other.
    auto together = [&](const PlannedStreak<Pixel>& first, const PlannedStreak<Pixel>& second) {
        auto with = [&](const auto& firstMerge, const auto& secondMerge) {
            return WalkPlansTogether(first.plan, second.plan, target, rows, firstMerge,
                                     secondMerge);
        };
        if (Merges::kSameForBoth) return with(front, front);
        if (first.front) return second.front ? with(front, front) : with(front, back);
        return second.front ? with(back, front) : with(back, back);
    };
    constexpr int32_t kGroup = Merges::kStillGroup;
    for (int32_t i = 0; i < count; ++i) {
        if constexpr (kGroup > 2) {
            // Only streaks that stand still are grouped; a moving one is told at once.
            if (i + kGroup <= count && StandsStill(at(i).plan) &&
                WalkStillGroup<Pixel, Merges, std::size_t{kGroup}>(target, rows, i, at)) {
                i += kGroup - 1;
                continue;
            }
        }
        decltype(auto) streak = at(i);
        if (i + 1 < count && together(streak, at(i + 1))) {
            ++i;
        } else {
            alone(streak);
        }
    }
}

}  // namespace fendrolith
