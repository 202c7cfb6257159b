// What the render tests share beside the fake host (support/fake_host.h): worlds padded in whole
// pixels, a scoped log of the maths services' calls, and pixel comparisons and hashes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "api/host_api.h"
#include "host/host_kit.h"
#include "api/world.h"
#include "params/params.h"
#include "render/render_frame.h"
#include "support/fake_host.h"
#include "support/test_world.h"

namespace render_test {

using fendrolith::test::FakeHost;
using MathCall = fendrolith::host::MathService;
using fendrolith::test::RowOrder;
using fendrolith::test::TestWorld;

// A test world whose row padding is counted in whole pixels, as the render tests' layouts are.
template <class Pixel>
TestWorld<Pixel> PaddedWorld(int32_t width, int32_t height, int32_t paddingPixels,
                             bool bottomUp = false) {
    return TestWorld<Pixel>(width, height, paddingPixels * static_cast<int32_t>(sizeof(Pixel)),
                            bottomUp ? RowOrder::BottomUp : RowOrder::TopDown);
}

// Records the maths services' calls made on this thread while it lives.
class MathLog final : public fendrolith::host::ServiceObserver {
public:
    std::vector<std::pair<MathCall, double>> calls;
    void OnMath(MathCall call, double argument) override { calls.emplace_back(call, argument); }

private:
    fendrolith::host::ObserveServices observing_{this};
};

template <class Pixel>
bool SamePixel(const Pixel& a, const Pixel& b) {
    return a.alpha == b.alpha && a.red == b.red && a.green == b.green && a.blue == b.blue;
}

template <class Pixel>
bool SamePixels(const std::vector<Pixel>& a, const std::vector<Pixel>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!SamePixel(a[i], b[i])) return false;
    }
    return true;
}

// FNV-1a over the pixels' channels in picture order.
template <class Pixel>
uint64_t HashPixels(const std::vector<Pixel>& pixels) {
    uint64_t hash = 1469598103934665603ull;
    auto mix = [&hash](uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            hash ^= (v >> (8 * i)) & 0xFFu;
            hash *= 1099511628211ull;
        }
    };
    for (const Pixel& p : pixels) {
        mix(p.alpha);
        mix(p.red);
        mix(p.green);
        mix(p.blue);
    }
    return hash;
}

}  // namespace render_test
