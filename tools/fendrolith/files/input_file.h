// The one check that a file the tool reads is there to be read, before any library opens it.
#pragma once

#include <string>

namespace fendrolith::cli {

/// Throws ReadError(path, reason, what) unless `path` is a plain file this process may read: a
/// directory, a FIFO, a socket or a device would block, never end or mean nothing as a picture.
/// `what` names the file in the message: "input", or "movie" for a movie INPUT.
void CheckReadableFile(const std::string& path, const char* what = "input");

}  // namespace fendrolith::cli
