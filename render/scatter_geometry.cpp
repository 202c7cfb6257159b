#include "render/scatter_geometry.h"

#include <cmath>

namespace fendrolith {
namespace {

TwistEntry MakeTwistEntry(double cosine, double sine) { return {cosine, sine, sine, -cosine}; }

double Interpolate(double here, double next, double fraction) {
    return (next - here) * fraction + here;
}

TwistEntry InterpolateTwist(const TwistTable& table, int32_t index, double fraction) {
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

ProjectedPoint ProjectAt(const PixelScale& scale, const LayerFrame& frame, double nx, double ny,
                         double nz, double xl, double yl, double scatter, const TwistEntry& m) {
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

bool IsFinitePositive(double value) { return std::isfinite(value) && value > 0.0; }

}  // namespace

PixelScale MakePixelScale(const HostInData& in) {
    const double aspect = static_cast<double>(in.pixelAspectRatio.den) /
                          static_cast<double>(in.pixelAspectRatio.num);
    PixelScale scale;
    scale.sx = static_cast<double>(in.downsampleX.num) * aspect /
               static_cast<double>(in.downsampleX.den);
    scale.sy = static_cast<double>(in.downsampleY.num) / static_cast<double>(in.downsampleY.den);
    scale.invSx = 1.0 / scale.sx;
    scale.invSy = 1.0 / scale.sy;
    return scale;
}

bool IsUsableScale(const PixelScale& scale) {
    return IsFinitePositive(scale.sx) && IsFinitePositive(scale.sy) &&
           IsFinitePositive(scale.invSx) && IsFinitePositive(scale.invSy);
}

LayerFrame MakeLayerFrame(const PixelScale& scale, int32_t inputWidth, int32_t inputHeight) {
    LayerFrame frame;
    frame.width = static_cast<double>(inputWidth) * scale.invSx;
    frame.height = static_cast<double>(inputHeight) * scale.invSy;
    frame.centreX = frame.width * 0.5;
    frame.centreY = frame.height * 0.5;
    frame.viewerDistance = frame.width;
    return frame;
}

double TwistAngle(int32_t k, double rightTwist, double leftTwist) {
    const double column = static_cast<double>(k);
    const double rest = static_cast<double>(320 - k);
    return (column * rightTwist * 0.003125 + rest * leftTwist * 0.003125) * 0.017453292519943295;
}

TwistTable BuildTwistTable(const HostInData& in, double rightTwist, double leftTwist) {
    TwistTable table;
    for (int32_t k = 0; k < kTwistTableSize; ++k) {
        const double angle = TwistAngle(k, rightTwist, leftTwist);
        const double cosine = in.utils->cosine(angle);
        const double sine = in.utils->sine(angle);
        table.entries[static_cast<std::size_t>(k)] = MakeTwistEntry(cosine, sine);
    }
    return table;
}

void BuildTwistTables(const HostInData& in, double rightTwist0, double leftTwist0,
                      double rightTwistB, double leftTwistB, TwistTable& table0,
                      TwistTable& tableB) {
    for (int32_t k = 0; k < kTwistTableSize; ++k) {
        const double angleB = TwistAngle(k, rightTwistB, leftTwistB);
        const double angle0 = TwistAngle(k, rightTwist0, leftTwist0);
        const double cosineB = in.utils->cosine(angleB);
        const double sineB = in.utils->sine(angleB);
        const double cosine0 = in.utils->cosine(angle0);
        const double sine0 = in.utils->sine(angle0);
        tableB.entries[static_cast<std::size_t>(k)] = MakeTwistEntry(cosineB, sineB);
        table0.entries[static_cast<std::size_t>(k)] = MakeTwistEntry(cosine0, sine0);
    }
}

int32_t NextDirection(DirectionGenerator& generator) {
    generator.state = generator.state * 1103515245u + 12345u;
    const int32_t r = static_cast<int32_t>((generator.state >> 16) & 0x7FFFu);
    return 4 * r - 65534;
}

PixelProjection ProjectPixel(const HostInData& in, const PixelScale& scale,
                             const LayerFrame& frame, int32_t k, int32_t j, int32_t dx, int32_t dy,
                             int32_t dz, double scatter0, const TwistTable& table0,
                             double scatterB, const TwistTable& tableB) {
    const double ddx = static_cast<double>(dx);
    const double ddy = static_cast<double>(dy);
    const double ddz = static_cast<double>(dz);
    const double length = in.utils->squareRoot(ddx * ddx + ddy * ddy + ddz * ddz + 0.001);
    const double inv = 1.0 / length;
    const double nx = inv * ddx;
    const double ny = inv * ddy;
    const double nz = inv * ddz;

    const double xl = static_cast<double>(k) * scale.invSx;
    const double yl = static_cast<double>(j) * scale.invSy;

    // The twist follows the pixel's own column. A column outside the tables (only from records
    // no host sends) has no twist to use: the pixel is not drawn.
    const double u = xl * 320.0 / frame.width;
    if (!(u >= 0.0 && u < static_cast<double>(kTwistTableSize - 1))) return {};
    const int32_t index = static_cast<int32_t>(u);
    const double fraction = u - static_cast<double>(index);

    const ProjectedPoint first =
        ProjectAt(scale, frame, nx, ny, nz, xl, yl, scatter0, InterpolateTwist(table0, index, fraction));
    if (!first.visible) return {};
    const ProjectedPoint second =
        ProjectAt(scale, frame, nx, ny, nz, xl, yl, scatterB, InterpolateTwist(tableB, index, fraction));
    if (!second.visible) return {};

    PixelProjection projection;
    projection.visible = true;
    projection.segment = {second.x, second.y, first.x, first.y};
    projection.front = second.depth < 0.0;
    return projection;
}

}  // namespace fendrolith
