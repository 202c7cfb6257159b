// What differs between the two pixel depths, in one place.
#pragma once

#include <bit>
#include <cstdint>

#include "api/host_api.h"

namespace fendrolith {

template <class Pixel>
struct PixelTraits;

template <>
struct PixelTraits<Pixel8> {
    using Channel = uint8_t;
    static constexpr int32_t kFull = 255;
    static constexpr bool kDeep = false;
    // An 8-bit pixel of full alpha hides what lies under it outright; the blend is skipped.
    static constexpr bool kOpaqueShortcut = true;
    // Single-precision scales of an alpha product and of a product of two premultiplied colours:
    // the floats nearest 1/255 and 1/255^2.
    static constexpr float kAlphaProductScale = std::bit_cast<float>(0x3B808081u);
    static constexpr float kColourProductScale = std::bit_cast<float>(0x37810182u);
};

template <>
struct PixelTraits<Pixel16> {
    using Channel = uint16_t;
    // The full value is 32768, not 65535.
    static constexpr int32_t kFull = 32768;
    static constexpr bool kDeep = true;
    static constexpr bool kOpaqueShortcut = false;
    static constexpr float kAlphaProductScale = 0x1p-15f;
    static constexpr float kColourProductScale = 0x1p-30f;
};

}  // namespace fendrolith
