// The plain pass's body, built once per depth by plain_pass8.cpp and plain_pass16.cpp.
#pragma once

#include <algorithm>

#include "render/layer_scan.h"
#include "render/pixel_access.h"
#include "render/plain_pass.h"
#include "transfer/row_merge.h"
#include "transfer/transfer_ops.h"

namespace fendrolith {

template <class Pixel, class Merges, class Lanes>
int32_t DrawRowsWith(const LayerScan& scan, Merges, Lanes lanes, int32_t firstRow, int32_t endRow,
                     DirectionGenerator& generator) {
    HostInData& in = scan.in;
    const PixelWorld& input = scan.input;
    const StreakTarget target = MakeStreakTarget(scan.output);
    PlannedStreak<Pixel> planned[kPlannedRun];
    for (int32_t j = firstRow; j < endRow; ++j) {
        const Pixel* row = PixelAt<const Pixel>(input, 0, j);
        for (int32_t first = 0; first < input.width; first += kPlannedRun) {
            // A width of kPlannedRun + 3 gives one full run, then one of 3 pixels, so planned
            // never has to hold more than kPlannedRun.
            const int32_t end = first + std::min(kPlannedRun, input.width - first);
            // Runs go left to right without gaps because the generator carries on from one to the
            // next, across rows too.
            const int32_t count = PlanRun(scan, target, row, j, first, end, generator, planned, lanes);
            WalkPlannedStreaks<Pixel, Merges>(
                target, AllRows{}, count,
                [&](int32_t i) -> const PlannedStreak<Pixel>& { return planned[i]; });
        }
        // Asked once row j is drawn: a stop leaves that row complete and the generator at the
        // start of row j + 1.
        const int32_t stop = in.utils->progress(in.effectRef, j, input.height);
        if (stop != HostErrNone) return stop;
    }
    return HostErrNone;
}

template <class Pixel>
int32_t DrawRowsAlone(const LayerScan& scan, int32_t mode, LaneSet lanes, int32_t firstRow,
                      int32_t endRow, DirectionGenerator& generator) {
    // Turns the run-time mode and lanes into types before the loops start; the same lane tag
    // shapes both the merges and the planning.
    return WithTransferOps<Pixel>(mode, [&](auto merges) {
        return WithLaneSet(lanes, [&](auto laneTag) {
            return DrawRowsWith<Pixel>(scan, WithLanes(merges, laneTag), laneTag, firstRow,
                                       endRow, generator);
        });
    });
}

}  // namespace fendrolith
