// The planned-ahead pass's body, built once per depth by planned_ahead_pass8.cpp and
// planned_ahead_pass16.cpp.
#pragma once

#include <algorithm>
#include <atomic>

#include "render/band_runs.h"
#include "render/layer_scan.h"
#include "render/pixel_access.h"
#include "render/planned_ahead_pass.h"
#include "render/spin.h"
#include "transfer/row_merge.h"
#include "transfer/transfer_ops.h"

namespace fendrolith {

// One render's ring and the rows it has planned and drawn.
template <class Pixel>
struct PlannedAheadRender {
    const LayerScan& scan;
    StreakTarget target;
    PlannedRows<Pixel>& rows;
    const WorkerPool& pool;
    int32_t endRow;
    std::atomic<int32_t> nextToPlan;
    std::atomic<int32_t> drawnUpTo;  // rows before it are drawn
    std::atomic<bool> stopped{false};
    int32_t stop = HostErrNone;  // the calling thread's alone

    template <class Lanes>
    void PlanRow(int32_t j, Lanes lanes) {
        DirectionGenerator generator = GeneratorAtPixel(int64_t{j} * scan.input.width);
        const Pixel* row = PixelAt<const Pixel>(scan.input, 0, j);
        PackedRun<Pixel>* out = rows.RunsOf(j);
        PlannedStreak<Pixel> planned[kPlannedRun];
        int32_t count = 0;
        for (int32_t first = 0; first < scan.input.width; first += kPlannedRun) {
            const int32_t end = first + std::min(kPlannedRun, scan.input.width - first);
            const int32_t made = PlanRun(scan, target, row, j, first, end, generator, planned, lanes);
            for (int32_t i = 0; i < made; ++i) {
                out[count++] = PackedRun<Pixel>::Pack(planned[i].plan, planned[i].front);
            }
        }
        typename PlannedRows<Pixel>::Slot& slot = rows.SlotOf(j);
        slot.count = count;
        slot.row.store(j, std::memory_order_release);
    }
    // Plans row j when it is the next to be planned; false when another thread took it.
    template <class Lanes>
    bool TryPlan(int32_t j, Lanes lanes) {
        int32_t expected = j;
        if (!nextToPlan.compare_exchange_strong(expected, j + 1, std::memory_order_acq_rel)) {
            return false;
        }
        PlanRow(j, lanes);
        return true;
    }
};

// A worker's share: rows ahead of the drawing, as far as the ring has room.
template <class Pixel, class Lanes>
void PlanRowsAhead(PlannedAheadRender<Pixel>& render, Lanes lanes) {
    constexpr int32_t kSlots = PlannedRows<Pixel>::kSlots;
    for (int round = 0;;) {
        if (render.stopped.load(std::memory_order_acquire) || render.pool.Crowded()) return;
        const int32_t j = render.nextToPlan.load(std::memory_order_relaxed);
        if (j >= render.endRow) return;
        if (j >= render.drawnUpTo.load(std::memory_order_acquire) + kSlots) {
            WaitRound(round++);
        } else if (render.TryPlan(j, lanes)) {
            round = 0;
        }
    }
}

// The calling thread's share: every row in order, each once its runs are planned.
template <class Pixel, class Merges, class Lanes>
void DrawRowsPlannedAhead(PlannedAheadRender<Pixel>& render, int32_t firstRow, Merges,
                          Lanes lanes) {
    constexpr int32_t kSlots = PlannedRows<Pixel>::kSlots;
    HostInData& in = render.scan.in;
    const StreakTarget& target = render.target;
    for (int32_t j = firstRow; j < render.endRow; ++j) {
        const typename PlannedRows<Pixel>::Slot& slot = render.rows.SlotOf(j);
        for (int round = 0; slot.row.load(std::memory_order_acquire) != j;) {
            if (render.TryPlan(j, lanes)) break;  // no worker has come to it
            // While a worker plans row j, planning takes longer than drawing: the next row
            // nobody has taken is planned here meanwhile.
            const int32_t ahead = render.nextToPlan.load(std::memory_order_relaxed);
            if (ahead < render.endRow && ahead < j + kSlots && render.TryPlan(ahead, lanes)) continue;
            WaitRound(round++);
        }
        const PackedRun<Pixel>* runs = render.rows.RunsOf(j);
        WalkPlannedStreaks<Pixel, Merges>(target, AllRows{}, slot.count, [runs](int32_t i) {
            return PlannedStreak<Pixel>{runs[i].Plan(), runs[i].Front()};
        });
        render.drawnUpTo.store(j + 1, std::memory_order_release);
        render.stop = in.utils->progress(in.effectRef, j, render.scan.input.height);
        if (render.stop != HostErrNone) {
            render.stopped.store(true, std::memory_order_release);
            return;
        }
    }
}

template <class Pixel, class Merges>
struct PlannedAheadShare {
    PlannedAheadRender<Pixel>& render;
    LaneSet lanes;
    int32_t firstRow;

    static void Run(void* context, int32_t slot) {
        auto& share = *static_cast<PlannedAheadShare*>(context);
        if (slot != 0) {
            // In the lane set's code too: it sets the width of planning's vectors.
            WithLaneSet(share.lanes, [&share](auto laneTag) {
                PlanRowsAhead(share.render, laneTag);
                return 0;
            });
            return;
        }
        WithLaneSet(share.lanes, [&share](auto laneTag) {
            DrawRowsPlannedAhead(share.render, share.firstRow, WithLanes(Merges{}, laneTag),
                                 laneTag);
            return 0;
        });
    }
};

// DrawLayerPlannedAhead through the merges of one mode.
template <class Pixel, class Merges>
int32_t DrawPlannedAheadWith(const LayerScan& scan, Merges, LaneSet lanes, WorkerPool& pool,
                             BandScratch& scratch, int32_t firstRow) {
    PlannedRows<Pixel>& rows = scratch.template Rows<Pixel>();
    rows.Prepare(scan.input.width);
    PlannedAheadRender<Pixel> render{scan,     MakeStreakTarget(scan.output), rows, pool,
                                     scan.input.height, {firstRow},          {firstRow}};
    PlannedAheadShare<Pixel, Merges> share{render, lanes, firstRow};
    pool.RunOnThreads(&PlannedAheadShare<Pixel, Merges>::Run, &share);
    return render.stop;
}

template <class Pixel>
int32_t DrawLayerPlannedAhead(const LayerScan& scan, int32_t mode, LaneSet lanes,
                              WorkerPool& pool, BandScratch& scratch, int32_t firstRow) {
    return WithTransferOps<Pixel>(mode, [&](auto merges) {
        return DrawPlannedAheadWith<Pixel>(scan, merges, lanes, pool, scratch, firstRow);
    });
}

}  // namespace fendrolith
