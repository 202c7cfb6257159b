#include "tools/fendrolith/image/image_library.h"

#include <OpenImageIO/imageio.h>
#include <OpenImageIO/parallel.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "tools/fendrolith/parse/text.h"

namespace fendrolith::cli {
namespace {

thread_local std::string tLibraryMessage;

// Rows per call for each thread the library works on.
constexpr int32_t kRowsPerThreadCall = 64;
// What the library's own whole-image write hands its writer in one call.
constexpr std::size_t kBytesPerWideCall = std::size_t{64} << 20;
// Fewer rows than this in a part cost more to share out than to convert.
constexpr int64_t kMinRowsPerPart = 8;
std::atomic<int32_t> gLibraryThreads{1};

// A first allocation on a thread gives it an allocator arena of its own, which takes address
// space as the library's workers will; the arenas are kept for the threads after these.
void TouchAllocator() {
    void* volatile block = std::malloc(64);
    std::free(block);
}

// Starts `count` threads that all live (and allocate) at once, then ends them; the reason when
// one cannot start.
std::string ThreadsCannotStart(unsigned count) {
    std::vector<std::thread> threads;
    threads.reserve(count);
    std::string reason;
    {
        std::mutex mutex;
        std::unique_lock<std::mutex> hold(mutex);
        for (unsigned i = 0; i < count && reason.empty(); ++i) {
            try {
                threads.emplace_back([&mutex] {
                    TouchAllocator();
                    std::lock_guard<std::mutex> wait(mutex);
                });
            } catch (const std::system_error& error) {
                reason = error.code().message();
            }
        }
    }
    for (std::thread& thread : threads) thread.join();
    return reason;
}

// `threads` working at once in the library: its own pool, and OpenEXR's, where -1 means none
// (0 there would mean one per core) and the calling thread counts besides the pool's.
void SetImageLibraryThreads(int threads) {
    gLibraryThreads.store(threads, std::memory_order_relaxed);
    OIIO::attribute("threads", threads);
    OIIO::attribute("exr_threads", threads > 1 ? threads - 1 : -1);
}

}  // namespace

void KeepImageWorkOnCallingThreads() {
    // The library builds its pool at the first setting, sized from this variable or else to
    // every core, and only then shrinks it: without the variable it would start a thread per
    // core first, and a pool that cannot start them all ends the process.
    ::setenv("OPENIMAGEIO_THREADS", "1", 1);
    SetImageLibraryThreads(1);
}

void ShareImageWork(unsigned frameThreads, unsigned threads) {
    const unsigned library = frameThreads <= 1 ? std::min(std::max(threads, 1u), 1024u) : 1u;
    // The pool grows by library - 1 threads, and one that cannot start them all ends the
    // process: under a limit on processes or address space they are tried first, and where
    // they cannot start the work stays on the calling thread.
    if (library > 1 && !ThreadsCannotStart(library - 1).empty()) return;
    SetImageLibraryThreads(static_cast<int>(library));
}

int32_t RowsPerImageCall() {
    return kRowsPerThreadCall * gLibraryThreads.load(std::memory_order_relaxed);
}

int32_t RowsPerImageCall(std::size_t rowBytes) {
    if (gLibraryThreads.load(std::memory_order_relaxed) <= 1 || rowBytes == 0) return RowsPerImageCall();
    const std::size_t rows = std::max<std::size_t>(kBytesPerWideCall / rowBytes, 1);
    const std::size_t strips = (rows + kRowsPerThreadCall - 1) / kRowsPerThreadCall;
    constexpr std::size_t kMostStrips = std::numeric_limits<int32_t>::max() / kRowsPerThreadCall;
    return static_cast<int32_t>(std::min(strips, kMostStrips)) * kRowsPerThreadCall;
}

void ForRowsOnLibraryThreads(int32_t rows, const std::function<void(int32_t first, int32_t end)>& convert) {
    const int32_t threads = gLibraryThreads.load(std::memory_order_relaxed);
    if (threads <= 1 || rows <= kMinRowsPerPart) {
        if (rows > 0) convert(0, rows);
        return;
    }
    // Two parts a thread, so that a thread held up elsewhere leaves less to wait for.
    const int64_t part = std::max<int64_t>((int64_t{rows} + 2 * threads - 1) / (2 * threads), kMinRowsPerPart);
    OIIO::parallel_for_chunked(0, rows, part, [&convert](int64_t first, int64_t end) {
        convert(static_cast<int32_t>(first), static_cast<int32_t>(end));
    });
}

void NoteImageLibraryMessage(const char* text) { tLibraryMessage = text != nullptr ? text : ""; }

void ClearImageLibraryMessage() { tLibraryMessage.clear(); }

std::string ImageFailureReason(std::string oiioMessage) {
    std::string reason = FirstLine(std::move(oiioMessage));
    const std::string library = tLibraryMessage.empty() ? std::string() : FirstLine(tLibraryMessage);
    tLibraryMessage.clear();
    if (library.empty() || reason.find(library) != std::string::npos) return reason;
    if (reason == "unknown error") return library;
    if (library.find(reason) != std::string::npos) {
        // libpng names the chunk it was reading ("IDAT: ..."), or writes "[00][00]..." when it
        // had none yet; only a real name adds something.
        return library[0] == '[' ? reason : library;
    }
    return reason + ": " + library;
}

}  // namespace fendrolith::cli
