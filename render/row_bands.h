// Cutting the output into bands of rows, and a planned streak into one run per band it
// touches, so that each band can be drawn by its own thread. A band's thread merges exactly the
// samples that land on its rows, in the order of the scan, so every pixel sees the merges of a
// render on one thread in the same order and ends with the same value.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "render/streak_walk.h"

namespace fendrolith {

/// Output rows in bands of 2^shift rows, the last one possibly shorter.
struct BandLayout {
    int32_t rows = 0;
    int32_t shift = 0;
    int32_t count = 1;

    static BandLayout ForRows(int32_t rows, int32_t shift) {
        const int32_t height = std::max<int32_t>(rows, 1);
        return {rows, shift, ((height - 1) >> shift) + 1};
    }
    int32_t BandOf(int32_t row) const { return row >> shift; }
    RowBand Rows(int32_t band) const {
        return {band << shift, std::min(rows, (band + 1) << shift) - 1};
    }
};

/// Output rows [first, last] a plan's footprints can touch: a superset, found without walking.
/// Each single-precision step of y is off by at most 2^-24 of a value below the height plus the
/// step while the samples are inside the world (the walk stops at the first outside), so after
/// n steps y lies within n * 2^-23 * (height + |step|) of the exact line; rows are clamped to
/// the world.
struct RowSpan {
    int32_t first;
    int32_t last;
};

template <class Pixel>
RowSpan PlanRowSpan(const StreakPlan<Pixel>& plan, const StreakTarget& target) {
    const int32_t lastRow = static_cast<int32_t>(std::max<int64_t>(target.height - 1, 0));
    const double steps = static_cast<double>(plan.stepCount);
    const double step = static_cast<double>(plan.stepY);
    const double y0 = static_cast<double>(plan.y);
    const double yn = y0 + steps * step;
    const double slack =
        steps * (static_cast<double>(target.height) + std::fabs(step)) * 0x1p-23 + 0x1p-10;
    const double low = std::min(y0, yn) - slack;
    const double high = std::max(y0, yn) + slack;
    // NaN and far values take the whole height: such a plan is then split by walking it.
    const double top = static_cast<double>(lastRow);
    const int32_t first = !(low > 0.0) ? 0 : low >= top ? lastRow : static_cast<int32_t>(low);
    const int32_t last = !(high < top) ? lastRow : high < 0.0 ? 0 : static_cast<int32_t>(high) + 1;
    return {first, std::max(first, last)};
}

/// Calls `emit(band, run)` for every band whose rows the plan's samples touch, `run` holding
/// just the samples that touch it (one shared sample where a footprint straddles two bands).
/// Walks the samples as WalkPlan does, stopping where it stops. The rows a sample touches never
/// go back, so each band gets one run and at most two are open at a time.
template <class Pixel, class Emit>
void SplitPlanIntoBands(const StreakPlan<Pixel>& plan, const StreakTarget& target,
                        const BandLayout& layout, const Emit& emit) {
    struct Open {
        int32_t band = -1;
        int32_t first = 0;
        int32_t last = 0;
        float x = 0.0f;
        float y = 0.0f;
    };
    Open open[2];
    auto close = [&](Open& run) {
        if (run.band < 0) return;
        StreakPlan<Pixel> part = plan;
        part.x = run.x;
        part.y = run.y;
        part.stepCount = run.last - run.first;
        emit(run.band, part);
        run.band = -1;
    };
    float x = plan.x;
    float y = plan.y;
    for (int32_t i = 0; i <= plan.stepCount; ++i) {
        if (!streak_detail::FloorFitsBelow(x, target.lastColumn) ||
            !streak_detail::FloorFitsBelow(y, target.lastRow)) {
            break;
        }
        const int32_t iy = static_cast<int32_t>(y);
        const int32_t upper = layout.BandOf(iy);
        const int32_t lower = layout.BandOf(iy + 1);
        for (Open& run : open) {
            if (run.band >= 0 && run.band != upper && run.band != lower) close(run);
        }
        for (const int32_t band : {upper, lower}) {
            Open* found = nullptr;
            for (Open& run : open) {
                if (run.band == band) found = &run;
            }
            if (found == nullptr) {
                found = open[0].band < 0 ? &open[0] : &open[1];
                *found = {band, i, i, x, y};
            }
            found->last = i;
        }
        x = x + plan.stepX;
        y = y + plan.stepY;
    }
    close(open[0]);
    close(open[1]);
}

}  // namespace fendrolith
