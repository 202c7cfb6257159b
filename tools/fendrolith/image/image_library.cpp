#include "tools/fendrolith/image/image_library.h"

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "tools/fendrolith/parse/text.h"
#include "tools/fendrolith/parse/tool_error.h"

namespace fendrolith::cli {
namespace {

thread_local std::string tLibraryMessage;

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

}  // namespace

void KeepImageWorkOnCallingThreads() {
    // The library starts a pool of one thread per core before it can be told to use none, and
    // a pool that cannot start them all ends the process. Under a limit on processes or
    // address space the same threads are tried first, where a failure is ours to report.
    const unsigned cores = std::max(std::thread::hardware_concurrency(), 1u);
    const std::string reason = ThreadsCannotStart(cores);
    if (!reason.empty()) {
        throw ToolError("cannot start the " + std::to_string(cores) + " threads the image library needs (" +
                        reason + "); the limit on processes (ulimit -u) or address space (ulimit -v) is too low");
    }
    OIIO::attribute("threads", 1);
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
