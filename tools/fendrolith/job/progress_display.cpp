/*
 * Workers report through RowsDone and FrameWritten, and StatusText turns their figures into one
 * line of text. Row progress travels through one atomic per slot, so a row report never waits for
 * a lock, while finished frames are counted under mutex_. In Terminal style a thread of its own
 * redraws the line; in Lines style FrameWritten prints it instead. Finish stops and joins that
 * thread before it writes the closing line, and the destructor does the same for a run that ends
 * without Finish.
 */
#include "tools/fendrolith/job/progress_display.h"

#include <cmath>

namespace fendrolith::cli {

// Rounds to whole seconds before splitting, so 59.5 gives "1:00" and not "0:60"; 3723 gives
// "1:02:03". Negative input counts as zero.
std::string FormatDuration(double seconds) {
    const long total = std::lround(std::max(seconds, 0.0));
    char text[32];
    if (total >= 3600) {
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
    } else {
        std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    }
    return text;
}

ProgressDisplay::ProgressDisplay(ProgressStyle style, size_t totalFrames, size_t slots,
                                 std::FILE* stream)
    : style_(style),
      totalFrames_(totalFrames),
      stream_(stream),
      start_(std::chrono::steady_clock::now()),
      slots_(new Slot[slots]),
      slotCount_(slots) {
    // Started in the body, once every member the thread reads is initialised.
    if (style_ == ProgressStyle::Terminal) redraw_ = std::thread([this] { RedrawLoop(); });
}

ProgressDisplay::~ProgressDisplay() {
    {
        // Set under the lock so the redraw thread cannot miss it between testing finished_ and
        // going to sleep.
        std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
    }
    wake_.notify_all();
    if (redraw_.joinable()) redraw_.join();
}

void ProgressDisplay::RowsDone(size_t slot, int32_t rowsDone, int32_t rowsTotal) {
    if (style_ != ProgressStyle::Terminal || slot >= slotCount_ || rowsTotal <= 0) return;
    // The module reports the index of the row just finished.
    slots_[slot].fraction.store(static_cast<double>(rowsDone + 1) / rowsTotal, std::memory_order_relaxed);
}

// Takes no lock itself: both callers already hold mutex_, which is not recursive.
std::string ProgressDisplay::StatusText() const {
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const size_t done = framesDone_.load();
    double partial = static_cast<double>(done);
    // Adds the parts of frames in flight: 3 frames done and slots at 0.5 and 0.25 make 3.75, or
    // 37.5% of 10.
    for (size_t i = 0; i < slotCount_; ++i) partial += slots_[i].fraction.load(std::memory_order_relaxed);
    partial = std::min(partial, static_cast<double>(totalFrames_));
    const double fps = elapsed > 0.0 ? static_cast<double>(done) / elapsed : 0.0;
    char text[160];
    std::snprintf(text, sizeof text, "%zu/%zu frames  %.1f%%  %.2f fps", done, totalFrames_,
                  100.0 * partial / static_cast<double>(totalFrames_), fps);
    std::string status = text;
    if (partial > 0.0 && done < totalFrames_) {
        // Assumes the pace so far holds: 2.5 of 10 frames in 30 s leaves 30 * 7.5 / 2.5 = 90 s,
        // shown as "1:30 left".
        const double left = elapsed * (static_cast<double>(totalFrames_) - partial) / partial;
        status += "  " + FormatDuration(left) + " left";
    }
    return status;
}

void ProgressDisplay::RedrawLoop() {
    // Drawn once before the first check: a run that ends before this thread is first scheduled
    // still shows its status line once.
    std::unique_lock<std::mutex> lock(mutex_);
    do {
        std::fprintf(stream_, "\r\033[Krendering: %s", StatusText().c_str());
        std::fflush(stream_);
        // Releases the lock while it waits, so frames can be counted between redraws.
        wake_.wait_for(lock, std::chrono::milliseconds(200), [this] { return finished_; });
    } while (!finished_);
}

void ProgressDisplay::FrameWritten(size_t slot, int32_t frame, const std::string& path) {
    // Counted under the lock, so the counts in the lines rise one by one.
    std::lock_guard<std::mutex> lock(mutex_);
    // Cleared together with the count, or a redraw would see the frame twice, as a full slot and
    // as a finished frame.
    if (slot < slotCount_) slots_[slot].fraction.store(0.0, std::memory_order_relaxed);
    framesDone_.fetch_add(1);
    if (style_ != ProgressStyle::Lines) return;
    std::fprintf(stream_, "frame %d written to %s  (%s)\n", frame, path.c_str(), StatusText().c_str());
    std::fflush(stream_);
}

void ProgressDisplay::Finish(bool success) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
    }
    wake_.notify_all();
    if (redraw_.joinable()) redraw_.join();
    if (style_ == ProgressStyle::Quiet) return;
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    if (style_ == ProgressStyle::Terminal) std::fprintf(stream_, "\r\033[K");
    if (success) {
        const size_t done = framesDone_.load();
        std::fprintf(stream_, "rendered %zu frame%s in %.1f s (%.2f fps)\n", done, done == 1 ? "" : "s",
                     elapsed, elapsed > 0.0 ? static_cast<double>(done) / elapsed : 0.0);
    }
    std::fflush(stream_);
}

}  // namespace fendrolith::cli
