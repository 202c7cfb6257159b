/*
 * Keeps the message with the lowest index, whatever order threads report in; on a tie the first
 * stays.
 */
#include "tools/fendrolith/job/failure_log.h"

#include <utility>

namespace fendrolith::cli {

void FailureLog::Record(size_t index, std::string message) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!failed_.load() || index < index_) {
        index_ = index;
        message_ = std::move(message);
    }
    failed_.store(true);
}

}  // namespace fendrolith::cli
