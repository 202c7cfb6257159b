// The banded pass's body, built once per depth by banded_pass8.cpp and banded_pass16.cpp.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "render/band_runs.h"
#include "render/band_schedule.h"
#include "render/banded_pass.h"
#include "render/layer_scan.h"
#include "render/pixel_access.h"
#include "render/row_bands.h"
#include "render/spin.h"
#include "transfer/row_merge.h"
#include "transfer/transfer_ops.h"

namespace fendrolith {

// Bands of 32 to 128 rows: the taller, the fewer runs cut in two and the more of a band's rows
// stay in its thread's cache from window to window, as long as there are enough bands to share
// out: 4 per thread over the frame, and half as many again as threads in the windows of the
// ring (64 rows at 1080p on 3 and 4 threads and at 4K on 5 and 6, 128 at 4K on 3 and 4; 32 at
// 1080p on 6, where 64 gained nothing, and on 15 threads, where 64 was slower).
inline constexpr int32_t kShortestBandShift = 5;
inline constexpr int32_t kTallestBandShift = 7;
inline constexpr int32_t kFrameBandsPerThread = 4;
inline constexpr int32_t kWindowBandsPerThread = 1;  // window height, in bands per thread
inline constexpr int64_t kWindowPixels = 1 << 17;    // at least this much of the scan at a time
inline constexpr int64_t kMostWindowPixels = 1 << 19;  // and at most this, which bounds the scratch
inline constexpr int32_t kPlanTasksPerThread = 4;
inline constexpr int64_t kMostTaskPixels = 1 << 16;  // keeps a task's buckets short

// Input rows [first, end) of one window.
struct WindowRows {
    int32_t first;
    int32_t end;
};

// One slot of the ring: the runs of the window planned or drawn in it.
template <class Pixel>
struct BandedWindow {
    const LayerScan& scan;
    StreakTarget target;
    BandLayout layout;
    std::vector<TaskRuns<Pixel>>& tasks;
    LaneSet lanes;
    int32_t taskCount = 0;
};

// Plans pixels [begin, end) of the scan (counted from its first pixel) into `runs`.
template <class Pixel, class Lanes>
void PlanStretch(const BandedWindow<Pixel>& window, int64_t begin, int64_t end,
                 TaskRuns<Pixel>& runs, Lanes lanes) {
    const LayerScan& scan = window.scan;
    const int64_t width = scan.input.width;
    DirectionGenerator generator = GeneratorAtPixel(begin);
    PlannedStreak<Pixel> planned[kPlannedRun];
    for (int64_t at = begin; at < end;) {
        const auto j = static_cast<int32_t>(at / width);
        const auto k = static_cast<int32_t>(at % width);
        const auto rowEnd = static_cast<int32_t>(std::min<int64_t>(width, k + (end - at)));
        const Pixel* row = PixelAt<const Pixel>(scan.input, 0, j);
        for (int32_t first = k; first < rowEnd; first += kPlannedRun) {
            const int32_t stop = first + std::min(kPlannedRun, rowEnd - first);
            const int32_t count =
                PlanRun(scan, window.target, row, j, first, stop, generator, planned, lanes);
            for (int32_t i = 0; i < count; ++i) {
                const PlannedStreak<Pixel>& streak = planned[i];
                const RowSpan span = PlanRowSpan(streak.plan, window.target);
                const int32_t band = window.layout.BandOf(span.first);
                if (band == window.layout.BandOf(span.last)) {
                    runs.Add(band, streak.plan, streak.front);
                } else {
                    SplitPlanIntoBands(streak.plan, window.target, window.layout,
                                       [&](int32_t part, const StreakPlan<Pixel>& plan) {
                                           runs.Add(part, plan, streak.front);
                                       });
                }
            }
        }
        at += rowEnd - k;
    }
}

// The band's output rows, asked for all at once before its first merge: they were last written
// by whichever thread drew the band in the window before, and its scattered merges would
// otherwise wait for them one line at a time.
template <class Pixel>
void FetchRowsAhead(const StreakTarget& target, RowBand rows) {
    const int64_t rowBytes = target.width * static_cast<int64_t>(sizeof(Pixel));
    for (int32_t j = rows.first; j <= rows.last; ++j) {
        const unsigned char* row = target.data + j * target.rowBytes;
        for (int64_t at = 0; at < rowBytes; at += 64) __builtin_prefetch(row + at, 1, 2);
    }
}

// The runs of one band, planning task by planning task: so in scan order. Each run is tried
// together with the next of its chunk.
template <class Pixel, class Merges>
int32_t DrawBand(const BandedWindow<Pixel>& window, int32_t band, Merges) {
    const RowBand rows = window.layout.Rows(band);
    FetchRowsAhead<Pixel>(window.target, rows);
    for (int32_t task = 0; task < window.taskCount; ++task) {
        const TaskRuns<Pixel>& runs = window.tasks[static_cast<std::size_t>(task)];
        runs.ForEachChunk(band, [&](const PackedRun<Pixel>* chunk, int32_t count) {
            WalkPlannedStreaks<Pixel, Merges>(window.target, rows, count, [chunk](int32_t i) {
                return PlannedStreak<Pixel>{chunk[i].Plan(), chunk[i].Front()};
            });
        });
    }
    return 0;
}

// How a render cuts its output into bands and its scan into windows.
struct BandGeometry {
    BandLayout layout;
    int64_t windowRows;
};

// `rows` input rows of `width` pixels are left to draw into `outputRows` rows on `threads`.
inline BandGeometry ChooseBandGeometry(int64_t rows, int64_t width, int32_t outputRows,
                                       int32_t threads) {
    const int64_t rowsForPixels = width > 0 ? (kWindowPixels + width - 1) / width : rows;
    const int64_t mostRows = width > 0 ? std::max<int64_t>(1, kMostWindowPixels / width) : rows;
    for (int32_t shift = kTallestBandShift;; --shift) {
        const int64_t windowRows = std::min<int64_t>(
            {rows, mostRows,
             std::max<int64_t>(rowsForPixels, int64_t{kWindowBandsPerThread} * threads << shift)});
        const BandLayout layout = BandLayout::ForRows(outputRows, shift);
        // Bands a window touches: its rows' and one more, where streaks run across its edge.
        const int64_t ringBands = ((windowRows >> shift) + 1) * BandSchedule::kSlots;
        if (shift == kShortestBandShift ||
            (layout.count >= int64_t{kFrameBandsPerThread} * threads &&
             2 * ringBands >= 3 * int64_t{threads})) {
            return {layout, windowRows};
        }
    }
}

// One render's windows, its schedule, and what the calling thread keeps of its progress.
template <class Pixel, class Merges>
struct BandedRender {
    BandedWindow<Pixel>* slots;  // BandSchedule::kSlots
    BandSchedule& schedule;
    const WorkerPool& pool;
    int32_t firstRow;  // of window 0
    int32_t height;
    int32_t windowRows;
    int32_t taskCount;
    // The calling thread's alone, on a line of their own: the fields above are read by every
    // thread at every task.
    alignas(kCacheLine) int32_t reported = 0;  // windows whose rows were reported
    int32_t stop = HostErrNone;

    BandedWindow<Pixel>& Slot(int32_t window) const { return slots[window % BandSchedule::kSlots]; }
    WindowRows Rows(int32_t window) const {
        const int64_t first = firstRow + int64_t{window} * windowRows;
        return {static_cast<int32_t>(first),
                static_cast<int32_t>(std::min<int64_t>(height, first + windowRows))};
    }
    int64_t TaskStart(int32_t window, int32_t task) const {
        const WindowRows rows = Rows(window);
        const int64_t width = Slot(window).scan.input.width;
        const int64_t pixels = int64_t{rows.end - rows.first} * width;
        return int64_t{rows.first} * width + pixels * task / taskCount;
    }

    void Plan(int32_t window, int32_t task) {
        BandedWindow<Pixel>& slot = Slot(window);
        TaskRuns<Pixel>& runs = slot.tasks[static_cast<std::size_t>(task)];
        runs.Clear();
        try {
            // In the lane set's code, as the drawing: it sets the width of planning's vectors.
            WithLaneSet(slot.lanes, [&](auto laneTag) {
                PlanStretch(slot, TaskStart(window, task), TaskStart(window, task + 1), runs,
                            laneTag);
                return 0;
            });
        } catch (...) {
            runs.failed = true;  // only std::bad_alloc can come here
        }
    }

    // After a window's last plan: its bands, the most samples first, handed to the schedule.
    void Publish(int32_t window) {
        const BandedWindow<Pixel>& slot = Slot(window);
        bool failed = false;
        int32_t firstBand = slot.layout.count;
        int32_t lastBand = -1;
        for (int32_t t = 0; t < slot.taskCount; ++t) {
            const TaskRuns<Pixel>& runs = slot.tasks[static_cast<std::size_t>(t)];
            failed = failed || runs.failed;
            if (runs.firstBand > runs.lastBand) continue;
            firstBand = std::min(firstBand, runs.firstBand);
            lastBand = std::max(lastBand, runs.lastBand);
        }
        RingSlot& ring = schedule.Slot(window);
        int32_t count = 0;
        for (int32_t band = firstBand; band <= lastBand; ++band) {
            int64_t samples = 0;
            for (int32_t t = 0; t < slot.taskCount; ++t) {
                samples += slot.tasks[static_cast<std::size_t>(t)].Samples(band);
            }
            ring.load[static_cast<std::size_t>(band - firstBand)] = samples;
            if (samples > 0) ring.order[static_cast<std::size_t>(count++)] = band;
        }
        std::sort(ring.order.begin(), ring.order.begin() + count, [&](int32_t a, int32_t b) {
            const int64_t loadA = ring.load[static_cast<std::size_t>(a - firstBand)];
            const int64_t loadB = ring.load[static_cast<std::size_t>(b - firstBand)];
            return loadA != loadB ? loadA > loadB : a < b;
        });
        std::fill_n(ring.taken.begin(), count, uint8_t{0});
        schedule.Publish(window, firstBand, count, failed);
    }

    // On the calling thread: the rows of every window drawn since the last report.
    void ReportProgress(HostInData& in) {
        const int32_t drawn = schedule.DrawnWindows();
        for (; reported < drawn && stop == HostErrNone; ++reported) {
            const WindowRows rows = Rows(reported);
            for (int32_t j = rows.first; j < rows.end; ++j) {
                stop = in.utils->progress(in.effectRef, j, height);
                if (stop != HostErrNone) {
                    schedule.Stop();
                    return;
                }
            }
        }
    }
};

template <class Pixel, class Merges>
void DrawBandTask(const BandedWindow<Pixel>& window, int32_t band) {
    // In the merge code of the render's lane set, chosen inside the task: each worker's band
    // is compiled for it.
    WithLaneSet(window.lanes, [&window, band](auto laneTag) {
        return DrawBand(window, band, WithLanes(Merges{}, laneTag));
    });
}

template <class Pixel, class Merges>
void BandedShare(void* context, int32_t slot) {
    auto& render = *static_cast<BandedRender<Pixel, Merges>*>(context);
    BandSchedule& schedule = render.schedule;
    HostInData& in = render.Slot(0).scan.in;
    // A worker leaves the rest to the render's own thread once more threads work than the pool
    // holds (another render took its seat meanwhile).
    auto leaves = [&] { return slot != 0 && render.pool.Crowded(); };
    schedule.Join();
    while (!leaves()) {
        if (slot == 0) render.ReportProgress(in);
        const uint64_t seen = schedule.Version();
        const BandTask task = schedule.Claim(slot);
        if (task.kind == BandTask::kFinished) break;
        if (task.kind == BandTask::kWait) {
            for (int round = 0; schedule.Version() == seen && !leaves(); ++round) {
                WaitRound(round);
            }
        } else if (task.kind == BandTask::kPlan) {
            render.Plan(task.window, task.index);
            if (schedule.FinishPlan(task.window)) render.Publish(task.window);
        } else {
            DrawBandTask<Pixel, Merges>(render.Slot(task.window), task.index);
            schedule.FinishDraw(task.window, task.index);
        }
    }
    schedule.Leave();
    if (slot == 0) render.ReportProgress(in);
}

// DrawLayerInBands through the merges of one mode.
template <class Pixel, class Merges>
int32_t DrawInBandsWith(const LayerScan& scan, Merges, LaneSet lanes, WorkerPool& pool,
                        BandScratch& scratch, int32_t firstRow, int32_t* endRow) {
    const int32_t height = scan.input.height;
    const int64_t width = scan.input.width;
    *endRow = firstRow;
    if (height <= firstRow) return HostErrNone;
    const int32_t threads = pool.Threads();

    const int64_t rows = height - firstRow;
    const BandGeometry geometry = ChooseBandGeometry(rows, width, scan.output.height, threads);
    const int64_t windowRows = geometry.windowRows;
    const BandLayout& layout = geometry.layout;
    const int64_t windowPixels = windowRows * width;
    const int64_t taskCount = std::max<int64_t>(
        {int64_t{1}, std::min<int64_t>(int64_t{kPlanTasksPerThread} * threads, windowPixels),
         (windowPixels + kMostTaskPixels - 1) / kMostTaskPixels});

    constexpr int32_t kSlots = BandSchedule::kSlots;
    const StreakTarget target = MakeStreakTarget(scan.output);
    BandedWindow<Pixel> slots[kSlots] = {
        {scan, target, layout, scratch.template Tasks<Pixel>(0), lanes},
        {scan, target, layout, scratch.template Tasks<Pixel>(1), lanes},
        {scan, target, layout, scratch.template Tasks<Pixel>(2), lanes}};
    // Room for a split run per four pixels, so that a task seldom grows its storage.
    const auto expectedRuns = static_cast<std::size_t>(windowPixels / taskCount * 5 / 4 + 64);
    for (BandedWindow<Pixel>& slot : slots) {
        slot.taskCount = static_cast<int32_t>(taskCount);
        if (slot.tasks.size() < static_cast<std::size_t>(taskCount)) {
            slot.tasks.resize(static_cast<std::size_t>(taskCount));
        }
        for (int32_t t = 0; t < slot.taskCount; ++t) {
            slot.tasks[static_cast<std::size_t>(t)].Prepare(layout.count, expectedRuns);
        }
    }
    scratch.ring.Prepare(layout.count);

    const auto windowCount = static_cast<int32_t>((rows + windowRows - 1) / windowRows);
    BandSchedule schedule(scratch.ring, windowCount, static_cast<int32_t>(taskCount),
                          layout.count, &pool);
    BandedRender<Pixel, Merges> render{slots,    schedule, pool, firstRow, height,
                                       static_cast<int32_t>(windowRows),
                                       static_cast<int32_t>(taskCount)};
    pool.RunOnThreads(&BandedShare<Pixel, Merges>, &render);
    if (render.reported > 0) *endRow = render.Rows(render.reported - 1).end;
    if (render.stop != HostErrNone) return render.stop;
    return schedule.Failed() ? HostErrOutOfMemory : HostErrNone;
}

template <class Pixel>
int32_t DrawLayerInBands(const LayerScan& scan, int32_t mode, LaneSet lanes, WorkerPool& pool,
                         BandScratch& scratch, int32_t firstRow, int32_t* endRow) {
    return WithTransferOps<Pixel>(mode, [&](auto merges) {
        return DrawInBandsWith<Pixel>(scan, merges, lanes, pool, scratch, firstRow, endRow);
    });
}

}  // namespace fendrolith
