/*
 * Judges a module by its metadata and ELF headers and returns a reason string, empty on success.
 * The checks run from the outside in, and each makes the next one meaningful: open, file type, ELF
 * header, program header table, then the segments. The size taken once from fstat bounds every
 * offset the headers claim. The first check that fails ends the run, and the descriptor closes on
 * whichever return is taken.
 */
#include "host/module_file_check.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace fendrolith::host {
namespace {

#if UINTPTR_MAX > 0xFFFFFFFFu
using ElfHeader = Elf64_Ehdr;
using ProgramHeader = Elf64_Phdr;
// The pointer width of this build picks the structures and the class together, so a 32-bit host
// refuses a 64-bit module and the other way round.
constexpr unsigned char kClass = ELFCLASS64;
#else
using ElfHeader = Elf32_Ehdr;
using ProgramHeader = Elf32_Phdr;
constexpr unsigned char kClass = ELFCLASS32;
#endif

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned char kByteOrder = ELFDATA2LSB;
#else
constexpr unsigned char kByteOrder = ELFDATA2MSB;
#endif

// Closes the descriptor on every way out.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Reads up to `size` bytes at `offset` and returns how many it read, or -1 on an error.
ssize_t ReadAt(int fd, void* into, size_t size, uint64_t offset) {
    auto* bytes = static_cast<unsigned char*>(into);
    size_t done = 0;
    while (done < size) {
        // pread may return fewer bytes than asked, so each pass asks for the rest from where the
        // last one stopped.
        const ssize_t n = ::pread(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        // End of file. The short count goes back to the caller, which can then tell a short file
        // from a failed read.
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

// True when [offset, offset + size) lies inside a file of `fileSize` bytes, without overflow.
bool Inside(uint64_t offset, uint64_t size, uint64_t fileSize) {
    // The subtraction cannot wrap once the first test holds, while offset + size could: an offset
    // of 2^64 - 16 and a size of 32 would add up to 16 and pass.
    return offset <= fileSize && size <= fileSize - offset;
}

std::string HeaderProblem(const ElfHeader& header, uint64_t fileSize) {
    if (header.e_ident[EI_CLASS] != kClass) {
        return kClass == ELFCLASS64 ? "not a 64-bit module" : "not a 32-bit module";
    }
    if (header.e_ident[EI_DATA] != kByteOrder) return "a module for the other byte order";
    if (header.e_type != ET_DYN) return "not a shared object";
    if (header.e_phnum == 0) return "no program headers";
    // The table is read later as an array of ProgramHeader, so entries of another size would be
    // misread.
    if (header.e_phentsize != sizeof(ProgramHeader)) return "program headers of an unknown size";
    // e_phnum has 16 bits, so the product stays small: at most 65535 x 56 = 3669960 bytes for
    // 64-bit headers.
    if (!Inside(header.e_phoff, uint64_t{header.e_phnum} * sizeof(ProgramHeader), fileSize)) {
        return "truncated: the program headers end past the end of the file";
    }
    return {};
}

}  // namespace

std::string ModuleFileProblem(const std::string& path) {
    // O_NONBLOCK: opening a FIFO for reading does not wait for a writer.
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0) return std::strerror(errno);
    struct stat status {};
    // Asked of the open descriptor, not the path, so the type and size belong to the very file
    // that is read below.
    if (::fstat(file.get(), &status) != 0) return std::strerror(errno);
    if (!S_ISREG(status.st_mode)) return S_ISDIR(status.st_mode) ? "a directory" : "not a regular file";
    const auto fileSize = static_cast<uint64_t>(status.st_size);

    ElfHeader header{};
    const ssize_t got = ReadAt(file.get(), &header, sizeof header, 0);
    if (got < 0) return std::strerror(errno);
    // The magic is tested before the length: ten bytes of text are an invalid header, while ten
    // bytes that start with the ELF magic are a truncated one.
    if (got < SELFMAG || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) return "invalid ELF header";
    if (static_cast<size_t>(got) < sizeof header) return "truncated: shorter than an ELF header";
    if (std::string problem = HeaderProblem(header, fileSize); !problem.empty()) return problem;

    std::vector<ProgramHeader> segments(header.e_phnum);
    const size_t tableBytes = segments.size() * sizeof(ProgramHeader);
    if (ReadAt(file.get(), segments.data(), tableBytes, header.e_phoff) != static_cast<ssize_t>(tableBytes)) {
        return "cannot read the program headers";
    }
    for (const ProgramHeader& segment : segments) {
        // Segments of every type are checked. In a file of 10000 bytes, a segment at 4096 with
        // 8192 bytes fails, as only 5904 bytes remain.
        if (!Inside(segment.p_offset, segment.p_filesz, fileSize)) {
            return "truncated: a segment ends past the end of the file (" + std::to_string(fileSize) +
                   " bytes)";
        }
        // The reverse is normal: memory beyond the file's part is zero-filled, as for
        // uninitialised data.
        if (segment.p_type == PT_LOAD && segment.p_filesz > segment.p_memsz) {
            return "a loadable segment larger in the file than in memory";
        }
    }
    return {};
}

}  // namespace fendrolith::host
