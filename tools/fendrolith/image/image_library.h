// What the tool asks of the image library as a whole: where its work runs, and the words it
// gives for a failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace fendrolith::cli {

/// Keeps the image library's own work (decoding, compressing) on the calling thread. The tool
/// renders frames on workers of its own; a second pool under them would oversubscribe the cores.
/// Called before anything else of the library, while the process runs no other thread.
void KeepImageWorkOnCallingThreads();

/// Sizes the image library's own work for a run of `frameThreads` frame threads out of
/// `threads` in all. With one frame thread a frame is read, rendered and written one step after
/// another, so the library may decode and compress on all `threads`; with several it stays on
/// the calling threads. Called while no other thread is inside the library.
void ShareImageWork(unsigned frameThreads, unsigned threads);

/// Rows to hand the library in one read or write call: enough for each of its threads to
/// decode or compress a strip of its own.
int32_t RowsPerImageCall();

/// Rows of `rowBytes` bytes to hand the library in one read or write call of a PNG or TIFF: on
/// one thread a strip of rows; on several, as many as its own whole-image copy takes at once
/// (about 64 MiB), since the strips of one call are what its threads share out, and each call
/// ends when its slowest strip does.
int32_t RowsPerImageCall(std::size_t rowBytes);

/// Calls `convert(first, end)` for parts of the rows [0, rows) that together cover each row
/// once, on the library's threads (as many as it may use now; the calling thread among them)
/// and returns when all are done. `convert` must be safe to call at once for different rows.
void ForRowsOnLibraryThreads(int32_t rows, const std::function<void(int32_t first, int32_t end)>& convert);

/// Remembers the image library's description of a problem on this thread, for the message when
/// OpenImageIO reports none.
void NoteImageLibraryMessage(const char* text);

/// Forgets what NoteImageLibraryMessage kept; called before each open, create or read.
void ClearImageLibraryMessage();

/// The reason for a failure: OIIO's message, joined with what the image library itself said on
/// this thread, if that adds anything. One line.
std::string ImageFailureReason(std::string oiioMessage);

}  // namespace fendrolith::cli
