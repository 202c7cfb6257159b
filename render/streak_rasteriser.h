// Drawing one streak: a segment along which a pixel's colour is laid down as bilinearly spread
// samples, each merged into the output world by a transfer operator.
//
// The interface is two steps, both in streak_walk.h: PlanStreak clips the segment, asks the host
// for its length and shares out the alpha (reading no output pixel); WalkPlan lays the planned
// samples into the rows it is given through a merge known at compile time. The render pass
// calls the two directly; DrawStreak is the one-call form through an operator pointer.
#pragma once

#include "api/host_api.h"
#include "render/streak_segment.h"
#include "render/streak_walk.h"
#include "transfer/transfer_ops.h"

namespace fendrolith {

/// The reference form that tests hold the render's planned walks to; renders plan and walk.
/// Lays `source`'s colour along `segment` into `output` through `op`. The source's alpha is shared
/// out over the samples; every sample makes four operator calls, (ix, iy), (ix + 1, iy),
/// (ix, iy + 1), (ix + 1, iy + 1), also with zero weights. `in` serves only for the host's square
/// root. Records that cannot be drawn (non-finite coordinates, a world narrower than 2 pixels)
/// draw nothing.
template <class Pixel>
void DrawStreak(const HostInData& in, StreakSegment segment, PixelWorld& output, Pixel source,
                TransferOp<Pixel> op) {
    const StreakTarget target = MakeStreakTarget(output);
    StreakPlan<Pixel> plan;
    if (PlanStreak(in, segment, target, source, plan)) {
        WalkPlan(plan, target, AllRows{}, MergeThroughPointer<Pixel>{op});
    }
}

}  // namespace fendrolith
