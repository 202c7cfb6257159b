#include "tools/fendrolith/files/output_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "tools/fendrolith/files/temporary_names.h"
#include "tools/fendrolith/parse/tool_error.h"

namespace fendrolith::cli {

namespace {

constexpr int kNameAttempts = 100;

// Random letters and digits: 12 of them leave about 2^71 names to guess.
std::string RandomSuffix() {
    static constexpr char kAlphabet[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[12];
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw ToolError(std::string("no random numbers for a file name: ") + std::strerror(errno));
        got += static_cast<size_t>(n);
    }
    std::string suffix;
    for (const unsigned char byte : bytes) suffix += kAlphabet[byte % (sizeof kAlphabet - 1)];
    return suffix;
}

// ".NAME.partial-XXXXXXXXXXXX" beside `path`.
std::string TemporaryCandidate(const std::filesystem::path& target) {
    std::string name(1, '.');
    name += target.filename().string();
    name += ".partial-";
    name += RandomSuffix();
    return (target.parent_path() / name).string();
}

}  // namespace

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {
    const std::filesystem::path target(path_);
    // O_EXCL: never a file that was there before (nor a link, which O_EXCL does not follow).
    // Mode 0666 lets the umask decide, as for any new file.
    // The name is entered before the file exists, so a forced exit at any moment removes it.
    for (int attempt = 0; attempt < kNameAttempts && fd_ < 0; ++attempt) {
        temporary_ = TemporaryCandidate(target);
        entry_ = EnterTemporaryName(temporary_.c_str());
        fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd_ >= 0) break;
        const int error = errno;
        DropTemporaryName(std::exchange(entry_, -1));
        errno = error;
        if (error != EEXIST) break;
    }
    // Nothing was created, so there is nothing to remove.
    if (fd_ < 0) throw WriteError(path_, std::strerror(errno));
}

OutputFile::~OutputFile() {
    if (committed_) return;
    if (fd_ >= 0) ::close(fd_);
    ::unlink(temporary_.c_str());
    DropTemporaryName(entry_);
}

void OutputFile::Fail(int error) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    ::unlink(temporary_.c_str());
    DropTemporaryName(std::exchange(entry_, -1));
    committed_ = true;  // nothing left for the destructor to remove
    throw WriteError(path_, std::strerror(error));
}

void OutputFile::Write(const void* data, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd_, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) Fail(n < 0 ? errno : EIO);
        done += static_cast<size_t>(n);
    }
}

int64_t OutputFile::Seek(int64_t offset, int whence) {
    const off_t position = ::lseek(fd_, static_cast<off_t>(offset), whence);
    if (position < 0) Fail(errno);
    return static_cast<int64_t>(position);
}

FileId OutputFile::Commit() {
    // Taken from the descriptor: the name may hold another file by the time we look at it.
    struct stat status {};
    if (::fstat(fd_, &status) != 0) Fail(errno);
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) Fail(errno);
    if (::rename(temporary_.c_str(), path_.c_str()) != 0) Fail(errno);
    DropTemporaryName(std::exchange(entry_, -1));
    committed_ = true;
    return {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
}

FileId WriteFileReplacing(const std::string& path, const std::vector<unsigned char>& bytes) {
    OutputFile file(path);
    file.Write(bytes.data(), bytes.size());
    return file.Commit();
}

void RemoveIfStillOurs(const std::string& path, FileId written) noexcept {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return;
    if (static_cast<uint64_t>(status.st_dev) != written.device ||
        static_cast<uint64_t>(status.st_ino) != written.inode) {
        return;
    }
    ::unlink(path.c_str());
}

}  // namespace fendrolith::cli
