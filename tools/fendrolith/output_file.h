// The one way the tool puts a file on disk: written under a temporary name beside its place,
// every write checked, and renamed into place only when complete. A reader never sees a
// half-written file, and a failure leaves nothing behind.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace fendrolith::cli {

class OutputFile {
public:
    /// Creates the temporary file beside `path`. Throws ToolError.
    explicit OutputFile(std::string path);
    /// Removes the temporary file unless Commit() has put it in place.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    /// Appends `size` bytes; a short write (full disk, size limit) throws ToolError.
    void Write(const void* data, size_t size);
    /// Closes the file and renames it to its path. Throws ToolError.
    void Commit();

    const std::string& path() const { return path_; }

private:
    [[noreturn]] void Fail(int error);

    std::string path_;
    std::string temporary_;
    int fd_ = -1;
    bool committed_ = false;
};

/// The temporary name OutputFile uses for `path` in this process.
std::string TemporaryPathFor(const std::string& path);

/// Writes `bytes` to `path` through an OutputFile. Throws ToolError.
void WriteFileReplacing(const std::string& path, const std::vector<unsigned char>& bytes);

}  // namespace fendrolith::cli
