// Drawing one streak: a segment along which a pixel's colour is laid down as bilinearly spread
// samples, each merged into the output world by a transfer operator.
#pragma once

#include "host/host_api.h"
#include "transfer/transfer_ops.h"

namespace fendrolith {

/// A streak in output-world pixel coordinates. Only the start is clipped to the world; drawing
/// stops at the first sample whose 2x2 footprint leaves it.
struct StreakSegment {
    double startX = 0.0;
    double startY = 0.0;
    double endX = 0.0;
    double endY = 0.0;
};

/// Lays `source`'s colour along `segment` into `output` through `op`. The source's alpha is shared
/// out over the samples; every sample makes four operator calls, (ix, iy), (ix + 1, iy),
/// (ix, iy + 1), (ix + 1, iy + 1), also with zero weights. `in` serves only for the host's square
/// root. Records that cannot be drawn (non-finite coordinates, a world narrower than 2 pixels)
/// draw nothing.
template <class Pixel>
void DrawStreak(const HostInData& in, StreakSegment segment, PixelWorld& output, Pixel source,
                TransferOp<Pixel> op);

}  // namespace fendrolith
