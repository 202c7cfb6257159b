// One frame: the records checked, the values read, and the pass chosen that draws the layer
// (plain_pass.h on the calling thread alone, banded_pass.h on the pool).
#include "render/render_frame.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <new>
#include <optional>

#include "params/params.h"
#include "render/band_runs.h"
#include "render/banded_pass.h"
#include "render/column_tables.h"
#include "render/layer_scan.h"
#include "render/plain_pass.h"
#include "render/scatter_geometry.h"
#include "render/worker_pool.h"
#include "transfer/lane_set.h"

namespace fendrolith {
namespace {

bool FitsInt32(int64_t value) {
    return value >= std::numeric_limits<int32_t>::min() &&
           value <= std::numeric_limits<int32_t>::max();
}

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

// The threads a render draws with: the module's own, or the caller's (none: one thread).
struct WorkerChoice {
    RenderWorkers* workers;
    bool useModuleWorkers;
};

// Rows a render on its own thread draws between looks for threads that have come free.
inline constexpr int32_t kPlainRowsBetweenLooks = 16;

// The layer on the calling thread alone, or on the pool's threads while they have room: a
// render that began alone (the host rendering as many frames at once as there are threads)
// goes on in bands from the next row once threads come free, as at the end of a sequence, and
// alone again once other renders take them back.
template <class Pixel>
int32_t DrawLayer(const LayerScan& scan, int32_t mode, LaneSet lanes, RenderWorkers* workers) {
    const int32_t height = scan.input.height;
    DirectionGenerator generator{kDirectionSeed};
    if (workers == nullptr) return DrawRowsAlone<Pixel>(scan, mode, lanes, 0, height, generator);
    bool bandsFailed = false;  // out of memory for the bands: the plain pass allocates nothing
    for (int32_t row = 0; row < height;) {
        // With no thread free the plain pass costs less than cutting the frame into bands.
        if (!bandsFailed && workers->pool.HasIdleThreads()) {
            int32_t end = row;
            bool banded = false;
            try {
                ScratchCache::Lease lease(workers->scratch);
                if (lease.Held()) {
                    banded = true;
                    const int32_t stop = DrawLayerInBands<Pixel>(scan, mode, lanes, workers->pool,
                                                                 *lease, row, &end);
                    if (stop == HostErrOutOfMemory) {
                        bandsFailed = true;
                    } else if (stop != HostErrNone) {
                        return stop;
                    }
                }
            } catch (const std::bad_alloc&) {
                bandsFailed = true;
            }
            if (banded || bandsFailed) {
                row = end;
                generator = GeneratorAtPixel(int64_t{row} * scan.input.width);
                continue;
            }
        }
        const int32_t end = std::min(height, row + kPlainRowsBetweenLooks);
        const int32_t stop = DrawRowsAlone<Pixel>(scan, mode, lanes, row, end, generator);
        if (stop != HostErrNone) return stop;
        row = end;
    }
    return HostErrNone;
}

template <class Pixel>
int32_t RenderAtDepth(HostInData& in, ParamDefinition** params, PixelWorld& output,
                      const WorkerChoice& drawWith) {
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
    // The render's own thread counts against the pool's size whichever pass draws it, so
    // workers join other renders only while this one leaves room.
    RenderWorkers* workers = drawWith.useModuleWorkers ? ModuleRenderWorkers() : drawWith.workers;
    std::optional<WorkerPool::Seat> seat;
    if (workers != nullptr) seat.emplace(workers->pool);
    const int32_t cleared = in.utils->fillWorld(in.effectRef, nullptr, nullptr, &output);
    if (cleared != HostErrNone) return cleared;

    TwistTable table0;
    TwistTable tableB;
    BuildTwistTables(in, values.rightTwist0, values.leftTwist0, values.rightTwistB,
                     values.leftTwistB, table0, tableB);
    const ColumnTableLease columns(ModuleColumnTables(), scale, frame, input.width, table0,
                                   tableB);
    const LayerScan scan{in,     input,  output, scale, frame, values, table0, tableB,
                         columns.Columns()};
    return DrawLayer<Pixel>(scan, mode, ActiveLaneSet(), workers);
}

int32_t RenderFrameWith(HostInData* in, ParamDefinition** params, PixelWorld* output,
                        const WorkerChoice& drawWith) {
    if (!HasRenderRecords(in, params, output)) return HostErrGeneric;
    if (IsDeep(*output)) return RenderAtDepth<Pixel16>(*in, params, *output, drawWith);
    return RenderAtDepth<Pixel8>(*in, params, *output, drawWith);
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
    return RenderFrameWith(in, params, output, {nullptr, true});
}

int32_t RenderFrame(HostInData* in, ParamDefinition** params, PixelWorld* output,
                    RenderWorkers* workers) {
    return RenderFrameWith(in, params, output, {workers, false});
}

}  // namespace fendrolith
