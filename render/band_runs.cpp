#include "render/band_runs.h"

#include <new>
#include <thread>

namespace fendrolith {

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
