/*
 * Turns the host's downsample and aspect rationals into scale factors, those and the input size
 * into the layer's frame, and pairs of twist values in degrees into tables of 2x2 matrices. The
 * frame is built from the inverse scales, so a scale that fails IsUsableScale would spoil its
 * sizes too. Sines and cosines come from the host's callbacks.
 */
#include "render/scatter_geometry.h"

#include <cmath>

namespace fendrolith {
namespace {

// At angle 0 this is (1, 0; 0, -1): height is kept and depth changes sign.
TwistEntry MakeTwistEntry(double cosine, double sine) { return {cosine, sine, sine, -cosine}; }

bool IsFinitePositive(double value) { return std::isfinite(value) && value > 0.0; }

}  // namespace

PixelScale MakePixelScale(const HostInData& in) {
    // Inverse of the pixel aspect: at 2/1 and half downsampling sx is 0.5 * 0.5 = 0.25, and 100
    // input columns span 400 layer units.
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
    // The inverses need their own test, as a tiny positive scale can have an infinite reciprocal.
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
    // Negative at k = 321, so the blend extrapolates: with right 90 and left 0 the angle is
    // 90.28125 degrees.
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
    // table0 and tableB must be different objects, or the second store would overwrite the first.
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

}  // namespace fendrolith
