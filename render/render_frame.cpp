#include "render/render_frame.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <type_traits>

#include "params/params.h"
#include "render/pixel_access.h"
#include "render/scatter_geometry.h"
#include "render/streak_rasteriser.h"
#include "render/streak_walk.h"
#include "transfer/lane_set.h"
#include "transfer/row_merge.h"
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

bool HasRenderRecords(const HostInData* in, ParamDefinition* const* params,
                      const PixelWorld* output) {
    return in != nullptr && in->utils != nullptr && in->params != nullptr && params != nullptr &&
           params[ParamInput] != nullptr && output != nullptr;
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

// What the scan of one render needs, fixed before the first row.
struct LayerScan {
    HostInData& in;
    const PixelWorld& input;
    PixelWorld& output;
    PixelScale scale;
    LayerFrame frame;
    SampledValues values;
    const TwistTable& table0;
    const TwistTable& tableB;
};

// Streaks planned ahead of their drawing. Planning reads no output pixel, so a run of a row's
// pixels is planned first (their geometry overlaps in the processor) and then drawn in scan
// order, which keeps every merge and every host call in the order of the plain scan.
inline constexpr int32_t kPlannedRun = 64;

template <class Pixel>
struct PlannedStreak {
    StreakPlan<Pixel> plan;
    bool front;
};

// Plans the streaks of pixels [first, end) of row j into `planned`; returns how many.
template <class Pixel>
int32_t PlanRun(const LayerScan& scan, const StreakTarget& target,
                const Pixel* row, int32_t j, int32_t first, int32_t end,
                DirectionGenerator& generator, PlannedStreak<Pixel>* planned) {
    int32_t count = 0;
    for (int32_t k = first; k < end; ++k) {
        // Drawn for every pixel, so a pixel's direction depends only on its place in the scan.
        const int32_t dx = NextDirection(generator);
        const int32_t dy = NextDirection(generator);
        const int32_t dz = NextDirection(generator);
        const Pixel source = row[k];
        if (source.alpha == 0) continue;
        const PixelProjection projection =
            ProjectPixel(scan.in, scan.scale, scan.frame, k, j, dx, dy, dz, scan.values.scatter0,
                         scan.table0, scan.values.scatterB, scan.tableB);
        if (!projection.visible) continue;
        if (PlanStreak(scan.in, projection.segment, target, source,
                                      planned[count].plan)) {
            planned[count].front = projection.front;
            ++count;
        }
    }
    return count;
}

// Every input pixel's streak, row by row, through the front and the back merge of the mode.
template <class Pixel, class Choice>
int32_t DrawLayer(const LayerScan& scan, Choice) {
    HostInData& in = scan.in;
    const PixelWorld& input = scan.input;
    const StreakTarget target = MakeStreakTarget(scan.output);
    const typename Choice::Front front{};
    const typename Choice::Back back{};
    DirectionGenerator generator{kDirectionSeed};
    PlannedStreak<Pixel> planned[kPlannedRun];
    for (int32_t j = 0; j < input.height; ++j) {
        const Pixel* row = PixelAt<const Pixel>(input, 0, j);
        for (int32_t first = 0; first < input.width; first += kPlannedRun) {
            const int32_t end = first + std::min(kPlannedRun, input.width - first);
            const int32_t count = PlanRun(scan, target, row, j, first, end, generator, planned);
            for (int32_t i = 0; i < count; ++i) {
                const PlannedStreak<Pixel>& streak = planned[i];
                if (Choice::kSameForBoth || streak.front) {
                    WalkPlan(streak.plan, target, AllRows{}, front);
                } else {
                    WalkPlan(streak.plan, target, AllRows{}, back);
                }
            }
        }
        const int32_t stop = in.utils->progress(in.effectRef, j, input.height);
        if (stop != HostErrNone) return stop;
    }
    return HostErrNone;
}

template <class Pixel>
int32_t RenderAtDepth(HostInData& in, ParamDefinition** params, PixelWorld& output) {
    PixelWorld& input = params[ParamInput]->u.layer;

    const PixelScale scale = MakePixelScale(in);
    const LayerFrame frame = MakeLayerFrame(scale, input.width, input.height);
    const std::optional<SampleTimes> times = MakeSampleTimes(in);
    if (!times) return HostErrGeneric;

    const int32_t mode = ReadTransferMode(&in, times->t0);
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
    const LayerScan scan{in, input, output, scale, frame, values, table0, tableB};
    return WithTransferOps<Pixel>(mode, [&scan](auto choice) {
        return WithLaneSet(ActiveLaneSet(), [&scan, choice](auto lanes) {
            return DrawLayer<Pixel>(scan, WithLanes(choice, lanes));
        });
    });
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

int32_t RenderFrame(HostInData* in, ParamDefinition** params, PixelWorld* output) {
    if (!HasRenderRecords(in, params, output)) return HostErrGeneric;
    if (IsDeep(*output)) return RenderAtDepth<Pixel16>(*in, params, *output);
    return RenderAtDepth<Pixel8>(*in, params, *output);
}

}  // namespace fendrolith
