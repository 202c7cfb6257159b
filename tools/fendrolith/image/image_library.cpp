#include "tools/fendrolith/image/image_library.h"

#include <OpenImageIO/imageio.h>

#include <system_error>
#include <utility>

#include "tools/fendrolith/parse/text.h"

namespace fendrolith::cli {
namespace {

thread_local std::string tLibraryMessage;

}  // namespace

void KeepImageWorkOnCallingThreads() {
    // The library starts its pool of one thread per core before it shrinks it; where threads
    // cannot start (a process or address-space limit) that throws, and the setting it was to
    // change is already made, so the work stays on the calling threads all the same.
    try {
        OIIO::attribute("threads", 1);
    } catch (const std::system_error&) {
    }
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
