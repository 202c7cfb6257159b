// A layer scaled down by a whole factor, as a host does for a lower-resolution render.
#pragma once

#include <cstdint>

#include "host/owned_world.h"

namespace fendrolith::cli {

/// Box filter: output pixel (x, y) averages the input block [x*N, x*N+N) x [y*N, y*N+N) that
/// lies inside the image (blocks at the right and bottom edges may be smaller), so the result
/// is ceil(W/N) x ceil(H/N). Alpha is the rounded mean; colour is weighted by alpha (the mean
/// colour of what is visible), or the plain mean where the whole block is transparent. Integer
/// arithmetic, rounded to nearest. N = 1 returns a copy.
host::OwnedWorld Downsample(const host::OwnedWorld& source, int32_t factor);

}  // namespace fendrolith::cli
