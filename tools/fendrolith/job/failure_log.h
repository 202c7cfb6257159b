// The failure a multi-threaded run reports: the first by frame order wins, so the message does
// not depend on the thread count or on which worker got there first.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>

namespace fendrolith::cli {

class FailureLog {
public:
    /// Records the failure of the frame at `index` in the run's order. Safe from any thread.
    void Record(size_t index, std::string message);
    /// True once anything was recorded; cheap enough to ask in every progress call.
    bool failed() const { return failed_.load(); }
    /// The message of the earliest failed frame; read only after the workers are joined.
    const std::string& message() const { return message_; }

private:
    std::mutex mutex_;
    std::atomic<bool> failed_{false};
    size_t index_ = 0;
    std::string message_;
};

}  // namespace fendrolith::cli
