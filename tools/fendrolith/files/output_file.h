// The one way the tool puts a file on disk: written under a temporary name beside its place,
// every write checked, and renamed into place only when complete. A reader never sees a
// half-written file, and a failure leaves nothing behind.
//
// The temporary file is created exclusively under a name nobody can guess, so in a shared
// directory (/tmp) nobody else can plant a file or a link under it in advance: what we write
// is always a new file of our own, owned by the user running the tool, with the mode a new file
// gets under the umask.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fendrolith::cli {

/// Which file a name held when we put it there: another run may put its own file under the
/// same name later, and that one is not ours to remove.
struct FileId {
    uint64_t device = 0;
    uint64_t inode = 0;
};

class OutputFile {
public:
    /// Creates the temporary file beside `path`. Throws ToolError.
    explicit OutputFile(std::string path);
    /// Removes the temporary file unless Commit() has put it in place.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    /// Writes `size` bytes at the current position; a short write (full disk, size limit)
    /// throws ToolError.
    void Write(const void* data, size_t size);
    /// Moves the position as lseek does (SEEK_SET, SEEK_CUR, SEEK_END) and returns it, for
    /// encoders that go back to fill in a header. Throws ToolError.
    int64_t Seek(int64_t offset, int whence);
    /// Closes the file and renames it to its path; returns the file's identity. Throws ToolError.
    FileId Commit();

    const std::string& path() const { return path_; }
    /// The temporary file's name, unique to this OutputFile.
    const std::string& temporaryPath() const { return temporary_; }

private:
    [[noreturn]] void Fail(int error);

    std::string path_;
    std::string temporary_;
    int fd_ = -1;
    int entry_ = -1;  // the temporary name's entry, for a forced exit to remove it
    bool committed_ = false;
};

/// Writes `bytes` to `path` through an OutputFile and returns the identity of the file written.
/// Throws ToolError.
FileId WriteFileReplacing(const std::string& path, const std::vector<unsigned char>& bytes);

/// Removes `path` only while it is still the file `written` (same device and inode): a failed
/// run takes back its own files, never one that another run has put under the same name since.
void RemoveIfStillOurs(const std::string& path, FileId written) noexcept;

}  // namespace fendrolith::cli
