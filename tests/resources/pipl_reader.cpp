/*
 * Turns a flat run of little-endian bytes into a list of properties, and holds the small decoders
 * used on the results. ParsePipl moves one position through the bytes, checks what is left before
 * each step and succeeds only if it stops exactly at the end. After a failure the list still holds
 * the properties read up to then.
 */
#include "tests/resources/pipl_reader.h"

namespace fendrolith::host {
namespace {

// Two bytes of version, four reserved and four of count, with no alignment gap between them.
constexpr size_t kListHeaderSize = 10;
constexpr size_t kPropertyHeaderSize = 16;

uint32_t ReadLittleEndian(const uint8_t* bytes, int count) {
    uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[i];
    return value;
}

}  // namespace

uint32_t Word32(const std::vector<uint8_t>& data, size_t offset) {
    // A word that is not wholly inside the data reads as 0, so a caller that must tell this from a
    // stored zero checks the size itself.
    return data.size() >= offset + 4 ? ReadLittleEndian(data.data() + offset, 4) : 0;
}

uint16_t Word16(const std::vector<uint8_t>& data, size_t offset) {
    return data.size() >= offset + 2
               ? static_cast<uint16_t>(ReadLittleEndian(data.data() + offset, 2))
               : uint16_t{0};
}

bool ParsePipl(const std::vector<uint8_t>& bytes, PiplList* list, std::string* error) {
    *list = PiplList{};
    if (bytes.size() < kListHeaderSize) {
        *error = "property list shorter than its header";
        return false;
    }
    list->version = static_cast<int16_t>(Word16(bytes, 0));
    list->reserved = static_cast<int32_t>(Word32(bytes, 2));
    list->count = static_cast<int32_t>(Word32(bytes, 6));
    if (list->count < 0) {
        *error = "negative property count";
        return false;
    }
    size_t pos = kListHeaderSize;
    for (int32_t n = 0; n < list->count; ++n) {
        // pos never passes the end of the bytes, so this subtraction cannot wrap.
        if (bytes.size() - pos < kPropertyHeaderSize) {
            *error = "property " + std::to_string(n + 1) + " header runs past the end";
            return false;
        }
        PiplProperty property;
        property.vendor = Word32(bytes, pos);
        property.key = Word32(bytes, pos + 4);
        property.reserved = Word32(bytes, pos + 8);
        property.length = Word32(bytes, pos + 12);
        pos += kPropertyHeaderSize;
        const size_t length = property.length;
        // Rounds up to a multiple of four: length 2 is stored in 4 bytes. The outer % 4 turns a
        // padding of 4 into 0, so length 4 stays 4.
        const size_t stored = length + (4 - length % 4) % 4;
        if (stored > bytes.size() - pos) {
            *error = "property " + FourCharText(property.key) + " runs past the end";
            return false;
        }
        const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(pos);
        property.data.assign(begin, begin + static_cast<std::ptrdiff_t>(length));
        // Padding is kept apart from the data, so a caller can check its bytes.
        property.padding.assign(begin + static_cast<std::ptrdiff_t>(length),
                                begin + static_cast<std::ptrdiff_t>(stored));
        pos += stored;
        list->properties.push_back(std::move(property));
    }
    if (pos != bytes.size()) {
        *error = std::to_string(bytes.size() - pos) + " bytes after the last property";
        return false;
    }
    return true;
}

std::string FourCharText(uint32_t code) {
    std::string text(4, ' ');
    // Shifts by 24, 16, 8 and 0. A code stored as 'M', 'I', 'B', '8' is read as a number whose
    // high byte is '8', which gives "8BIM".
    for (int i = 0; i < 4; ++i) text[static_cast<size_t>(i)] = static_cast<char>(code >> (24 - 8 * i));
    return text;
}

bool LengthPrefixedText(const std::vector<uint8_t>& data, std::string* text) {
    // The empty test guards the read of data[0]. Bytes after the text are allowed, so a string
    // padded with zeros still reads correctly.
    if (data.empty() || data[0] > data.size() - 1) return false;
    text->assign(data.begin() + 1, data.begin() + 1 + data[0]);
    return true;
}

}  // namespace fendrolith::host
