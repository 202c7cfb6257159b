// The tests' pixel worlds: the host kit's owned world, typed by its pixel, with 64 guard bytes
// before and after the rows. Padding and guards hold kGuardByte, pixels start all zero, so a
// test can see any write outside the image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "api/host_api.h"
#include "host/owned_world.h"
#include "api/world.h"

namespace fendrolith::test {

using host::RowOrder;

template <class Pixel>
class TestWorld : public host::OwnedWorld {
public:
    static constexpr unsigned char kGuardByte = 0xA5;
    static constexpr std::size_t kGuardBytes = 64;

    /// paddingBytes is added to every row and must keep rows aligned.
    TestWorld(int32_t width, int32_t height, int32_t paddingBytes = 0,
              RowOrder order = RowOrder::TopDown)
        : OwnedWorld(Layout(width, height, paddingBytes, order)) {}

    Pixel& at(int32_t x, int32_t y) { return At<Pixel>(x, y); }
    const Pixel& at(int32_t x, int32_t y) const { return At<Pixel>(x, y); }
    void Fill(const Pixel& pixel) { FillPixels(pixel); }
    /// The pixels row by row from the top, for whole-image comparisons.
    std::vector<Pixel> Pixels() const { return OwnedWorld::Pixels<Pixel>(); }

private:
    static host::WorldLayout Layout(int32_t width, int32_t height, int32_t paddingBytes,
                                    RowOrder order) {
        if (paddingBytes % static_cast<int32_t>(alignof(Pixel)) != 0) {
            throw std::invalid_argument("TestWorld: padding breaks the pixels' alignment");
        }
        host::WorldLayout layout;
        layout.width = width;
        layout.height = height;
        layout.deep = host::WorldFlagsOf<Pixel>() != 0;
        layout.paddingBytes = paddingBytes;
        layout.order = order;
        layout.guardBefore = kGuardBytes;
        layout.guardAfter = kGuardBytes;
        layout.outsideByte = kGuardByte;
        return layout;
    }
};

}  // namespace fendrolith::test
