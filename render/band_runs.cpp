#include "render/band_runs.h"

#include <new>
#include <thread>

namespace fendrolith {

namespace {

template <class Pixel>
std::size_t TaskBytes(const std::vector<TaskRuns<Pixel>>& tasks) {
    std::size_t bytes = tasks.capacity() * sizeof(TaskRuns<Pixel>);
    for (const TaskRuns<Pixel>& task : tasks) {
        bytes += task.store.capacity() * sizeof(PackedRun<Pixel>) +
                 task.nextChunk.capacity() * sizeof(int32_t) +
                 task.buckets.capacity() * sizeof(typename TaskRuns<Pixel>::Bucket);
    }
    return bytes;
}

}  // namespace

std::size_t BandScratch::Bytes() const {
    std::size_t bytes = sizeof(BandScratch);
    for (int32_t slot = 0; slot < RingStorage::kSlots; ++slot) {
        bytes += TaskBytes(tasks8[slot]) + TaskBytes(tasks16[slot]);
        const RingSlot& ring = this->ring.slots[slot];
        bytes += ring.order.capacity() * sizeof(int32_t) + ring.load.capacity() * sizeof(int64_t) +
                 ring.after.capacity() * sizeof(int32_t) + ring.taken.capacity();
    }
    bytes += rows8.runs.capacity() * sizeof(PackedRun<Pixel8>) +
             rows16.runs.capacity() * sizeof(PackedRun<Pixel16>);
    return bytes + (ring.lastWindow.capacity() + ring.drawnUpTo.capacity()) * sizeof(int32_t);
}

void ScratchCache::Lock() {
    while (busy_.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
}

std::unique_ptr<BandScratch> ScratchCache::Take() {
    Lock();
    std::unique_ptr<BandScratch> scratch;
    bool make = false;
    if (!free_.empty()) {
        scratch = std::move(free_.back());
        free_.pop_back();
    } else if (made_ < kMostScratches) {
        ++made_;
        make = true;
    }
    Unlock();
    if (!make) return scratch;
    try {
        return std::make_unique<BandScratch>();
    } catch (...) {
        Lock();
        --made_;
        Unlock();
        throw;
    }
}

void ScratchCache::Give(std::unique_ptr<BandScratch> scratch) {
    Lock();
    try {
        free_.push_back(std::move(scratch));
    } catch (const std::bad_alloc&) {
        --made_;  // not kept: a later render makes a new one
    }
    Unlock();
}

RenderWorkers* ModuleRenderWorkers() {
    if (DefaultRenderThreads() <= 1) return nullptr;
#if defined(_WIN32)
    // Never destroyed: at process exit Windows ends the workers before the module's
    // destructors run, and an unloading module's workers have already ended (worker_pool.cpp).
    static RenderWorkers* const workers = new RenderWorkers(DefaultRenderThreads());
    return workers;
#else
    // Destroyed as the module unloads (dlclose) or the process ends: the workers are stopped
    // and waited for, so none runs on in unloaded code.
    static RenderWorkers workers(DefaultRenderThreads());
    return &workers;
#endif
}

}  // namespace fendrolith
