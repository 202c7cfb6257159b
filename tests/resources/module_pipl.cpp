/*
 * Fetches the bytes of a module's property list in one of two ways, chosen when the code is built.
 * The Windows branch asks the resource API through the handle of the loaded module. The other
 * branch opens the module's file from disk, reads all of it and looks the section up by name in
 * the ELF section table. Both replace the caller's vector on success; on failure they leave it as
 * it was and set the error.
 */
#include "tests/resources/module_pipl.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fstream>
#include <iterator>
#endif

namespace fendrolith::host {

#if defined(_WIN32)

const char* ModulePiplPlace() { return "resource"; }

bool ReadModulePipl(const EffectModule& module, std::vector<uint8_t>* bytes, std::string* error) {
    const HMODULE handle = static_cast<HMODULE>(module.handle());
    const WORD language = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);  // 1033
    HRSRC info = FindResourceExA(handle, "PIPL", MAKEINTRESOURCEA(16000), language);
    if (info == nullptr) {
        *error = "module " + module.path() + " has no PIPL resource 16000 in language 1033";
        return false;
    }
    HGLOBAL loaded = LoadResource(handle, info);
    // LockResource only gives a pointer into the module's own memory, so nothing is freed here,
    // and the bytes are copied below to outlive the module.
    const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
    const DWORD size = SizeofResource(handle, info);
    if (data == nullptr) {
        *error = "cannot load the PIPL resource of " + module.path();
        return false;
    }
    const auto* begin = static_cast<const uint8_t*>(data);
    bytes->assign(begin, begin + size);
    return true;
}

#else

const char* ModulePiplPlace() { return "section"; }

namespace {

// Builds a little-endian number from its highest byte down: 3C 01 read with size 2 gives 0x013C.
// There is no bounds check, so the caller must first prove that offset + size lies inside the
// file.
uint64_t Field(const std::vector<uint8_t>& file, uint64_t offset, int size) {
    uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = value << 8 | file[offset + static_cast<uint64_t>(i)];
    return value;
}

// A 64-bit little-endian ELF file's section by name; false when it is not there.
bool FindElfSection(const std::vector<uint8_t>& file, const std::string& name, uint64_t* offset,
                    uint64_t* size) {
    constexpr uint64_t kHeaderSize = 64;
    constexpr uint64_t kSectionHeaderSize = 64;
    // The size test has to come first, because the header bytes are indexed directly. Byte 4 is 2
    // for a 64-bit file and byte 5 is 1 for little-endian.
    if (file.size() < kHeaderSize || file[0] != 0x7F || file[1] != 'E' || file[2] != 'L' ||
        file[3] != 'F' || file[4] != 2 || file[5] != 1) {
        return false;
    }
    const uint64_t tableOffset = Field(file, 0x28, 8);
    const uint64_t entrySize = Field(file, 0x3A, 2);
    const uint64_t count = Field(file, 0x3C, 2);
    const uint64_t namesIndex = Field(file, 0x3E, 2);
    // Once this passes, the header of every index below count can be read. Dividing the bytes left
    // by the entry size avoids a product that could overflow, and the minimum entry size rules out
    // division by zero. A count of zero fails too, since no names index is below it.
    if (entrySize < kSectionHeaderSize || namesIndex >= count || tableOffset > file.size() ||
        count > (file.size() - tableOffset) / entrySize) {
        return false;
    }
    auto header = [&](uint64_t index) { return tableOffset + index * entrySize; };
    const uint64_t namesOffset = Field(file, header(namesIndex) + 24, 8);
    const uint64_t namesSize = Field(file, header(namesIndex) + 32, 8);
    if (namesOffset > file.size() || namesSize > file.size() - namesOffset) return false;
    for (uint64_t index = 0; index < count; ++index) {
        const uint64_t nameAt = Field(file, header(index), 4);
        // The name and its closing zero must both fit in the name table: ".pipl" needs six bytes
        // from nameAt on.
        if (nameAt >= namesSize || namesSize - nameAt < name.size() + 1) continue;
        const uint8_t* text = file.data() + namesOffset + nameAt;
        // The zero after the name is tested as well, or ".pipl2" would match ".pipl".
        if (name.compare(0, name.size(), reinterpret_cast<const char*>(text), name.size()) != 0 ||
            text[name.size()] != 0) {
            continue;
        }
        *offset = Field(file, header(index) + 24, 8);
        *size = Field(file, header(index) + 32, 8);
        // The first section with the name decides. The range is checked by subtraction, which
        // cannot wrap once the offset is known to be within the file.
        return *offset <= file.size() && *size <= file.size() - *offset;
    }
    return false;
}

}  // namespace

bool ReadModulePipl(const EffectModule& module, std::vector<uint8_t>* bytes, std::string* error) {
    std::ifstream in(module.path(), std::ios::binary);
    if (!in) {
        *error = "cannot read module " + module.path();
        return false;
    }
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    uint64_t offset = 0;
    uint64_t size = 0;
    if (!FindElfSection(file, ".pipl", &offset, &size)) {
        *error = "module " + module.path() + " has no .pipl section";
        return false;
    }
    // FindElfSection has already checked that offset and size stay inside the file, so both
    // iterators are valid.
    const auto begin = file.begin() + static_cast<std::ptrdiff_t>(offset);
    bytes->assign(begin, begin + static_cast<std::ptrdiff_t>(size));
    return true;
}

#endif

}  // namespace fendrolith::host
