// The inlined form of each operator, as the render's specialised streak walks use it, against a
// call through the operator pointer: weight 0 (where it skips the blend) and every other weight,
// on transparent, partly covered, opaque and (16-bit) over-range destinations.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "transfer/transfer_ops.h"

namespace fendrolith {
namespace {

template <class Pixel>
bool SamePixel(const Pixel& p, const Pixel& q) {
    return p.alpha == q.alpha && p.red == q.red && p.green == q.green && p.blue == q.blue;
}

// Runs one random case through both forms from equal copies of the destination and returns the
// number of differing results, so one expectation covers the whole sweep.
template <class Pixel, TransferOp<Pixel> kOp>
int32_t MismatchesOfInlineOp(uint32_t seed) {
    using Channel = typename PixelTraits<Pixel>::Channel;
    // Exclusive limit: in 8 bits it equals full + 1, so only 16-bit cases can go over range.
    const uint32_t bound = PixelTraits<Pixel>::kDeep ? 65536u : 256u;
    const int32_t full = PixelTraits<Pixel>::kFull;
    uint32_t state = seed;
    auto next = [&state](uint32_t limit) {
        state = state * 1664525u + 1013904223u;
        // The low bits of this generator repeat with short periods, so they are dropped before the
        // modulo.
        return (state >> 8) % limit;
    };
    auto channel = [&](uint32_t limit) { return static_cast<Channel>(next(limit)); };
    int32_t mismatches = 0;
    for (int i = 0; i < 200000; ++i) {
        const uint32_t limit = next(4) == 0 ? bound : static_cast<uint32_t>(full) + 1;
        // Braces evaluate their elements left to right, which keeps the sequence reproducible for
        // a seed.
        Pixel source{channel(limit), channel(limit), channel(limit), channel(limit)};
        Pixel destination{channel(limit), channel(limit), channel(limit), channel(limit)};
        // Random 16-bit alphas would rarely hit exactly 0 or full, so half the cases force one of
        // them.
        switch (next(4)) {
            case 0: destination.alpha = 0; break;
            case 1: destination.alpha = static_cast<Channel>(full); break;
            default: break;
        }
        const int32_t weight = next(3) == 0 ? 0 : static_cast<int32_t>(source.alpha);
        Pixel sample = source;
        // The pointer form reads the weight from the sample's alpha; the inlined form gets it
        // separately, beside a source that keeps its own alpha even at weight 0.
        sample.alpha = static_cast<Channel>(weight);
        Pixel called = destination;
        kOp(&sample, &called, &called);
        Pixel inlined = destination;
        InlineOp<Pixel, kOp>{}(source, weight, &inlined);
        if (!SamePixel(called, inlined)) ++mismatches;
    }
    return mismatches;
}

template <class Pixel>
class InlineOpTest : public ::testing::Test {};

using Depths = ::testing::Types<Pixel8, Pixel16>;
TYPED_TEST_SUITE(InlineOpTest, Depths);

TYPED_TEST(InlineOpTest, GivesWhatACallThroughThePointerGives) {
    using Pixel = TypeParam;
    // The extra parentheses stop the macro from splitting its argument at the template's comma.
    EXPECT_EQ((MismatchesOfInlineOp<Pixel, &Over<Pixel>>(1)), 0) << "Over";
    EXPECT_EQ((MismatchesOfInlineOp<Pixel, &Under<Pixel>>(2)), 0) << "Under";
    EXPECT_EQ((MismatchesOfInlineOp<Pixel, &Screen<Pixel>>(3)), 0) << "Screen";
    EXPECT_EQ((MismatchesOfInlineOp<Pixel, &Add<Pixel>>(4)), 0) << "Add";
    EXPECT_EQ((MismatchesOfInlineOp<Pixel, &AlphaAdd<Pixel>>(5)), 0) << "AlphaAdd";
}

}  // namespace
}  // namespace fendrolith
