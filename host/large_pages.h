// Large buffers in large pages: a 4K frame is 33 MB, and filling it the first time costs a page
// fault per 4 KiB page (about 30 ms of one thread here), against a few milliseconds in 2 MiB
// pages. A hint only: where the system has no large pages the buffer is as it was.
#pragma once

#include <cstddef>

namespace fendrolith::host {

/// Asks for large pages behind the whole pages of [data, data + bytes) when the buffer is large
/// enough to gain from them. Call before the buffer is first touched. Does nothing elsewhere
/// than Linux, and nothing when the system refuses.
void AdviseLargePages(void* data, std::size_t bytes) noexcept;

}  // namespace fendrolith::host
