// The property list ("PIPL" 16000) the host reads before it loads the module, built at compile
// time from the module's identity: the Windows resource, the copy inside the Linux module, the
// registration call and global setup all come from shell/identity.h and cannot drift apart.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shell/identity.h"

namespace fendrolith::pipl {

inline constexpr int kResourceId = 16000;
inline constexpr int kResourceLanguage = 1033;  // English (United States)

/// A four-character code as the host reads it: the first character in the high byte. Stored
/// little-endian, so its bytes appear reversed in the list.
constexpr uint32_t FourCharCode(const char (&code)[5]) {
    return static_cast<uint32_t>(static_cast<unsigned char>(code[0])) << 24 |
           static_cast<uint32_t>(static_cast<unsigned char>(code[1])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(code[2])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(code[3]));
}

inline constexpr uint32_t kVendor = FourCharCode("8BIM");
inline constexpr uint32_t kKeyKind = FourCharCode("kind");
inline constexpr uint32_t kKeyName = FourCharCode("name");
inline constexpr uint32_t kKeyCategory = FourCharCode("catg");
inline constexpr uint32_t kKeyEntryPoint = FourCharCode("8664");  // 64-bit Windows entry
inline constexpr uint32_t kKeyListVersion = FourCharCode("ePVR");
inline constexpr uint32_t kKeyInterfaceVersion = FourCharCode("eSVR");
inline constexpr uint32_t kKeyVersion = FourCharCode("eVER");
inline constexpr uint32_t kKeyInfoFlags = FourCharCode("eINF");
inline constexpr uint32_t kKeyOutFlags = FourCharCode("eGLO");
inline constexpr uint32_t kKeyOutFlags2 = FourCharCode("eGL2");
inline constexpr uint32_t kKeyMatchName = FourCharCode("eMNA");
inline constexpr uint32_t kKeyEffectFlags = FourCharCode("aeFL");
inline constexpr uint32_t kKeySupportUrl = FourCharCode("eURL");

static_assert(FourCharCode("eFKT") == identity::kKindEffect);

inline constexpr int32_t kPropertyCount = 13;
inline constexpr size_t kListHeaderSize = 2 + 4 + 4;       // int16 1, int32 0, int32 count
inline constexpr size_t kPropertyHeaderSize = 4 + 4 + 4 + 4;  // vendor, key, int32 0, length

constexpr size_t PaddedToFour(size_t size) { return (size + 3) / 4 * 4; }
// One length byte, the characters, zero padding: the padding counts in the property's length.
constexpr size_t LengthPrefixedSize(std::string_view text) { return PaddedToFour(1 + text.size()); }
constexpr size_t TerminatedSize(std::string_view text) { return PaddedToFour(text.size() + 1); }

inline constexpr uint32_t kInfoFlagsLength = 2;  // an int16, padded to four bytes in the list

inline constexpr size_t kSize =
    kListHeaderSize + kPropertyCount * kPropertyHeaderSize + 4 +
    LengthPrefixedSize(identity::kName) + LengthPrefixedSize(identity::kCategory) +
    TerminatedSize(identity::kEntryPointName) + 4 + 4 + 4 + PaddedToFour(kInfoFlagsLength) + 4 +
    4 + LengthPrefixedSize(identity::kMatchName) + 4 + LengthPrefixedSize(identity::kSupportUrl);

namespace detail {

class ListWriter {
public:
    constexpr void Int16(int16_t value) { Bytes(static_cast<uint16_t>(value), 2); }
    constexpr void Int32(int32_t value) { Bytes(static_cast<uint32_t>(value), 4); }
    constexpr void Word(uint32_t value) { Bytes(value, 4); }
    constexpr void Property(uint32_t key, size_t length) {
        Word(kVendor);
        Word(key);
        Int32(0);
        Word(static_cast<uint32_t>(length));
    }
    constexpr void LengthPrefixed(uint32_t key, std::string_view text) {
        const size_t length = LengthPrefixedSize(text);
        Property(key, length);
        bytes_[pos_++] = static_cast<uint8_t>(text.size());
        Characters(text, length - 1);
    }
    constexpr void Terminated(uint32_t key, std::string_view text) {
        const size_t length = TerminatedSize(text);
        Property(key, length);
        Characters(text, length);
    }
    constexpr void Zeros(size_t count) {
        for (size_t i = 0; i < count; ++i) bytes_[pos_++] = 0;
    }
    constexpr size_t size() const { return pos_; }
    constexpr const std::array<uint8_t, kSize>& bytes() const { return bytes_; }

private:
    constexpr void Bytes(uint32_t value, int count) {
        for (int i = 0; i < count; ++i) bytes_[pos_++] = static_cast<uint8_t>(value >> (8 * i));
    }
    // The text, then zero bytes up to `room`.
    constexpr void Characters(std::string_view text, size_t room) {
        for (size_t i = 0; i < room; ++i) {
            bytes_[pos_++] = i < text.size() ? static_cast<uint8_t>(text[i]) : uint8_t{0};
        }
    }
    std::array<uint8_t, kSize> bytes_{};
    size_t pos_ = 0;
};

constexpr std::array<uint8_t, kSize> BuildList() {
    namespace id = identity;
    ListWriter list;
    list.Int16(1);
    list.Int32(0);
    list.Int32(kPropertyCount);
    list.Property(kKeyKind, 4);
    list.Word(id::kKindEffect);
    list.LengthPrefixed(kKeyName, id::kName);
    list.LengthPrefixed(kKeyCategory, id::kCategory);
    list.Terminated(kKeyEntryPoint, id::kEntryPointName);
    list.Property(kKeyListVersion, 4);
    list.Int16(id::kPropertyListMajor);
    list.Int16(id::kPropertyListMinor);
    list.Property(kKeyInterfaceVersion, 4);
    list.Int16(static_cast<int16_t>(id::kInterfaceMajor));
    list.Int16(static_cast<int16_t>(id::kInterfaceMinor));
    list.Property(kKeyVersion, 4);
    list.Word(id::kPackedVersion);
    list.Property(kKeyInfoFlags, kInfoFlagsLength);
    list.Int16(0);
    list.Zeros(PaddedToFour(kInfoFlagsLength) - kInfoFlagsLength);
    list.Property(kKeyOutFlags, 4);
    list.Word(id::kOutFlags);
    list.Property(kKeyOutFlags2, 4);
    list.Word(id::kOutFlags2);
    list.LengthPrefixed(kKeyMatchName, id::kMatchName);
    list.Property(kKeyEffectFlags, 4);
    list.Int32(0);
    list.LengthPrefixed(kKeySupportUrl, id::kSupportUrl);
    // A short list would leave zero bytes at the end that no property accounts for.
    if (list.size() != kSize) throw "property list size mismatch";
    return list.bytes();
}

}  // namespace detail

// A length-prefixed string holds at most 255 characters.
static_assert(std::string_view(identity::kName).size() <= 255);
static_assert(std::string_view(identity::kCategory).size() <= 255);
static_assert(std::string_view(identity::kMatchName).size() <= 255);
static_assert(std::string_view(identity::kSupportUrl).size() <= 255);

/// The whole list, byte for byte as the host reads it.
inline constexpr std::array<uint8_t, kSize> kBytes = detail::BuildList();

}  // namespace fendrolith::pipl
