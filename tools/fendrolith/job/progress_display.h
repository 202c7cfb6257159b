// Shows how a render is going: a redrawn status line on a terminal, one plain line per written
// frame otherwise, nothing when quiet. Safe to call from the worker threads.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fendrolith::cli {

enum class ProgressStyle { Terminal, Lines, Quiet };

class ProgressDisplay {
public:
    /// `slots`: frames that may be in flight at once, each reporting rows through its slot.
    ProgressDisplay(ProgressStyle style, size_t totalFrames, size_t slots, std::FILE* stream);
    ~ProgressDisplay();
    ProgressDisplay(const ProgressDisplay&) = delete;
    ProgressDisplay& operator=(const ProgressDisplay&) = delete;

    void RowsDone(size_t slot, int32_t rowsDone, int32_t rowsTotal);
    void FrameWritten(size_t slot, int32_t frame, const std::string& path);
    /// Ends the display: the final line on success, only a line break otherwise.
    void Finish(bool success);

private:
    struct Slot {
        std::atomic<double> fraction{0.0};
    };
    std::string StatusText() const;
    void RedrawLoop();

    ProgressStyle style_;
    size_t totalFrames_;
    std::FILE* stream_;
    std::chrono::steady_clock::time_point start_;
    std::atomic<size_t> framesDone_{0};
    std::unique_ptr<Slot[]> slots_;
    size_t slotCount_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool finished_ = false;
    std::thread redraw_;
};

/// "1:05" or "1:02:03" for a number of seconds.
std::string FormatDuration(double seconds);

}  // namespace fendrolith::cli
