#include "render/render_frame.h"

#include <cstdlib>
#include <limits>

#include "params/params.h"
#include "render/pixel_access.h"
#include "render/scatter_geometry.h"
#include "render/streak_rasteriser.h"
#include "transfer/transfer_ops.h"

namespace fendrolith {
namespace {

bool FitsInt32(int64_t value) {
    return value >= std::numeric_limits<int32_t>::min() &&
           value <= std::numeric_limits<int32_t>::max();
}

// The six values of Scatter, Right Twist and Left Twist at both sample times.
struct SampledValues {
    double scatter0 = 0.0;
    double rightTwist0 = 0.0;
    double leftTwist0 = 0.0;
    double scatterB = 0.0;
    double rightTwistB = 0.0;
    double leftTwistB = 0.0;

    bool AllZero() const {
        return scatter0 == 0.0 && rightTwist0 == 0.0 && leftTwist0 == 0.0 && scatterB == 0.0 &&
               rightTwistB == 0.0 && leftTwistB == 0.0;
    }
};

SampledValues ReadSampledValues(HostInData* in, const SampleTimes& times) {
    SampledValues values;
    values.scatter0 = ReadParamValue(in, ParamScatter, times.t0);
    values.rightTwist0 = ReadParamValue(in, ParamRightTwist, times.t0);
    values.leftTwist0 = ReadParamValue(in, ParamLeftTwist, times.t0);
    values.scatterB = ReadParamValue(in, ParamScatter, times.tB);
    values.rightTwistB = ReadParamValue(in, ParamRightTwist, times.tB);
    values.leftTwistB = ReadParamValue(in, ParamLeftTwist, times.tB);
    return values;
}

bool HasRenderRecords(const RenderContext& context) {
    return context.in != nullptr && context.in->utils != nullptr &&
           context.in->params != nullptr && context.params != nullptr &&
           context.params[ParamInput] != nullptr && context.output != nullptr;
}

// A world whose pixels can be addressed: data behind every pixel it claims, and rows at least a
// row of pixels apart (an 8-bit world read as 16 bits is not).
bool IsAddressable(const PixelWorld& world, int64_t pixelSize) {
    if (world.width <= 0 || world.height <= 0) return true;  // no pixel is ever addressed
    if (world.data == nullptr) return false;
    return world.height == 1 ||
           std::llabs(int64_t{world.rowBytes}) >= int64_t{world.width} * pixelSize;
}

bool IsDeep(const PixelWorld& world) { return (world.flags & HOST_WORLD_FLAG_DEEP) != 0; }

template <class Pixel>
int32_t RenderAtDepth(const RenderContext& context) {
    HostInData& in = *context.in;
    PixelWorld& input = context.params[ParamInput]->u.layer;
    PixelWorld& output = *context.output;

    const PixelScale scale = MakePixelScale(in);
    const LayerFrame frame = MakeLayerFrame(scale, input.width, input.height);
    const std::optional<SampleTimes> times = MakeSampleTimes(in);
    if (!times) return HostErrGeneric;

    const TransferOpPair<Pixel> ops = SelectTransferOps<Pixel>(ReadTransferMode(&in, times->t0));
    const SampledValues values = ReadSampledValues(&in, *times);
    if (values.AllZero()) {
        return in.utils->copyWorld(in.effectRef, &input, &output, nullptr, nullptr);
    }

    constexpr int64_t kPixelSize = static_cast<int64_t>(sizeof(Pixel));
    // The layer is read in the output's depth; a layer of the other depth would be read past
    // its rows' ends.
    if (!IsUsableScale(scale) || IsDeep(input) != IsDeep(output) ||
        !IsAddressable(input, kPixelSize) ||
        !IsAddressable(output, kPixelSize)) {
        return HostErrGeneric;
    }
    const int32_t cleared = in.utils->fillWorld(in.effectRef, nullptr, nullptr, &output);
    if (cleared != HostErrNone) return cleared;

    TwistTable table0;
    TwistTable tableB;
    BuildTwistTables(in, values.rightTwist0, values.leftTwist0, values.rightTwistB,
                     values.leftTwistB, table0, tableB);
    DirectionGenerator generator{kDirectionSeed};

    for (int32_t j = 0; j < input.height; ++j) {
        for (int32_t k = 0; k < input.width; ++k) {
            // Drawn for every pixel, so a pixel's direction depends only on its place in the scan.
            const int32_t dx = NextDirection(generator);
            const int32_t dy = NextDirection(generator);
            const int32_t dz = NextDirection(generator);
            const Pixel source = *PixelAt<const Pixel>(input, k, j);
            if (source.alpha == 0) continue;
            const PixelProjection projection =
                ProjectPixel(in, scale, frame, k, j, dx, dy, dz, values.scatter0, table0,
                             values.scatterB, tableB);
            if (!projection.visible) continue;
            DrawStreak<Pixel>(in, projection.segment, output, source,
                              projection.front ? ops.front : ops.back);
        }
        const int32_t stop = in.utils->progress(in.effectRef, j, input.height);
        if (stop != HostErrNone) return stop;
    }
    return HostErrNone;
}

}  // namespace

std::optional<SampleTimes> MakeSampleTimes(const HostInData& in) {
    const int64_t step = in.timeStep;
    const int64_t t0 = int64_t{in.currentTime} + ((step * in.shutterPhase) >> 16);
    const int64_t t1 = t0 + ((step * in.shutterAngle) >> 16);
    const int64_t tB = t1 != t0 ? t1 : t0 + step;
    if (!FitsInt32(t0) || !FitsInt32(t1) || !FitsInt32(tB)) return std::nullopt;
    return SampleTimes{static_cast<int32_t>(t0), static_cast<int32_t>(t1),
                       static_cast<int32_t>(tB)};
}

int32_t RenderFrame(const RenderContext& context) {
    if (!HasRenderRecords(context)) return HostErrGeneric;
    if (IsDeep(*context.output)) {
        return RenderAtDepth<Pixel16>(context);
    }
    return RenderAtDepth<Pixel8>(context);
}

}  // namespace fendrolith
