// How 16-bit and float samples become the world's 16-bit channels and back, written once for
// the tool's files and the plug-ins' images. The world's 16-bit full value is 32768; files and
// host images use 65535. The integer mappings are exact and repeatable.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace fendrolith::host {

/// A 16-bit sample in a 16-bit world: (p * 32768 + 32767) / 65535, the division written as
/// shifts and adds so that whole rows convert on vectors (x / 65535 = (x + (x >> 16) + 1) >> 16
/// for every x it meets; the tests check every p against the plain division).
constexpr uint16_t File16ToWorld16(uint16_t p) {
    const uint32_t x = uint32_t{p} * 32768u + 32767u;
    return static_cast<uint16_t>((x + (x >> 16) + 1u) >> 16);
}
/// An 8-bit sample in a 16-bit world: first p * 257, then as a 16-bit sample.
constexpr uint16_t File8ToWorld16(uint8_t p) {
    return File16ToWorld16(static_cast<uint16_t>(uint32_t{p} * 257u));
}
/// A 16-bit sample in an 8-bit world: (p + 128) / 257.
constexpr uint8_t File16ToWorld8(uint16_t p) {
    return static_cast<uint8_t>((uint32_t{p} + 128u) / 257u);
}
/// A 16-bit world channel as a 16-bit sample: (v * 65535 + 16384) / 32768; beyond full is full.
constexpr uint16_t World16ToFile16(uint16_t v) {
    const uint32_t clamped = std::min<uint32_t>(v, 32768u);
    return static_cast<uint16_t>((clamped * 65535u + 16384u) / 32768u);
}
/// A float or half sample as a 16-bit sample: clamped to 0..1 and scaled; NaN is 0.
inline uint16_t FloatToFile16(float f) {
    if (!(f > 0.0f)) return 0;
    if (f >= 1.0f) return 65535;
    return static_cast<uint16_t>(std::lround(static_cast<double>(f) * 65535.0));
}

}  // namespace fendrolith::host
