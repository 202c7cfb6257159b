// What a frame's size and aspect tell the effect in MLT: the pixel aspect, from the profile's
// sample aspect or the frame's own where it has another; and, for a frame smaller than the
// profile (an editor's preview scaling), downsample factors of frame size over profile size,
// as `fendrolith render --downsample N` gives 1/N. Plain functions, so they are tested without
// MLT.
#pragma once

#include <cstdint>

#include "api/host_api.h"

namespace fendrolith::mlt {

struct FrameGeometry {
    HostRational pixelAspect{1, 1};
    HostRational downsampleX{1, 1};
    HostRational downsampleY{1, 1};
};

/// num / den in lowest terms (both > 0).
HostRational Reduced(int64_t num, int64_t den);

/// The fraction nearest to `value` (> 0) whose terms stay within 10000, the range the tool's
/// --pixel-aspect takes; 1/1 for a value that is not a positive finite number.
HostRational NearestRatio(double value);

struct ProfileShape {
    int width = 0;
    int height = 0;
    int sampleAspectNum = 0;
    int sampleAspectDen = 0;
};

/// The geometry of a `width` x `height` frame whose own aspect is `frameAspect` (0 where it has
/// none) under `profile`.
FrameGeometry GeometryOf(const ProfileShape& profile, double frameAspect, int width, int height);

}  // namespace fendrolith::mlt
