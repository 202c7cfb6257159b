// Addressing pixels of a host world.
#pragma once

#include <cstddef>
#include <cstdint>

#include "api/host_api.h"

namespace fendrolith {

/// Pixel (x, y) of `world`: data + y * rowBytes + x * pixel size. The offsets are formed in
/// pointer-sized arithmetic, so a large or negative stride cannot overflow a 32-bit product.
template <class Pixel>
Pixel* PixelAt(const PixelWorld& world, int32_t x, int32_t y) {
    unsigned char* base = static_cast<unsigned char*>(world.data);
    const std::ptrdiff_t offset = std::ptrdiff_t{y} * std::ptrdiff_t{world.rowBytes} +
                                  std::ptrdiff_t{x} * static_cast<std::ptrdiff_t>(sizeof(Pixel));
    return reinterpret_cast<Pixel*>(base + offset);
}

}  // namespace fendrolith
