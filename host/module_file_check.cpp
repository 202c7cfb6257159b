/*
 * Checks an ELF shared object before the loader is given it, and keeps it open so that both see
 * the same file. The constructor opens the path and ProblemOf works inwards: file type, ELF
 * header, program headers, segment bounds, then the dynamic entries. Each stage relies on the
 * bounds the earlier ones established, so their order matters. The first failure becomes the
 * problem text, and an empty string means that none was found.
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
using DynamicEntry = Elf64_Dyn;
// The aliases above and this value go together: the file is read straight into these structs, so
// its class has to match the width this code is built for.
constexpr unsigned char kClass = ELFCLASS64;
#else
using ElfHeader = Elf32_Ehdr;
using ProgramHeader = Elf32_Phdr;
using DynamicEntry = Elf32_Dyn;
constexpr unsigned char kClass = ELFCLASS32;
#endif

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// Header fields are used as read, without swapping bytes, so HeaderProblem turns away a file in
// the other order.
constexpr unsigned char kByteOrder = ELFDATA2LSB;
#else
constexpr unsigned char kByteOrder = ELFDATA2MSB;
#endif

// The machine this code runs on; 0 where we do not know it, which leaves the loader to judge.
#if defined(__x86_64__)
constexpr uint16_t kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr uint16_t kMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr uint16_t kMachine = EM_386;
#elif defined(__arm__)
constexpr uint16_t kMachine = EM_ARM;
#elif defined(__riscv)
constexpr uint16_t kMachine = EM_RISCV;
#elif defined(__powerpc64__)
constexpr uint16_t kMachine = EM_PPC64;
#elif defined(__s390x__)
constexpr uint16_t kMachine = EM_S390;
#else
constexpr uint16_t kMachine = 0;
#endif

// Also names machines that kMachine cannot be, because the message has to describe whatever file
// was given. An unlisted one is shown by its number.
std::string MachineName(uint16_t machine) {
    switch (machine) {
        case EM_X86_64: return "x86-64";
        case EM_AARCH64: return "aarch64";
        case EM_386: return "x86";
        case EM_ARM: return "arm";
        case EM_RISCV: return "riscv";
        case EM_PPC64: return "ppc64";
        case EM_PPC: return "ppc";
        case EM_S390: return "s390";
        case EM_MIPS: return "mips";
        case EM_LOONGARCH: return "loongarch";
        default: return "machine " + std::to_string(machine);
    }
}

// Reads up to `size` bytes at `offset` and returns how many it read, or -1 on an error.
ssize_t ReadAt(int fd, void* into, size_t size, uint64_t offset) {
    auto* bytes = static_cast<unsigned char*>(into);
    size_t done = 0;
    while (done < size) {
        // pread may return less than asked, so the loop continues from offset + done. It also
        // leaves the descriptor's own position alone.
        const ssize_t n = ::pread(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        // The file ended early. The short count is returned as it is, and callers compare it with
        // the size they wanted.
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

// True when [offset, offset + size) lies inside [0, limit), without overflow.
bool Inside(uint64_t offset, uint64_t size, uint64_t limit) {
    // With limit 100, offset 90 and size 20, the test is 20 <= 10 and fails. Adding offset and
    // size instead could wrap around for huge values and pass.
    return offset <= limit && size <= limit - offset;
}

// Returns the first mismatch, or an empty string. Class and byte order come first because the
// later fields have no meaning in another layout.
std::string HeaderProblem(const ElfHeader& header, uint64_t fileSize) {
    if (header.e_ident[EI_CLASS] != kClass) {
        return kClass == ELFCLASS64 ? "not a 64-bit module" : "not a 32-bit module";
    }
    if (header.e_ident[EI_DATA] != kByteOrder) return "a module for the other byte order";
    if (header.e_type != ET_DYN) return "not a shared object";
    if (kMachine != 0 && header.e_machine != kMachine) {
        return "a module built for another machine (" + MachineName(header.e_machine) + ", not " +
               MachineName(kMachine) + ")";
    }
    if (header.e_phnum == 0) return "no program headers";
    if (header.e_phentsize != sizeof(ProgramHeader)) return "program headers of an unknown size";
    // The count is widened to 64 bits before multiplying. Passing here also means that the table
    // ProblemOf allocates is no larger than the file.
    if (!Inside(header.e_phoff, uint64_t{header.e_phnum} * sizeof(ProgramHeader), fileSize)) {
        return "truncated: the program headers end past the end of the file";
    }
    return {};
}

// Whether [address, address + size) lies in one loadable segment's memory; `fromFile` asks
// for the part the file fills (the rest of a segment is zeros).
bool Loaded(const std::vector<ProgramHeader>& segments, uint64_t address, uint64_t size, bool fromFile) {
    for (const ProgramHeader& segment : segments) {
        // An address below the segment is skipped before the subtraction, which would otherwise
        // wrap to a huge offset.
        if (segment.p_type != PT_LOAD || address < segment.p_vaddr) continue;
        // For a segment at 0x1000 with 0x200 bytes in the file and 0x500 in memory, 0x100 bytes at
        // 0x1300 lie at offset 0x300: inside the memory, but outside the part filled from the
        // file.
        if (Inside(address - segment.p_vaddr, size, fromFile ? segment.p_filesz : segment.p_memsz)) return true;
    }
    return false;
}

// The dynamic entries the loader follows as it maps the file: each table they name must be in
// the loaded segments, and each name in the string table.
std::string DynamicProblem(int fd, const std::vector<ProgramHeader>& segments) {
    const ProgramHeader* dynamic = nullptr;
    for (const ProgramHeader& segment : segments) {
        if (segment.p_type == PT_DYNAMIC) dynamic = &segment;
    }
    if (dynamic == nullptr) return "no dynamic segment";
    // The entries themselves must come from the file, so the zero-filled tail of a segment does
    // not count here.
    if (!Loaded(segments, dynamic->p_vaddr, dynamic->p_filesz, true)) {
        return "a dynamic segment outside the loaded segments";
    }
    // The division drops a partial entry at the end. ProblemOf has already held p_filesz to the
    // file's size, which bounds this allocation.
    std::vector<DynamicEntry> entries(dynamic->p_filesz / sizeof(DynamicEntry));
    const size_t bytes = entries.size() * sizeof(DynamicEntry);
    if (ReadAt(fd, entries.data(), bytes, dynamic->p_offset) != static_cast<ssize_t>(bytes)) {
        return "cannot read the dynamic segment";
    }
    struct Table {
        int64_t addressTag, sizeTag;
        uint64_t address = 0, size = 0;
        bool present = false;
    };
    // Pairs the tag that holds a table's address with the one that holds its size; DT_NULL marks a
    // table without a size tag, whose size stays 0 so that just its start is checked. The string
    // and symbol tables must stay first, as they are used below by index.
    Table tables[] = {{DT_STRTAB, DT_STRSZ},           {DT_SYMTAB, DT_SYMENT},
                      {DT_RELA, DT_RELASZ},            {DT_REL, DT_RELSZ},
                      {DT_JMPREL, DT_PLTRELSZ},        {DT_INIT_ARRAY, DT_INIT_ARRAYSZ},
                      {DT_FINI_ARRAY, DT_FINI_ARRAYSZ}, {DT_PREINIT_ARRAY, DT_PREINIT_ARRAYSZ},
                      {DT_HASH, DT_NULL},              {DT_GNU_HASH, DT_NULL},
                      {DT_VERSYM, DT_NULL},            {DT_VERDEF, DT_NULL},
                      {DT_VERNEED, DT_NULL},           {DT_PLTGOT, DT_NULL},
                      {DT_INIT, DT_NULL},              {DT_FINI, DT_NULL}};
    // Collected first and checked after the loop, because DT_STRSZ may come later than the entries
    // that refer to names.
    std::vector<uint64_t> names;  // offsets into the string table
    bool ended = false;
    for (const DynamicEntry& entry : entries) {
        if (entry.d_tag == DT_NULL) {
            ended = true;
            break;
        }
        const auto value = static_cast<uint64_t>(entry.d_un.d_val);
        if (entry.d_tag == DT_NEEDED || entry.d_tag == DT_SONAME || entry.d_tag == DT_RPATH ||
            entry.d_tag == DT_RUNPATH) {
            names.push_back(value);
        }
        for (Table& table : tables) {
            if (entry.d_tag == table.addressTag) {
                table.address = value;
                table.present = true;
            } else if (table.sizeTag != DT_NULL && entry.d_tag == table.sizeTag) {
                table.size = value;
            }
        }
    }
    // The table carries no count: a reader walks it until DT_NULL, so without one it would run
    // past the end.
    if (!ended) return "a dynamic segment without its end";
    if (!tables[0].present) return "a dynamic segment without a string table";
    if (!tables[1].present) return "a dynamic segment without a symbol table";
    for (const Table& table : tables) {
        // The symbol table's size is the size of one entry.
        const uint64_t size = table.addressTag == DT_SYMTAB ? sizeof(DynamicEntry) : table.size;
        // Absent tables are skipped. The whole memory of a segment counts here, including the part
        // beyond its file bytes.
        if (table.present && !Loaded(segments, table.address, size, false)) {
            return "a dynamic entry that points outside the loaded segments";
        }
    }
    for (const uint64_t name : names) {
        // With a size of 100, offset 99 passes and 100 does not. If DT_STRSZ is missing, the size
        // is 0 and any name is refused.
        if (name >= tables[0].size) return "a dynamic entry whose name is outside the string table";
    }
    return {};
}

std::string ProblemOf(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) return std::strerror(errno);
    // The later bounds are measured against st_size, which is meaningful for a regular file but
    // not for a pipe or a device.
    if (!S_ISREG(status.st_mode)) return S_ISDIR(status.st_mode) ? "a directory" : "not a regular file";
    const auto fileSize = static_cast<uint64_t>(status.st_size);

    ElfHeader header{};
    const ssize_t got = ReadAt(fd, &header, sizeof header, 0);
    if (got < 0) return std::strerror(errno);
    // A file too short for the magic number, even an empty one, is reported as not ELF; one of 20
    // bytes that starts with the magic is reported as truncated by the next check.
    if (got < SELFMAG || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) return "invalid ELF header";
    if (static_cast<size_t>(got) < sizeof header) return "truncated: shorter than an ELF header";
    if (std::string problem = HeaderProblem(header, fileSize); !problem.empty()) return problem;

    std::vector<ProgramHeader> segments(header.e_phnum);
    const size_t tableBytes = segments.size() * sizeof(ProgramHeader);
    if (ReadAt(fd, segments.data(), tableBytes, header.e_phoff) != static_cast<ssize_t>(tableBytes)) {
        return "cannot read the program headers";
    }
    // Covers segments of every type, not just loadable ones, so DynamicProblem can rely on the
    // dynamic segment's file range too.
    for (const ProgramHeader& segment : segments) {
        if (!Inside(segment.p_offset, segment.p_filesz, fileSize)) {
            return "truncated: a segment ends past the end of the file (" + std::to_string(fileSize) +
                   " bytes)";
        }
        if (segment.p_type == PT_LOAD && segment.p_filesz > segment.p_memsz) {
            return "a loadable segment larger in the file than in memory";
        }
    }
    return DynamicProblem(fd, segments);
}

}  // namespace

ModuleFile::ModuleFile(const std::string& path) : loaderPath_(path) {
    // O_NONBLOCK: opening a FIFO for reading does not wait for a writer.
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0) {
        problem_ = std::strerror(errno);
        return;
    }
    // The loader path below is set whatever the result, so a caller has to look at the problem as
    // well.
    problem_ = ProblemOf(fd_);
    // The descriptor's own name: opened by the loader, it is this file, not the path's.
    const std::string own = "/proc/self/fd/" + std::to_string(fd_);
    // Without a readable /proc the path given by the caller stays in use. The /proc name works
    // only while fd_ is open, so this object must outlive the loader's opening of it.
    if (::access(own.c_str(), R_OK) == 0) loaderPath_ = own;
}

ModuleFile::~ModuleFile() {
    // fd_ is negative when open failed, and then there is nothing to close.
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace fendrolith::host
