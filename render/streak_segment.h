// A streak as the geometry hands it to the rasteriser.
#pragma once

namespace fendrolith {

/// A streak in output-world pixel coordinates. Only the start is clipped to the world; drawing
/// stops at the first sample whose 2x2 footprint leaves it.
struct StreakSegment {
    double startX = 0.0;
    double startY = 0.0;
    double endX = 0.0;
    double endY = 0.0;
};

}  // namespace fendrolith
