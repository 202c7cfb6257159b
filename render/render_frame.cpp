#include "render/render_frame.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <limits>
#include <thread>
#include <new>
#include <type_traits>

#include "params/params.h"
#include "render/band_runs.h"
#include "render/band_schedule.h"
#include "render/column_tables.h"
#include "render/pixel_access.h"
#include "render/row_bands.h"
#include "render/scatter_geometry.h"
#include "render/streak_rasteriser.h"
#include "render/streak_walk.h"
#include "render/worker_pool.h"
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

// The threads a render draws with: the module's own, or the caller's (none: one thread).
struct WorkerChoice {
    RenderWorkers* workers;
    bool useModuleWorkers;
};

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
    const ColumnTwist* columns;  // one per input column, or none: per pixel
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
            scan.columns != nullptr
                ? ProjectPixelInColumn(scan.in, scan.scale, scan.frame, scan.columns[k], j, dx,
                                       dy, dz, scan.values.scatter0, scan.values.scatterB)
                : ProjectPixel(scan.in, scan.scale, scan.frame, k, j, dx, dy, dz,
                               scan.values.scatter0, scan.table0, scan.values.scatterB,
                               scan.tableB);
        if (!projection.visible) continue;
        if (PlanStreak(scan.in, projection.segment, target, source,
                                      planned[count].plan)) {
            planned[count].front = projection.front;
            ++count;
        }
    }
    return count;
}

// Two neighbouring streaks walked side by side where their footprints are apart, each through
// its own merge; false when they must be walked one after the other.
template <class Choice, class Streak, class Rows, class Front, class Back>
bool WalkTwoPlans(const Streak& first, const Streak& second, const StreakTarget& target,
                  const Rows& rows, const Front& front, const Back& back) {
    auto together = [&](const auto& firstMerge, const auto& secondMerge) {
        return WalkPlansTogether(first.plan, second.plan, target, rows, firstMerge, secondMerge);
    };
    if (Choice::kSameForBoth) return together(front, front);
    if (first.front) return second.front ? together(front, front) : together(front, back);
    return second.front ? together(back, front) : together(back, back);
}

// Every input pixel's streak of rows [firstRow, endRow), row by row, through the front and the
// back merge of the mode; `generator` stands at the first row's first pixel and is left past
// the last row.
template <class Pixel, class Choice>
int32_t DrawRows(const LayerScan& scan, Choice, int32_t firstRow, int32_t endRow,
                 DirectionGenerator& generator) {
    HostInData& in = scan.in;
    const PixelWorld& input = scan.input;
    const StreakTarget target = MakeStreakTarget(scan.output);
    const typename Choice::Front front{};
    const typename Choice::Back back{};
    PlannedStreak<Pixel> planned[kPlannedRun];
    for (int32_t j = firstRow; j < endRow; ++j) {
        const Pixel* row = PixelAt<const Pixel>(input, 0, j);
        for (int32_t first = 0; first < input.width; first += kPlannedRun) {
            const int32_t end = first + std::min(kPlannedRun, input.width - first);
            const int32_t count = PlanRun(scan, target, row, j, first, end, generator, planned);
            for (int32_t i = 0; i < count; ++i) {
                const PlannedStreak<Pixel>& streak = planned[i];
                if (i + 1 < count && WalkTwoPlans<Choice>(streak, planned[i + 1], target,
                                                          AllRows{}, front, back)) {
                    ++i;
                } else if (Choice::kSameForBoth || streak.front) {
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

// A render on several threads works through the scan in windows of input rows, a ring of a few
// at a time. A window's pixels are planned in stretches of the scan, each stretch by one task:
// its generator is advanced to the stretch's first pixel, and every streak is stored as one run
// per band of output rows it touches. Once the window is planned its bands are drawn, each by
// one task that walks its runs stretch by stretch, so in scan order, merging only into its own
// rows, and only after the windows before it have drawn that band (BandSchedule). Progress is
// reported on the calling thread once a window and all before it are drawn.
// Bands of 8 rows: at 4K, bands of 4 or 16 rows drew slower (more cut runs, fewer tasks).
inline constexpr int32_t kBandShift = 3;
inline constexpr int32_t kWindowBandsPerThread = 1;  // window height, in bands per thread
inline constexpr int64_t kWindowPixels = 1 << 17;    // at least this much of the scan at a time
inline constexpr int64_t kMostWindowPixels = 1 << 19;  // and at most this, which bounds the scratch
inline constexpr int32_t kPlanTasksPerThread = 4;
inline constexpr int64_t kMostTaskPixels = 1 << 16;  // keeps a task's buckets short


// Hands the scratch back to the cache however the render ends.
class ScratchLease {
public:
    explicit ScratchLease(ScratchCache& cache) : cache_(cache), scratch_(cache.Take()) {}
    ~ScratchLease() {
        if (scratch_ != nullptr) cache_.Give(std::move(scratch_));
    }
    bool Held() const { return scratch_ != nullptr; }
    ScratchLease(const ScratchLease&) = delete;
    ScratchLease& operator=(const ScratchLease&) = delete;
    BandScratch& operator*() const { return *scratch_; }

private:
    ScratchCache& cache_;
    std::unique_ptr<BandScratch> scratch_;
};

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
template <class Pixel>
void PlanStretch(const BandedWindow<Pixel>& window, int64_t begin, int64_t end,
                 TaskRuns<Pixel>& runs) {
    const LayerScan& scan = window.scan;
    const int64_t width = scan.input.width;
    DirectionGenerator generator =
        AdvancedBy(DirectionGenerator{kDirectionSeed}, 3u * static_cast<uint64_t>(begin));
    PlannedStreak<Pixel> planned[kPlannedRun];
    for (int64_t at = begin; at < end;) {
        const auto j = static_cast<int32_t>(at / width);
        const auto k = static_cast<int32_t>(at % width);
        const auto rowEnd = static_cast<int32_t>(std::min<int64_t>(width, k + (end - at)));
        const Pixel* row = PixelAt<const Pixel>(scan.input, 0, j);
        for (int32_t first = k; first < rowEnd; first += kPlannedRun) {
            const int32_t stop = first + std::min(kPlannedRun, rowEnd - first);
            const int32_t count =
                PlanRun(scan, window.target, row, j, first, stop, generator, planned);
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

// The runs of one band, planning task by planning task: so in scan order. Each run is tried
// together with the next, across the chunks a band's runs are stored in.
template <class Pixel, class Merges>
int32_t DrawBand(const BandedWindow<Pixel>& window, int32_t band, Merges) {
    const RowBand rows = window.layout.Rows(band);
    const typename Merges::Front front{};
    const typename Merges::Back back{};
    auto walkAlone = [&](const PlannedStreak<Pixel>& streak) {
        if (Merges::kSameForBoth || streak.front) {
            WalkPlan(streak.plan, window.target, rows, front);
        } else {
            WalkPlan(streak.plan, window.target, rows, back);
        }
    };
    for (int32_t task = 0; task < window.taskCount; ++task) {
        const TaskRuns<Pixel>& runs = window.tasks[static_cast<std::size_t>(task)];
        PlannedStreak<Pixel> waiting{};
        bool isWaiting = false;
        runs.ForEachChunk(band, [&](const PackedRun<Pixel>* chunk, int32_t count) {
            for (int32_t i = 0; i < count; ++i) {
                const PlannedStreak<Pixel> streak{chunk[i].Plan(), chunk[i].Front()};
                if (!isWaiting) {
                    waiting = streak;
                    isWaiting = true;
                } else if (WalkTwoPlans<Merges>(waiting, streak, window.target, rows, front,
                                                back)) {
                    isWaiting = false;
                } else {
                    walkAlone(waiting);
                    waiting = streak;
                }
            }
        });
        if (isWaiting) walkAlone(waiting);
    }
    return 0;
}

// One render's windows, its schedule, and what the calling thread keeps of its progress.
template <class Pixel, class Choice>
struct BandedRender {
    BandedWindow<Pixel>* slots;  // BandSchedule::kSlots
    BandSchedule& schedule;
    const WorkerPool& pool;
    int32_t firstRow;  // of window 0
    int32_t height;
    int32_t windowRows;
    int32_t taskCount;
    // The calling thread's alone.
    int32_t reported = 0;  // windows whose rows were reported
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
            PlanStretch(slot, TaskStart(window, task), TaskStart(window, task + 1), runs);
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

template <class Pixel, class Choice>
void DrawBandTask(const BandedWindow<Pixel>& window, int32_t band) {
    // In the merge code of the render's lane set, chosen inside the task: each worker's band
    // is compiled for it.
    WithLaneSet(window.lanes, [&window, band](auto laneTag) {
        return DrawBand(window, band, WithLanes(Choice{}, laneTag));
    });
}

// Rounds a thread told to wait spins before it gives its processor away between looks.
inline constexpr int kWaitSpins = 2000;

inline void WaitRound(int round) {
    if (round < kWaitSpins) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    } else {
        std::this_thread::yield();
    }
}

template <class Pixel, class Choice>
void BandedShare(void* context, int32_t slot) {
    auto& render = *static_cast<BandedRender<Pixel, Choice>*>(context);
    BandSchedule& schedule = render.schedule;
    HostInData& in = render.Slot(0).scan.in;
    // A worker leaves the rest to the render's own thread once more threads work than the pool
    // holds (another render took its seat meanwhile).
    auto leaves = [&] { return slot != 0 && render.pool.Crowded(); };
    schedule.Join();
    while (!leaves()) {
        if (slot == 0) render.ReportProgress(in);
        const uint64_t seen = schedule.Version();
        const BandTask task = schedule.Claim();
        if (task.kind == BandTask::kFinished) break;
        if (task.kind == BandTask::kWait) {
            for (int round = 0; schedule.Version() == seen && !leaves(); ++round) {
                WaitRound(round);
            }
        } else if (task.kind == BandTask::kPlan) {
            render.Plan(task.window, task.index);
            if (schedule.FinishPlan(task.window)) render.Publish(task.window);
        } else {
            DrawBandTask<Pixel, Choice>(render.Slot(task.window), task.index);
            schedule.FinishDraw(task.window, task.index);
        }
    }
    schedule.Leave();
    if (slot == 0) render.ReportProgress(in);
}

// Rows [firstRow, *endRow) of the scan in windows, drawn by the pool's threads into `scratch`:
// up to the last row, or to the end of a window after which the pool had no room for another
// thread (other renders took the seats), where the plain pass goes on for less. *endRow is
// kept at the end of the rows drawn and reported, also when this returns HostErrOutOfMemory
// (a window's runs could not be stored) or throws std::bad_alloc (the scratch could not grow).
template <class Pixel, class Choice>
int32_t DrawLayerInBands(const LayerScan& scan, Choice, LaneSet lanes, WorkerPool& pool,
                         BandScratch& scratch, int32_t firstRow, int32_t* endRow) {
    const int32_t height = scan.input.height;
    const int64_t width = scan.input.width;
    *endRow = firstRow;
    if (height <= firstRow) return HostErrNone;
    const int32_t threads = pool.Threads();

    constexpr int32_t bandShift = kBandShift;
    const int64_t rows = height - firstRow;
    const int64_t rowsForPixels = width > 0 ? (kWindowPixels + width - 1) / width : rows;
    const int64_t mostRows = width > 0 ? std::max<int64_t>(1, kMostWindowPixels / width) : rows;
    const int64_t windowRows = std::min<int64_t>(
        {rows, mostRows,
         std::max<int64_t>(rowsForPixels,
                           int64_t{kWindowBandsPerThread} * threads << bandShift)});
    const int64_t windowPixels = windowRows * width;
    const int64_t taskCount = std::max<int64_t>(
        {int64_t{1}, std::min<int64_t>(int64_t{kPlanTasksPerThread} * threads, windowPixels),
         (windowPixels + kMostTaskPixels - 1) / kMostTaskPixels});
    const BandLayout layout = BandLayout::ForRows(scan.output.height, bandShift);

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
    BandedRender<Pixel, Choice> render{slots,    schedule, pool, firstRow, height,
                                       static_cast<int32_t>(windowRows),
                                       static_cast<int32_t>(taskCount)};
    pool.RunOnThreads(&BandedShare<Pixel, Choice>, &render);
    if (render.reported > 0) *endRow = render.Rows(render.reported - 1).end;
    if (render.stop != HostErrNone) return render.stop;
    return schedule.Failed() ? HostErrOutOfMemory : HostErrNone;
}

// A render on few threads: workers plan rows of the scan ahead into a ring, and the render's
// own thread draws them in scan order, as the plain pass does, reporting each row once drawn.
// With two threads this costs less than cutting the frame into bands: planning and drawing
// take about as long as each other, and nothing is cut or sorted. A row nobody has taken when
// the drawing thread comes to it, it plans itself, so the pass needs no worker to finish.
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

    void PlanRow(int32_t j) {
        const int64_t width = scan.input.width;
        DirectionGenerator generator = AdvancedBy(
            DirectionGenerator{kDirectionSeed}, 3u * static_cast<uint64_t>(int64_t{j} * width));
        const Pixel* row = PixelAt<const Pixel>(scan.input, 0, j);
        PackedRun<Pixel>* out = rows.RunsOf(j);
        PlannedStreak<Pixel> planned[kPlannedRun];
        int32_t count = 0;
        for (int32_t first = 0; first < scan.input.width; first += kPlannedRun) {
            const int32_t end = first + std::min(kPlannedRun, scan.input.width - first);
            const int32_t made = PlanRun(scan, target, row, j, first, end, generator, planned);
            for (int32_t i = 0; i < made; ++i) {
                out[count++] = PackedRun<Pixel>::Pack(planned[i].plan, planned[i].front);
            }
        }
        typename PlannedRows<Pixel>::Slot& slot = rows.SlotOf(j);
        slot.count = count;
        slot.row.store(j, std::memory_order_release);
    }
    // Plans row j when it is the next to be planned; false when another thread took it.
    bool TryPlan(int32_t j) {
        int32_t expected = j;
        if (!nextToPlan.compare_exchange_strong(expected, j + 1, std::memory_order_acq_rel)) {
            return false;
        }
        PlanRow(j);
        return true;
    }
};

// A worker's share: rows ahead of the drawing, as far as the ring has room.
template <class Pixel>
void PlanRowsAhead(PlannedAheadRender<Pixel>& render) {
    constexpr int32_t kSlots = PlannedRows<Pixel>::kSlots;
    for (int round = 0;;) {
        if (render.stopped.load(std::memory_order_acquire) || render.pool.Crowded()) return;
        const int32_t j = render.nextToPlan.load(std::memory_order_relaxed);
        if (j >= render.endRow) return;
        if (j >= render.drawnUpTo.load(std::memory_order_acquire) + kSlots) {
            WaitRound(round++);
        } else if (render.TryPlan(j)) {
            round = 0;
        }
    }
}

// The calling thread's share: every row in order, each once its runs are planned.
template <class Pixel, class Merges>
void DrawRowsPlannedAhead(PlannedAheadRender<Pixel>& render, int32_t firstRow, Merges) {
    constexpr int32_t kSlots = PlannedRows<Pixel>::kSlots;
    HostInData& in = render.scan.in;
    const StreakTarget& target = render.target;
    const typename Merges::Front front{};
    const typename Merges::Back back{};
    for (int32_t j = firstRow; j < render.endRow; ++j) {
        const typename PlannedRows<Pixel>::Slot& slot = render.rows.SlotOf(j);
        for (int round = 0; slot.row.load(std::memory_order_acquire) != j;) {
            if (render.TryPlan(j)) break;  // no worker has come to it
            // While a worker plans row j, planning takes longer than drawing: the next row
            // nobody has taken is planned here meanwhile.
            const int32_t ahead = render.nextToPlan.load(std::memory_order_relaxed);
            if (ahead < render.endRow && ahead < j + kSlots && render.TryPlan(ahead)) continue;
            WaitRound(round++);
        }
        const PackedRun<Pixel>* runs = render.rows.RunsOf(j);
        for (int32_t i = 0; i < slot.count; ++i) {
            const PlannedStreak<Pixel> streak{runs[i].Plan(), runs[i].Front()};
            if (i + 1 < slot.count) {
                const PlannedStreak<Pixel> next{runs[i + 1].Plan(), runs[i + 1].Front()};
                if (WalkTwoPlans<Merges>(streak, next, target, AllRows{}, front, back)) {
                    ++i;
                    continue;
                }
            }
            if (Merges::kSameForBoth || streak.front) {
                WalkPlan(streak.plan, target, AllRows{}, front);
            } else {
                WalkPlan(streak.plan, target, AllRows{}, back);
            }
        }
        render.drawnUpTo.store(j + 1, std::memory_order_release);
        render.stop = in.utils->progress(in.effectRef, j, render.scan.input.height);
        if (render.stop != HostErrNone) {
            render.stopped.store(true, std::memory_order_release);
            return;
        }
    }
}

template <class Pixel, class Choice>
struct PlannedAheadShare {
    PlannedAheadRender<Pixel>& render;
    LaneSet lanes;
    int32_t firstRow;

    static void Run(void* context, int32_t slot) {
        auto& share = *static_cast<PlannedAheadShare*>(context);
        if (slot != 0) {
            PlanRowsAhead(share.render);
            return;
        }
        WithLaneSet(share.lanes, [&share](auto laneTag) {
            DrawRowsPlannedAhead(share.render, share.firstRow, WithLanes(Choice{}, laneTag));
            return 0;
        });
    }
};

// Rows [firstRow, height) drawn on the calling thread while the pool's workers plan ahead;
// may throw std::bad_alloc (the ring could not grow), before any row is drawn.
template <class Pixel, class Choice>
int32_t DrawLayerPlannedAhead(const LayerScan& scan, Choice, LaneSet lanes, WorkerPool& pool,
                              BandScratch& scratch, int32_t firstRow) {
    PlannedRows<Pixel>& rows = scratch.template Rows<Pixel>();
    rows.Prepare(scan.input.width);
    PlannedAheadRender<Pixel> render{scan,     MakeStreakTarget(scan.output), rows, pool,
                                     scan.input.height, {firstRow},          {firstRow}};
    PlannedAheadShare<Pixel, Choice> share{render, lanes, firstRow};
    pool.RunOnThreads(&PlannedAheadShare<Pixel, Choice>::Run, &share);
    return render.stop;
}

// The pools on which planning ahead of one drawing thread beats drawing in bands.
inline constexpr int32_t kMostThreadsPlanningAhead = 2;

// Rows a render on its own thread draws between looks for threads that have come free.
inline constexpr int32_t kPlainRowsBetweenLooks = 16;

// The layer on the calling thread alone, or on the pool's threads while they have room: a
// render that began alone (the host rendering as many frames at once as there are threads)
// goes on in bands from the next row once threads come free, as at the end of a sequence, and
// alone again once other renders take them back.
template <class Pixel, class Choice>
int32_t DrawLayer(const LayerScan& scan, Choice choice, LaneSet lanes, RenderWorkers* workers) {
    const int32_t height = scan.input.height;
    const int64_t width = scan.input.width;
    DirectionGenerator generator{kDirectionSeed};
    auto drawAlone = [&](int32_t firstRow, int32_t endRow) {
        return WithLaneSet(lanes, [&](auto laneTag) {
            return DrawRows<Pixel>(scan, WithLanes(choice, laneTag), firstRow, endRow, generator);
        });
    };
    if (workers == nullptr) return drawAlone(0, height);
    bool bandsFailed = false;  // out of memory for the bands: the plain pass allocates nothing
    for (int32_t row = 0; row < height;) {
        // With no thread free the plain pass costs less than cutting the frame into bands.
        if (!bandsFailed && workers->pool.HasIdleThreads()) {
            int32_t end = row;
            bool banded = false;
            try {
                ScratchLease lease(workers->scratch);
                if (lease.Held() && workers->pool.Threads() <= kMostThreadsPlanningAhead) {
                    // Draws every row left, with or without the worker.
                    return DrawLayerPlannedAhead<Pixel>(scan, choice, lanes, workers->pool,
                                                        *lease, row);
                }
                if (lease.Held()) {
                    banded = true;
                    const int32_t stop = DrawLayerInBands<Pixel>(scan, choice, lanes,
                                                                 workers->pool, *lease, row, &end);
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
                generator = AdvancedBy(DirectionGenerator{kDirectionSeed},
                                       3u * static_cast<uint64_t>(int64_t{row} * width));
                continue;
            }
        }
        const int32_t end = std::min(height, row + kPlainRowsBetweenLooks);
        const int32_t stop = drawAlone(row, end);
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
    const LaneSet lanes = ActiveLaneSet();
    return WithTransferOps<Pixel>(mode, [&scan, lanes, workers](auto choice) {
        return DrawLayer<Pixel>(scan, choice, lanes, workers);
    });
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
