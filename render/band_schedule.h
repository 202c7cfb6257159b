// The order a render on several threads works in: windows of the scan are planned into a ring
// of a few slots and their bands drawn as soon as they may be. Band b of window w waits only for
// window w's plans and for band b of the windows before w that touch it, so every output pixel
// still sees its merges in the order of the scan, and no thread waits for the slowest band of a
// window before it can go on.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "render/line_aligned.h"
#include "render/worker_pool.h"

namespace fendrolith {

/// One thing for a thread to do next.
struct BandTask {
    enum Kind : uint8_t { kFinished, kWait, kPlan, kDraw };
    Kind kind = kFinished;
    int32_t window = 0;
    int32_t index = 0;  // the planning task, or the band
};

/// What a window of the ring keeps while it is drawn; reused from window to window.
struct RingSlot {
    LineVector<int32_t> order;  // its bands, the most work first
    LineVector<int64_t> load;   // per band from firstBand: the samples to merge
    LineVector<int32_t> after;  // per band from firstBand: the window drawn there before, or -1
    LineVector<uint8_t> taken;  // per place in order
};

/// The bookkeeping of the ring, reused from render to render.
struct RingStorage {
    static constexpr int32_t kSlots = 3;
    RingSlot slots[kSlots];
    LineVector<int32_t> lastWindow;  // per band: the last window published there, or -1
    LineVector<int32_t> drawnUpTo;   // per band: 1 + the last window drawn there
    LineVector<int32_t> drawer;      // per band: the thread that drew it last, or -1

    /// Room for `bands` bands; may allocate.
    void Prepare(int32_t bands);
};

/// Hands out the tasks of one render. Every decision is taken under a short lock; the tasks run
/// outside it, and what a task wrote is seen by the tasks handed out after it finished.
class BandSchedule {
public:
    static constexpr int32_t kSlots = RingStorage::kSlots;

    /// `pool`, when given, is the pool the threads come from: no window is begun after the first
    /// once the render's threads could do better elsewhere (WindsDown).
    BandSchedule(RingStorage& storage, int32_t windowCount, int32_t planTasks, int32_t bands,
                 const WorkerPool* pool = nullptr);

    /// The next task for thread `thread` (its slot in the pool): a draw of the oldest window
    /// that has one ready, else a plan of the next window whose slot is free; kWait when
    /// neither is ready yet, kFinished when every window begun is drawn or the render was
    /// stopped. Of a window's ready bands it takes one it drew last itself, whose rows are still
    /// in its cache, before one nobody drew yet, and that before one another thread drew last.
    BandTask Claim(int32_t thread = 0);
    /// A thread comes to work on the schedule, or leaves it for good.
    void Join();
    void Leave();
    /// A plan task has finished; true when it was its window's last: the caller then fills the
    /// slot's order and load (Slot) and publishes the window.
    bool FinishPlan(int32_t window);
    /// The window's bands [firstBand, firstBand + count) are ready to be drawn, in the slot's
    /// order; `failed` stops the render (a run could not be stored).
    void Publish(int32_t window, int32_t firstBand, int32_t count, bool failed);
    void FinishDraw(int32_t window, int32_t band);
    /// No task is handed out after this.
    void Stop();

    RingSlot& Slot(int32_t window) { return storage_.slots[window % kSlots]; }
    /// Windows 0 ... n - 1 are drawn whole; once Claim said kFinished, they are all that is
    /// drawn of the render.
    int32_t DrawnWindows() const { return drawn_.load(std::memory_order_acquire); }
    bool Failed() const;
    /// Changes whenever a task finishes or the render stops: a thread told to wait looks again
    /// once it changed.
    uint64_t Version() const { return version_.load(std::memory_order_acquire); }

private:
    struct Window {
        int32_t window = -1;  // the window in the slot
        int32_t plansLeft = 0;
        bool planned = false;   // every plan finished and the order filled
        bool published = false;
        int32_t firstBand = 0;
        int32_t count = 0;
        int32_t drawsLeft = 0;  // claimed or not
        int32_t cursor = 0;     // places before it in order are taken
    };

    void Lock() const;
    void Unlock() const { lock_.clear(std::memory_order_release); }
    void Changed() { version_.fetch_add(1, std::memory_order_release); }
    void PublishReady();
    void AdvanceDrawn();
    bool ClaimDraw(int32_t window, int32_t thread, BandTask& task);
    bool WindsDown() const;

    // Each on its own cache line: threads told to wait read version_ over and over while others
    // take the lock, and the calling thread reads drawn_ between its tasks.
    RingStorage& storage_;
    alignas(kCacheLine) mutable std::atomic_flag lock_ = ATOMIC_FLAG_INIT;
    alignas(kCacheLine) std::atomic<uint64_t> version_{0};
    alignas(kCacheLine) std::atomic<int32_t> drawn_{0};
    // Guarded by the lock.
    alignas(kCacheLine) Window windows_[kSlots];
    int32_t planTasks_;
    const WorkerPool* pool_;
    int32_t limit_;  // windows that will be drawn: fewer once the render winds down or fails
    int32_t inside_ = 0;  // threads working on the schedule
    bool someoneLeft_ = false;  // no thread can join the run any more
    int32_t planWindow_ = 0;  // the next plan task handed out
    int32_t planTask_ = 0;
    int32_t published_ = 0;  // windows published, in order
    int32_t drawnWhole_ = 0;
    bool stopped_ = false;
    bool failed_ = false;
};

}  // namespace fendrolith
