// Where each input pixel's streak starts and ends: the scatter along a pseudo-random direction,
// the twist about the layer's horizontal centre line and the perspective, for two sample times.
// All geometry is in double precision and in layer space (full-resolution, square pixels).
#pragma once

#include <array>
#include <cstdint>

#include "host/host_api.h"
#include "render/streak_rasteriser.h"

namespace fendrolith {

/// Output-world to layer space: X = x * invSx, Y = y * invSy; back by multiplying with sx, sy.
struct PixelScale {
    double sx = 1.0;
    double sy = 1.0;
    double invSx = 1.0;
    double invSy = 1.0;
};

/// From the downsample factors and the pixel aspect ratio, each rational turned into doubles
/// before dividing.
PixelScale MakePixelScale(const HostInData& in);

/// Whether the scales are finite and positive, as every real downsample and aspect ratio is;
/// zero or negative rationals give none the geometry could use.
bool IsUsableScale(const PixelScale& scale);

/// The input layer in layer space, fixed for one render.
struct LayerFrame {
    double width = 0.0;
    double height = 0.0;
    double centreX = 0.0;
    double centreY = 0.0;
    double viewerDistance = 0.0;  // the viewer stands one layer width in front of it
};

LayerFrame MakeLayerFrame(const PixelScale& scale, int32_t inputWidth, int32_t inputHeight);

/// The twist matrix (cos a, sin a; sin a, -cos a) of one table entry; it also mirrors depth.
struct TwistEntry {
    double m00 = 1.0;
    double m01 = 0.0;
    double m10 = 0.0;
    double m11 = -1.0;
};

inline constexpr int32_t kTwistTableSize = 322;

/// Entry k holds the angle at column fraction k / 320 of the layer: entry 0 the Left Twist,
/// entry 320 the Right Twist, entry 321 one step beyond for the interpolation at the last column.
struct TwistTable {
    std::array<TwistEntry, kTwistTableSize> entries;
};

/// Angle of entry k in radians, evaluated in the order the rendered images depend on.
double TwistAngle(int32_t k, double rightTwist, double leftTwist);

/// One table for one sample time; per entry the host is asked for the cosine, then the sine.
TwistTable BuildTwistTable(const HostInData& in, double rightTwist, double leftTwist);

/// Both tables of a render in one loop; per entry the host is asked for the cosine and the sine
/// of the second time's angle, then the cosine and the sine of the first time's angle.
void BuildTwistTables(const HostInData& in, double rightTwist0, double leftTwist0,
                      double rightTwistB, double leftTwistB, TwistTable& table0,
                      TwistTable& tableB);

/// Linear congruential generator of the pixels' directions; seeded for every render.
struct DirectionGenerator {
    uint32_t state = 0;
};

inline constexpr uint32_t kDirectionSeed = 1024;

/// One draw in -65534 ... 65534 in steps of 4.
int32_t NextDirection(DirectionGenerator& generator);

struct PixelProjection {
    bool visible = false;
    StreakSegment segment;  // from the second sample time's position to the first's
    bool front = false;     // the second sample lies between the layer's plane and the viewer
};

/// Projects input pixel (k, j) with draws (dx, dy, dz) at both sample times. Not visible when the
/// point reaches to within one unit of the viewer at either time (the second time is then not
/// computed), or when the column has no place in the tables. One host square root per call.
PixelProjection ProjectPixel(const HostInData& in, const PixelScale& scale,
                             const LayerFrame& frame, int32_t k, int32_t j, int32_t dx, int32_t dy,
                             int32_t dz, double scatter0, const TwistTable& table0,
                             double scatterB, const TwistTable& tableB);

}  // namespace fendrolith
