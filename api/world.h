// What every host of ours needs to know about a PixelWorld record, and the one way a Fixed16 is
// formed from a double and read back. Header-only and standard library only, so that the module probe built
// with mingw and the in-process hosts share it without the module loader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "api/host_api.h"

namespace fendrolith::host {

/// True for 16-bit pixels.
inline bool IsDeep(const PixelWorld& world) { return (world.flags & HOST_WORLD_FLAG_DEEP) != 0; }

/// Bytes per pixel of a world from its depth flag.
inline int32_t PixelBytes(const PixelWorld& world) {
    return IsDeep(world) ? int32_t{sizeof(Pixel16)} : int32_t{sizeof(Pixel8)};
}

/// The world flags of a pixel type.
template <class Pixel>
constexpr int32_t WorldFlagsOf() {
    static_assert(std::is_same_v<Pixel, Pixel8> || std::is_same_v<Pixel, Pixel16>);
    return std::is_same_v<Pixel, Pixel16> ? HOST_WORLD_FLAG_DEEP : 0;
}

/// The first byte of row y: data + y * rowBytes (rowBytes may be negative).
inline unsigned char* WorldRow(const PixelWorld& world, int32_t y) {
    return static_cast<unsigned char*>(world.data) +
           static_cast<std::ptrdiff_t>(y) * static_cast<std::ptrdiff_t>(world.rowBytes);
}

/// The bytes of one row's pixels, padding left out; 0 for an empty world.
inline std::size_t RowPixelBytes(const PixelWorld& world) {
    return world.width > 0
               ? static_cast<std::size_t>(world.width) * static_cast<std::size_t>(PixelBytes(world))
               : 0u;
}

/// The Fixed16 nearest to `value`, halves away from zero (as std::lround of value * 65536);
/// values beyond the int32 range, and NaN, are held at its ends (NaN at the low end).
/// Written out so that constant tables can use it too.
constexpr Fixed16 ToFixed16(double value) {
    const double scaled = value * 65536.0;
    if (!(scaled >= -2147483648.0)) return std::numeric_limits<Fixed16>::min();
    if (!(scaled < 2147483647.0)) return std::numeric_limits<Fixed16>::max();
    const auto whole = static_cast<int64_t>(scaled);            // toward zero
    const double fraction = scaled - static_cast<double>(whole);  // exact in this range
    int64_t rounded = whole;
    if (fraction >= 0.5) ++rounded;
    if (fraction <= -0.5) --rounded;
    return static_cast<Fixed16>(rounded);
}

/// The number a Fixed16 word stands for: raw / 65536, exact in a double.
constexpr double FromFixed16(Fixed16 value) { return static_cast<double>(value) / 65536.0; }

}  // namespace fendrolith::host
