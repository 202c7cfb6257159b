// What the threads of one render hand each other: the planned streaks of a stretch of the scan,
// kept per planning task in one bucket per output band, and the scratch holding them, reused
// from render to render so that a steady run of renders allocates nothing.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "api/host_api.h"
#include "render/band_schedule.h"
#include "render/lease_cache.h"
#include "render/line_aligned.h"
#include "render/streak_walk.h"
#include "render/worker_pool.h"

namespace fendrolith {

/// A planned run as its band stores it: the plan, with the merge it takes in the top bit of its
/// step count. A plan has fewer steps than its source has alpha (PlanStreak), so the bit is
/// never the count's own.
template <class Pixel>
struct PackedRun {
    static constexpr uint32_t kFrontBit = 1u << 31;
    StreakPlan<Pixel> plan;

    static PackedRun Pack(const StreakPlan<Pixel>& plan, bool front) {
        PackedRun run{plan};
        run.plan.stepCount = static_cast<int32_t>(static_cast<uint32_t>(plan.stepCount) |
                                                  (front ? kFrontBit : 0u));
        return run;
    }
    bool Front() const { return (static_cast<uint32_t>(plan.stepCount) & kFrontBit) != 0; }
    StreakPlan<Pixel> Plan() const {
        StreakPlan<Pixel> unpacked = plan;
        unpacked.stepCount =
            static_cast<int32_t>(static_cast<uint32_t>(plan.stepCount) & ~kFrontBit);
        return unpacked;
    }
};

/// The runs one planning task made, written straight into one bucket per output band, each a
/// chain of chunks in scan order: a band's thread reads its runs front to back, a chunk at a
/// time, with nothing in between that belongs to other bands.
template <class Pixel>
struct alignas(64) TaskRuns {  // one cache line apart: the tasks write their own at once
    static constexpr int32_t kChunkRuns = 64;  // a walk pairs runs only within a chunk
    struct Bucket {
        int32_t head = -1;  // first chunk, or none
        int32_t tail = -1;  // last chunk, filled up to `fill` runs
        int32_t fill = 0;
        int64_t samples = 0;  // of its runs, for the largest band to be drawn first
    };
    // Each on lines of its own: the task writes them while other tasks write theirs and the
    // bands of earlier windows are drawn from other tasks' runs.
    LineVector<PackedRun<Pixel>> store;  // chunks of kChunkRuns runs
    LineVector<int32_t> nextChunk;       // per chunk: the next of its band, or -1
    LineVector<Bucket> buckets;          // per band
    int32_t chunksUsed = 0;
    int32_t firstBand = 0;  // bands holding runs; none when firstBand > lastBand
    int32_t lastBand = -1;
    bool failed = false;  // a run could not be stored (out of memory)

    /// Ready for a stretch of the scan drawn into `bands` bands; may allocate.
    void Prepare(int32_t bands, std::size_t expectedRuns) {
        if (buckets.size() < static_cast<std::size_t>(bands)) {
            buckets.assign(static_cast<std::size_t>(bands), Bucket{});
            firstBand = 0;
            lastBand = -1;
        }
        const std::size_t chunks = expectedRuns / kChunkRuns + 512 / kChunkRuns;
        if (nextChunk.size() < chunks) Grow(chunks);
        Clear();
    }
    /// Empties the task; allocates nothing.
    void Clear() {
        for (int32_t band = firstBand; band <= lastBand; ++band) {
            buckets[static_cast<std::size_t>(band)] = Bucket{};
        }
        chunksUsed = 0;
        firstBand = 0;
        lastBand = -1;
        failed = false;
    }
    /// Appends a run to its band; may throw std::bad_alloc. Inline while the band's last chunk
    /// has room, as it has for all but one run in kChunkRuns.
    void Add(int32_t band, const StreakPlan<Pixel>& plan, bool front) {
        Bucket& bucket = buckets[static_cast<std::size_t>(band)];
        if (bucket.head < 0 || bucket.fill == kChunkRuns) [[unlikely]] {
            OpenChunk(band, bucket);
        }
        bucket.samples += int64_t{plan.stepCount} + 1;
        store[static_cast<std::size_t>(bucket.tail) * kChunkRuns +
              static_cast<std::size_t>(bucket.fill++)] = PackedRun<Pixel>::Pack(plan, front);
    }
    /// The samples of the band's runs.
    int64_t Samples(int32_t band) const {
        if (band < firstBand || band > lastBand) return 0;
        return buckets[static_cast<std::size_t>(band)].samples;
    }
    /// Calls `visit(runs, count)` for each chunk of the band's runs, in scan order.
    template <class Visit>
    void ForEachChunk(int32_t band, const Visit& visit) const {
        if (band < firstBand || band > lastBand) return;
        const Bucket& bucket = buckets[static_cast<std::size_t>(band)];
        for (int32_t chunk = bucket.head; chunk >= 0;) {
            const int32_t next = nextChunk[static_cast<std::size_t>(chunk)];
            // The next chunk lies elsewhere in the store, where the processor would not look
            // ahead: asked for while this one is drawn.
            if (next >= 0) Prefetch(&store[static_cast<std::size_t>(next) * kChunkRuns]);
            visit(&store[static_cast<std::size_t>(chunk) * kChunkRuns],
                  chunk == bucket.tail ? bucket.fill : kChunkRuns);
            chunk = next;
        }
    }

private:
    // A first or a further chunk for the band's bucket.
    [[gnu::noinline]] void OpenChunk(int32_t band, Bucket& bucket) {
        if (bucket.head < 0) {
            bucket.head = bucket.tail = NewChunk();
            if (lastBand < firstBand) {
                firstBand = band;
                lastBand = band;
            } else {
                firstBand = std::min(firstBand, band);
                lastBand = std::max(lastBand, band);
            }
        } else {
            const int32_t chunk = NewChunk();
            nextChunk[static_cast<std::size_t>(bucket.tail)] = chunk;
            bucket.tail = chunk;
        }
        bucket.fill = 0;
        // The chunk was last read by the thread that drew a window kSlots before: its lines
        // are asked for all at once, for writing, rather than one store miss at a time.
        Prefetch<true>(&store[static_cast<std::size_t>(bucket.tail) * kChunkRuns]);
    }
    // Every line of a chunk asked for at once, for reading or for writing.
    template <bool kForWriting = false>
    static void Prefetch(const PackedRun<Pixel>* chunk) {
        const auto* bytes = reinterpret_cast<const char*>(chunk);
        for (std::size_t at = 0; at < sizeof(PackedRun<Pixel>) * kChunkRuns; at += 64) {
            if constexpr (kForWriting) {
                __builtin_prefetch(bytes + at, 1, 3);
            } else {
                __builtin_prefetch(bytes + at);
            }
        }
    }
    int32_t NewChunk() {
        if (static_cast<std::size_t>(chunksUsed) == nextChunk.size()) Grow(nextChunk.size() * 2);
        nextChunk[static_cast<std::size_t>(chunksUsed)] = -1;
        return chunksUsed++;
    }
    void Grow(std::size_t chunks) {
        store.resize(chunks * kChunkRuns);
        nextChunk.resize(chunks, -1);
    }
};

/// The scratch of one render on several threads: the tasks of each window of the ring and the
/// ring's bookkeeping; only the render's depth grows.
struct BandScratch {
    std::vector<TaskRuns<Pixel8>> tasks8[RingStorage::kSlots];
    std::vector<TaskRuns<Pixel16>> tasks16[RingStorage::kSlots];
    RingStorage ring;
    template <class Pixel>
    std::vector<TaskRuns<Pixel>>& Tasks(int32_t slot) {
        if constexpr (sizeof(Pixel) == sizeof(Pixel8)) {
            return tasks8[slot];
        } else {
            return tasks16[slot];
        }
    }
};

/// Scratch for every render running at once, each handed back for the next. At most two
/// exist: renders beyond them at once take the plain pass, so a host rendering many frames at
/// once does not hold a scratch per frame.
using ScratchCache = LeaseCache<BandScratch, 2>;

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
