#include "tools/fendrolith/image/image_library.h"

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "tools/fendrolith/parse/text.h"

namespace fendrolith::cli {
namespace {

thread_local std::string tLibraryMessage;

// Rows per call for each thread the library works on.
constexpr int32_t kRowsPerThreadCall = 64;
std::atomic<int32_t> gLibraryThreads{1};

// `threads` working at once in the library: its own pool, and OpenEXR's, where -1 means none
// (0 there would mean one per core) and the calling thread counts besides the pool's.
void SetImageLibraryThreads(int threads) {
    gLibraryThreads.store(threads, std::memory_order_relaxed);
    // Where threads cannot start (a process or address-space limit) the library throws with
    // the setting already made; the work then runs on the threads it has.
    try {
        OIIO::attribute("threads", threads);
        OIIO::attribute("exr_threads", threads > 1 ? threads - 1 : -1);
    } catch (const std::system_error&) {
    }
}

}  // namespace

void KeepImageWorkOnCallingThreads() {
    // The library builds its pool at the first setting, sized from this variable or else to
    // every core, and only then shrinks it: without it a run would start and end a thread per
    // core before its first frame.
    ::setenv("OPENIMAGEIO_THREADS", "1", 1);
    SetImageLibraryThreads(1);
}

void ShareImageWork(unsigned frameThreads, unsigned threads) {
    const unsigned library = frameThreads <= 1 ? std::min(std::max(threads, 1u), 1024u) : 1u;
    SetImageLibraryThreads(static_cast<int>(library));
}

int32_t RowsPerImageCall() {
    return kRowsPerThreadCall * gLibraryThreads.load(std::memory_order_relaxed);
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
