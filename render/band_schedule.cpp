/*
 * Gives planning and drawing tasks to threads from one state kept under a spin lock. Claim hands
 * out a window's plan tasks and FinishPlan counts them back; Publish then marks the window
 * planned, and PublishReady opens it to ClaimDraw in scan order. FinishDraw counts the bands back,
 * and AdvanceDrawn moves drawnWhole_ on, which frees the slot for a later window. Lowering limit_
 * ends the render early but, unless Stop is called, the windows below it are still finished.
 */
#include "render/band_schedule.h"

#include <algorithm>

#include "render/spin.h"

namespace fendrolith {

void RingStorage::Prepare(int32_t bands) {
    const auto size = static_cast<std::size_t>(std::max(bands, 1));
    if (lastWindow.size() < size) {
        lastWindow.resize(size);
        drawnUpTo.resize(size);
        drawer.resize(size);
        for (RingSlot& slot : slots) {
            slot.order.resize(size);
            slot.load.resize(size);
            slot.after.resize(size);
            slot.taken.resize(size);
        }
    }
}

BandSchedule::BandSchedule(RingStorage& storage, int32_t windowCount, int32_t planTasks,
                           int32_t bands, const WorkerPool* pool)
    : storage_(storage),
      planTasks_(planTasks),
      pool_(pool),
      limit_(windowCount) {
    // Only the first `bands` entries are reset, so Prepare must have made room for that many; 0 in
    // drawnUpTo means no window was drawn there yet.
    std::fill_n(storage_.lastWindow.begin(), bands, -1);
    std::fill_n(storage_.drawnUpTo.begin(), bands, 0);
    std::fill_n(storage_.drawer.begin(), bands, -1);
}

void BandSchedule::Lock() const {
    // The inner loop only reads, so waiting threads do not keep pulling the cache line from each
    // other.
    while (lock_.test_and_set(std::memory_order_acquire)) {
        while (lock_.test(std::memory_order_relaxed)) Relax();
    }
}

BandTask BandSchedule::Claim(int32_t thread) {
    Lock();
    BandTask task{BandTask::kWait, 0, 0};
    // Tested only between windows, when planTask_ is 0, so that winding down never drops a window
    // with some of its plans handed out.
    if (!stopped_ && planTask_ == 0 && planWindow_ > 0 && planWindow_ < limit_ && WindsDown()) {
        limit_ = planWindow_;
    }
    if (stopped_ || drawnWhole_ >= limit_) {
        task.kind = BandTask::kFinished;
    } else {
        bool found = false;
        for (int32_t w = drawnWhole_; w < published_ && !found; ++w) found = ClaimDraw(w, thread, task);
        // A window's slot is free once the window kSlots before it is drawn.
        if (!found && planWindow_ < limit_ && planWindow_ < drawnWhole_ + kSlots) {
            // With drawnWhole_ at 2, windows 2, 3 and 4 may hold the slots; window 5 needs slot 2,
            // still window 2's, and waits.
            Window& slot = windows_[planWindow_ % kSlots];
            if (planTask_ == 0) {
                slot = Window{};
                slot.window = planWindow_;
                slot.plansLeft = planTasks_;
            }
            task = {BandTask::kPlan, planWindow_, planTask_};
            if (++planTask_ == planTasks_) {
                ++planWindow_;
                planTask_ = 0;
            }
        }
    }
    Unlock();
    return task;
}

// Whether to begin no more windows: no thread can join any more (one has left), or the render
// works alone and the pool has no room for another, where the plain pass costs less.
bool BandSchedule::WindsDown() const {
    if (pool_ == nullptr) return false;
    return someoneLeft_ || (inside_ <= 1 && !pool_->HasIdleThreads());
}

void BandSchedule::Join() {
    Lock();
    ++inside_;
    Unlock();
}

void BandSchedule::Leave() {
    Lock();
    --inside_;
    someoneLeft_ = true;
    Unlock();
}

bool BandSchedule::ClaimDraw(int32_t window, int32_t thread, BandTask& task) {
    Window& win = windows_[window % kSlots];
    RingSlot& slot = storage_.slots[window % kSlots];
    // The place taken: the first ready band the thread drew last, else the first nobody drew,
    // else the first ready; the order puts the most work first within each.
    int32_t fresh = -1;
    int32_t other = -1;
    int32_t chosen = -1;
    for (int32_t i = win.cursor; i < win.count && chosen < 0; ++i) {
        const auto place = static_cast<std::size_t>(i);
        if (slot.taken[place] != 0) continue;
        const int32_t band = slot.order[place];
        const int32_t before = slot.after[static_cast<std::size_t>(band - win.firstBand)];
        // With `before` at 2 the band waits until drawnUpTo reaches 3, when window 2 has been
        // drawn there.
        if (before >= 0 && storage_.drawnUpTo[static_cast<std::size_t>(band)] <= before) continue;
        const int32_t drawer = storage_.drawer[static_cast<std::size_t>(band)];
        if (drawer == thread) {
            chosen = i;
        } else if (drawer < 0) {
            if (fresh < 0) fresh = i;
        } else if (other < 0) {
            other = i;
        }
    }
    if (chosen < 0) chosen = fresh >= 0 ? fresh : other;
    if (chosen < 0) return false;
    slot.taken[static_cast<std::size_t>(chosen)] = 1;
    // Places may be taken out of order: if 1 goes while 0 is not ready, the cursor stays at 0,
    // then passes to 2 once 0 is taken.
    while (win.cursor < win.count && slot.taken[static_cast<std::size_t>(win.cursor)] != 0) {
        ++win.cursor;
    }
    const int32_t band = slot.order[static_cast<std::size_t>(chosen)];
    storage_.drawer[static_cast<std::size_t>(band)] = thread;
    task = {BandTask::kDraw, window, band};
    return true;
}

bool BandSchedule::FinishPlan(int32_t window) {
    Lock();
    // Counting under the lock gives true to exactly one thread, which also sees the runs the other
    // tasks wrote.
    const bool last = --windows_[window % kSlots].plansLeft == 0;
    Unlock();
    return last;
}

void BandSchedule::Publish(int32_t window, int32_t firstBand, int32_t count, bool failed) {
    Lock();
    Window& win = windows_[window % kSlots];
    win.firstBand = firstBand;
    win.count = count;
    win.drawsLeft = count;
    win.cursor = 0;
    win.planned = true;
    if (failed) {
        // The windows before it are drawn to their end; none from it on.
        failed_ = true;
        // PublishReady stops at limit_, so the failed window is never drawn; the minimum keeps the
        // earlier one if two fail.
        limit_ = std::min(limit_, window);
    }
    PublishReady();
    // A window without bands gets no FinishDraw, so it is counted as drawn here.
    AdvanceDrawn();
    Changed();
    Unlock();
}

// Windows are published in order, so that each band learns which window drew it last.
void BandSchedule::PublishReady() {
    while (published_ < limit_) {
        Window& win = windows_[published_ % kSlots];
        if (win.window != published_ || !win.planned) return;
        RingSlot& slot = storage_.slots[published_ % kSlots];
        for (int32_t i = 0; i < win.count; ++i) {
            const int32_t band = slot.order[static_cast<std::size_t>(i)];
            int32_t& last = storage_.lastWindow[static_cast<std::size_t>(band)];
            // A band touched by windows 0 and 2 but not 1 gets -1 for window 0 and 0 for window 2,
            // which then does not wait for window 1 there.
            slot.after[static_cast<std::size_t>(band - win.firstBand)] = last;
            last = published_;
        }
        win.published = true;
        ++published_;
    }
}

void BandSchedule::AdvanceDrawn() {
    // If window 1 is done before window 0, the count stays at 0, then goes straight to 2.
    while (drawnWhole_ < published_ && windows_[drawnWhole_ % kSlots].drawsLeft == 0) {
        ++drawnWhole_;
    }
    drawn_.store(drawnWhole_, std::memory_order_release);
}

void BandSchedule::FinishDraw(int32_t window, int32_t band) {
    Lock();
    storage_.drawnUpTo[static_cast<std::size_t>(band)] = window + 1;
    --windows_[window % kSlots].drawsLeft;
    AdvanceDrawn();
    Changed();
    Unlock();
}

void BandSchedule::Stop() {
    Lock();
    // Tasks already handed out run to their end; threads told to wait see the version change and
    // get kFinished from their next Claim.
    stopped_ = true;
    Changed();
    Unlock();
}

bool BandSchedule::Failed() const {
    Lock();
    const bool failed = failed_;
    Unlock();
    return failed;
}

}  // namespace fendrolith
