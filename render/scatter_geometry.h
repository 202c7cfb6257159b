// Where each input pixel's streak starts and ends: the scatter along a pseudo-random direction,
// the twist about the layer's horizontal centre line and the perspective, for two sample times.
// All geometry is in double precision and in layer space (full-resolution, square pixels).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "api/host_api.h"
#include "render/streak_segment.h"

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
/// The reference form that tests hold BuildTwistTables to; renders build both in one loop.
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

/// The draw a generator state gives: -65534 ... 65534 in steps of 4.
inline int32_t DirectionOf(uint32_t state) {
    return 4 * static_cast<int32_t>((state >> 16) & 0x7FFFu) - 65534;
}

/// One draw. Inline, as the scan draws three per pixel.
inline int32_t NextDirection(DirectionGenerator& generator) {
    generator.state = generator.state * 1103515245u + 12345u;
    return DirectionOf(generator.state);
}

/// The generator after `draws` more draws, in log(draws) steps: where the scan of row j
/// begins is 3 * width * j draws on from the seed, so any stretch of the scan can start alone.
constexpr DirectionGenerator AdvancedBy(DirectionGenerator generator, uint64_t draws) {
    uint32_t multiplier = 1103515245u;  // one draw: s -> s * multiplier + increment
    uint32_t increment = 12345u;
    uint32_t totalMultiplier = 1u;
    uint32_t totalIncrement = 0u;
    for (; draws != 0; draws >>= 1) {
        if ((draws & 1u) != 0) {
            totalMultiplier = totalMultiplier * multiplier;
            totalIncrement = totalIncrement * multiplier + increment;
        }
        increment = (multiplier + 1u) * increment;  // the step applied twice
        multiplier = multiplier * multiplier;
    }
    return {generator.state * totalMultiplier + totalIncrement};
}

/// The generator where pixel `pixel` of the scan begins (counted from row 0's first pixel; three
/// draws per pixel): a stretch of the scan started anywhere draws what the whole scan draws there.
constexpr DirectionGenerator GeneratorAtPixel(int64_t pixel) {
    return AdvancedBy(DirectionGenerator{kDirectionSeed}, 3u * static_cast<uint64_t>(pixel));
}

struct PixelProjection {
    bool visible = false;
    StreakSegment segment;  // from the second sample time's position to the first's
    bool front = false;     // the second sample lies between the layer's plane and the viewer
};

namespace geometry_detail {

inline double Interpolate(double here, double next, double fraction) {
    return (next - here) * fraction + here;
}

inline TwistEntry InterpolateTwist(const TwistTable& table, int32_t index, double fraction) {
    const TwistEntry& here = table.entries[static_cast<std::size_t>(index)];
    const TwistEntry& next = table.entries[static_cast<std::size_t>(index + 1)];
    return {Interpolate(here.m00, next.m00, fraction), Interpolate(here.m01, next.m01, fraction),
            Interpolate(here.m10, next.m10, fraction), Interpolate(here.m11, next.m11, fraction)};
}

struct ProjectedPoint {
    bool visible = false;
    double x = 0.0;
    double y = 0.0;
    double depth = 0.0;  // Z' after the twist; negative in front of the layer's plane
};

inline ProjectedPoint ProjectAt(const PixelScale& scale, const LayerFrame& frame, double nx,
                                double ny, double nz, double xl, double yl, double scatter,
                                const TwistEntry& m) {
    const double push = 2.0 * scatter;
    const double px = nx * push + (xl - frame.centreX);
    const double py = ny * push + (yl - frame.centreY);
    const double pz = nz * push;
    const double turnedY = m.m00 * py + m.m01 * pz;
    const double turnedZ = m.m10 * py + m.m11 * pz;
    const double distance = turnedZ + frame.viewerDistance;
    if (distance < 1.0) return {};
    const double perspective = frame.viewerDistance / distance;
    return {true, (px * perspective + frame.centreX) * scale.sx,
            (turnedY * perspective + frame.centreY) * scale.sy, turnedZ};
}

}  // namespace geometry_detail

/// What the geometry of every pixel of one column shares at both sample times: its place in
/// layer space and its twists, or no place in the tables.
struct ColumnTwist {
    double xl = 0.0;
    TwistEntry twist0;
    TwistEntry twistB;
    bool inTables = false;
};

/// Column k's share of ProjectPixel, computed as ProjectPixel computes it.
inline ColumnTwist MakeColumnTwist(const PixelScale& scale, const LayerFrame& frame, int32_t k,
                                   const TwistTable& table0, const TwistTable& tableB) {
    using geometry_detail::InterpolateTwist;
    ColumnTwist column;
    column.xl = static_cast<double>(k) * scale.invSx;
    const double u = column.xl * 320.0 / frame.width;
    if (!(u >= 0.0 && u < static_cast<double>(kTwistTableSize - 1))) return column;
    const int32_t index = static_cast<int32_t>(u);
    const double fraction = u - static_cast<double>(index);
    column.twist0 = InterpolateTwist(table0, index, fraction);
    column.twistB = InterpolateTwist(tableB, index, fraction);
    column.inTables = true;
    return column;
}

/// ProjectPixel with the column's share computed before; inline, so that the render's scan keeps
/// the geometry in registers.
inline PixelProjection ProjectPixelInColumn(const HostInData& in, const PixelScale& scale,
                                            const LayerFrame& frame, const ColumnTwist& column,
                                            int32_t j, int32_t dx, int32_t dy, int32_t dz,
                                            double scatter0, double scatterB) {
    using geometry_detail::ProjectAt;
    using geometry_detail::ProjectedPoint;
    const double ddx = static_cast<double>(dx);
    const double ddy = static_cast<double>(dy);
    const double ddz = static_cast<double>(dz);
    const double length = in.utils->squareRoot(ddx * ddx + ddy * ddy + ddz * ddz + 0.001);
    if (!column.inTables) return {};
    const double inv = 1.0 / length;
    const double nx = inv * ddx;
    const double ny = inv * ddy;
    const double nz = inv * ddz;
    const double yl = static_cast<double>(j) * scale.invSy;
    const ProjectedPoint first =
        ProjectAt(scale, frame, nx, ny, nz, column.xl, yl, scatter0, column.twist0);
    if (!first.visible) return {};
    const ProjectedPoint second =
        ProjectAt(scale, frame, nx, ny, nz, column.xl, yl, scatterB, column.twistB);
    if (!second.visible) return {};
    PixelProjection projection;
    projection.visible = true;
    projection.segment = {second.x, second.y, first.x, first.y};
    projection.front = second.depth < 0.0;
    return projection;
}

/// Projects input pixel (k, j) with draws (dx, dy, dz) at both sample times. Not visible when the
/// point reaches to within one unit of the viewer at either time (the second time is then not
/// computed), or when the column has no place in the tables. One host square root per call.
inline PixelProjection ProjectPixel(const HostInData& in, const PixelScale& scale,
                                    const LayerFrame& frame, int32_t k, int32_t j, int32_t dx,
                                    int32_t dy, int32_t dz, double scatter0,
                                    const TwistTable& table0, double scatterB,
                                    const TwistTable& tableB) {
    return ProjectPixelInColumn(in, scale, frame, MakeColumnTwist(scale, frame, k, table0, tableB),
                                j, dx, dy, dz, scatter0, scatterB);
}

}  // namespace fendrolith
