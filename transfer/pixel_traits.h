// What differs between the two pixel depths, in one place.
#pragma once

#include <cstdint>

#include "host/host_api.h"

namespace fendrolith {

template <class Pixel>
struct PixelTraits;

template <>
struct PixelTraits<Pixel8> {
    using Channel = uint8_t;
    static constexpr int32_t kFull = 255;
    static constexpr bool kDeep = false;
};

template <>
struct PixelTraits<Pixel16> {
    using Channel = uint16_t;
    static constexpr int32_t kFull = 32768;
    static constexpr bool kDeep = true;
};

}  // namespace fendrolith
