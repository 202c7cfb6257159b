/*
 * Asks Linux to back big buffers with huge pages; elsewhere it does nothing. The result of madvise
 * is ignored, as it is only a hint.
 */
#include "host/large_pages.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace fendrolith::host {

void AdviseLargePages(void* data, std::size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Below a few large pages the faults saved do not pay for the call.
    constexpr std::size_t kLargeBufferBytes = std::size_t{4} << 20;
    if (data == nullptr || bytes < kLargeBufferBytes) return;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    // madvise needs a page-aligned start. Rounding inwards keeps to whole pages within the buffer:
    // with 4096-byte pages, 5000 becomes 8192.
    const std::uintptr_t first = (begin + page - 1) / page * page;
    const std::uintptr_t end = (begin + bytes) / page * page;
    if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

}  // namespace fendrolith::host
