// Reads a plug-in property list ("PIPL") as a host does: the list header, then each property
// with its data and the zero padding that follows it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fendrolith::host {

struct PiplProperty {
    uint32_t vendor = 0;
    uint32_t key = 0;
    uint32_t reserved = 0;
    uint32_t length = 0;
    std::vector<uint8_t> data;     // `length` bytes
    std::vector<uint8_t> padding;  // the bytes up to the next multiple of four
};

struct PiplList {
    int16_t version = 0;
    int32_t reserved = 0;
    int32_t count = 0;
    std::vector<PiplProperty> properties;
};

/// Parses a whole list. False with a one-line reason in `error` when the bytes are not exactly
/// one list: a short header, a negative count, a property running past the end, bytes left over.
bool ParsePipl(const std::vector<uint8_t>& bytes, PiplList* list, std::string* error);

/// A four-character code as text, first character from the high byte ("8BIM").
std::string FourCharText(uint32_t code);

/// The text of a length-prefixed string; false when the length byte points past the data.
bool LengthPrefixedText(const std::vector<uint8_t>& data, std::string* text);

/// A little-endian 32-bit word (or int16 pair) from the first four bytes of `data`; 0 if short.
uint32_t Word32(const std::vector<uint8_t>& data, size_t offset = 0);
uint16_t Word16(const std::vector<uint8_t>& data, size_t offset = 0);

}  // namespace fendrolith::host
