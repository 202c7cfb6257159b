/*
 * Tests a path from the broadest problem to the narrowest, so that the error gives the most
 * specific reason.
 */
#include "tools/fendrolith/files/input_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "tools/fendrolith/parse/tool_error.h"

namespace fendrolith::cli {

void CheckReadableFile(const std::string& path, const char* what) {
    namespace fs = std::filesystem;
    const auto fail = [&](const std::string& reason) { throw ReadError(path, reason, what); };
    std::error_code ec;
    // Follows links, so a link to a regular file passes; the error_code form reports lookup
    // failures through the status instead of throwing.
    const fs::file_status status = fs::status(path, ec);
    if (!fs::exists(status)) fail("no such file");
    if (fs::is_directory(status)) fail("is a directory");
    if (!fs::is_regular_file(status)) fail("not a regular file");
    if (::access(path.c_str(), R_OK) != 0) fail(std::strerror(errno));
}

}  // namespace fendrolith::cli
