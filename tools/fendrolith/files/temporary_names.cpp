#include "tools/fendrolith/files/temporary_names.h"

#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstring>

namespace fendrolith::cli {
namespace {

// One file per rendering thread (at most 1024) and the movie; the names live in the entries
// themselves, so a handler never reads memory that another thread may free.
constexpr int kEntries = 1100;

enum State : int { kFree, kFilling, kEntered };

struct Entry {
    std::atomic<int> state{kFree};
    char path[PATH_MAX];
};
static_assert(std::atomic<int>::is_always_lock_free);

Entry gEntries[kEntries];

}  // namespace

int EnterTemporaryName(const char* path) noexcept {
    const size_t length = std::strlen(path);
    if (length >= PATH_MAX) return -1;
    for (int i = 0; i < kEntries; ++i) {
        int expected = kFree;
        if (!gEntries[i].state.compare_exchange_strong(expected, kFilling, std::memory_order_acquire)) {
            continue;
        }
        std::memcpy(gEntries[i].path, path, length + 1);
        gEntries[i].state.store(kEntered, std::memory_order_release);
        return i;
    }
    return -1;
}

void DropTemporaryName(int entry) noexcept {
    if (entry < 0 || entry >= kEntries) return;
    gEntries[entry].state.store(kFree, std::memory_order_release);
}

void RemoveTemporaryFiles() noexcept {
    for (Entry& entry : gEntries) {
        if (entry.state.load(std::memory_order_acquire) == kEntered) ::unlink(entry.path);
    }
}

}  // namespace fendrolith::cli
