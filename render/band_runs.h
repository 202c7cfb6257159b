// What the threads of one render hand each other: the planned streaks of a stretch of the scan,
// kept per planning task with their order by output band, and the scratch holding them, reused
// from render to render so that a steady run of renders allocates nothing.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "api/host_api.h"
#include "render/streak_walk.h"
#include "render/worker_pool.h"

namespace fendrolith {

/// One thread's share of a step of a render on several threads: a run of draw tasks and of
/// plan tasks, claimed through `next` (render_frame.cpp).
struct alignas(64) StepZone {
    std::atomic<int32_t> next{0};
    int32_t firstBand = 0;  // draw tasks: bands [firstBand, endBand) of the window drawn
    int32_t endBand = 0;
    int32_t firstTask = 0;  // plan tasks: stretches [firstTask, endTask) of the window planned
    int32_t endTask = 0;
    int32_t Count() const { return endBand - firstBand + endTask - firstTask; }
};

template <class Pixel>
struct BandRun {
    StreakPlan<Pixel> plan;
    int32_t band;
    bool front;
};

/// The runs one planning task made, in scan order, and their indices sorted by band (stably, so
/// each band's runs stay in scan order): a band's thread reads its runs front to back.
template <class Pixel>
struct alignas(64) TaskRuns {  // one cache line apart: the tasks write their own at once
    std::vector<BandRun<Pixel>> runs;  // in scan order
    std::vector<int32_t> order;        // indices into runs, by band
    std::vector<int32_t> begin;        // per band: its runs are order[begin, end)
    std::vector<int32_t> end;
    int32_t firstBand = 0;  // bands holding runs; none when firstBand > lastBand
    int32_t lastBand = -1;
    bool failed = false;  // a run could not be stored (out of memory)

    /// Ready for a stretch of the scan drawn into `bands` bands; may allocate.
    void Prepare(int32_t bands, std::size_t expectedRuns) {
        if (begin.size() < static_cast<std::size_t>(bands)) {
            begin.assign(static_cast<std::size_t>(bands), 0);
            end.assign(static_cast<std::size_t>(bands), 0);
            firstBand = 0;
            lastBand = -1;
        }
        if (runs.capacity() < expectedRuns) runs.reserve(expectedRuns);
        if (order.capacity() < expectedRuns) order.reserve(expectedRuns);
        Clear();
    }
    /// Empties the task; allocates nothing.
    void Clear() {
        for (int32_t band = firstBand; band <= lastBand; ++band) {
            end[static_cast<std::size_t>(band)] = 0;  // the run count per band while planning
        }
        runs.clear();
        firstBand = 0;
        lastBand = -1;
        failed = false;
    }
    /// Appends a run; may throw std::bad_alloc.
    void Add(int32_t band, const StreakPlan<Pixel>& plan, bool front) {
        runs.push_back({plan, band, front});
        ++end[static_cast<std::size_t>(band)];
        if (lastBand < firstBand) {
            firstBand = band;
            lastBand = band;
        } else {
            firstBand = std::min(firstBand, band);
            lastBand = std::max(lastBand, band);
        }
    }
    /// The run at place `at` of the band order.
    const BandRun<Pixel>& Sorted(int32_t at) const {
        return runs[static_cast<std::size_t>(order[static_cast<std::size_t>(at)])];
    }
    /// Sorts the runs by band; may throw std::bad_alloc.
    void SortByBand() {
        int32_t at = 0;
        for (int32_t band = firstBand; band <= lastBand; ++band) {
            const auto b = static_cast<std::size_t>(band);
            begin[b] = at;
            at += end[b];
            end[b] = begin[b];  // now the band's next free place
        }
        order.resize(runs.size());
        const auto count = static_cast<int32_t>(runs.size());
        for (int32_t i = 0; i < count; ++i) {
            const auto band = static_cast<std::size_t>(runs[static_cast<std::size_t>(i)].band);
            order[static_cast<std::size_t>(end[band]++)] = i;
        }
    }
};

/// The scratch of one render on several threads: two windows' tasks (one being drawn while
/// the next is planned); only the render's depth grows.
struct BandScratch {
    std::vector<TaskRuns<Pixel8>> tasks8[2];
    std::vector<TaskRuns<Pixel16>> tasks16[2];
    std::unique_ptr<StepZone[]> zones;
    int32_t zoneCount = 0;

    /// Room for `count` zones; may allocate.
    StepZone* Zones(int32_t count) {
        if (zoneCount < count) {
            zones = std::make_unique<StepZone[]>(static_cast<std::size_t>(count));
            zoneCount = count;
        }
        return zones.get();
    }

    template <class Pixel>
    std::vector<TaskRuns<Pixel>>& Tasks(int window) {
        if constexpr (sizeof(Pixel) == sizeof(Pixel8)) {
            return tasks8[window];
        } else {
            return tasks16[window];
        }
    }
};

/// Scratch for every render running at once, each handed back for the next.
class ScratchCache {
public:
    /// At most this many scratches exist: renders beyond them at once take the plain pass, so
    /// a host rendering many frames at once does not hold a scratch per frame.
    static constexpr int32_t kMostScratches = 2;

    /// A scratch of its own for one render: a free one, or a new one (which may throw); null
    /// when kMostScratches are in use.
    std::unique_ptr<BandScratch> Take();
    /// Keeps the scratch for the next render; allocates nothing while fewer renders ran at
    /// once than before.
    void Give(std::unique_ptr<BandScratch> scratch);

private:
    void Lock();
    void Unlock() { busy_.clear(std::memory_order_release); }

    std::atomic_flag busy_ = ATOMIC_FLAG_INIT;  // held for a few instructions only
    std::vector<std::unique_ptr<BandScratch>> free_;
    int32_t made_ = 0;
};

/// The pool and the scratch a module's renders share.
struct RenderWorkers {
    explicit RenderWorkers(int32_t threads) : pool(threads) {}
    WorkerPool pool;
    ScratchCache scratch;
};

/// The module's own workers, started at the first call, sized by DefaultRenderThreads; none
/// (null) when that is one thread. Stopped when the module unloads.
RenderWorkers* ModuleRenderWorkers();

}  // namespace fendrolith
