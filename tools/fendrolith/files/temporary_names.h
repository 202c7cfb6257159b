// The names of the temporary files being written, kept where a signal handler can reach them:
// a forced exit (a second Ctrl-C, a fatal error) removes them before the process ends, so
// that not even a run killed half-way through a write leaves a temporary file behind.
#pragma once

namespace fendrolith::cli {

/// Enters `path` (a name about to be created) and returns its entry, or -1 when the path is too
/// long or every entry is taken; such a file is then only removed by its writer.
int EnterTemporaryName(const char* path) noexcept;

/// Drops an entry from EnterTemporaryName once its file is renamed into place or removed;
/// -1 is ignored.
void DropTemporaryName(int entry) noexcept;

/// Removes every entered file. Async-signal-safe: for signal handlers and a forced exit.
void RemoveTemporaryFiles() noexcept;

}  // namespace fendrolith::cli
