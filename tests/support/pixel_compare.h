// Equality, printing and short constructors for the host's pixel records in tests.
#pragma once

#include <cstdint>
#include <ostream>

#include "api/host_api.h"

inline bool operator==(const Pixel8& a, const Pixel8& b) {
    return a.alpha == b.alpha && a.red == b.red && a.green == b.green && a.blue == b.blue;
}

inline bool operator==(const Pixel16& a, const Pixel16& b) {
    return a.alpha == b.alpha && a.red == b.red && a.green == b.green && a.blue == b.blue;
}

inline void PrintTo(const Pixel8& p, std::ostream* os) {
    *os << "{a " << int{p.alpha} << ", r " << int{p.red} << ", g " << int{p.green} << ", b "
        << int{p.blue} << "}";
}

inline void PrintTo(const Pixel16& p, std::ostream* os) {
    *os << "{a " << p.alpha << ", r " << p.red << ", g " << p.green << ", b " << p.blue << "}";
}

namespace fendrolith::test {

// Channels in the record's order: alpha, red, green, blue.
constexpr Pixel8 P8(uint8_t a, uint8_t r, uint8_t g, uint8_t b) { return Pixel8{a, r, g, b}; }
constexpr Pixel16 P16(uint16_t a, uint16_t r, uint16_t g, uint16_t b) {
    return Pixel16{a, r, g, b};
}

}  // namespace fendrolith::test
