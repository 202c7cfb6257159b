// The transfer operators: the choice per mode, the copy rules, hand-computed blends in both
// depths, and sweeps that compare against independent integer formulas.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "support/pixel_compare.h"
#include "transfer/transfer_ops.h"

namespace fendrolith {
namespace {

using test::P16;
using test::P8;

template <class Pixel>
Pixel Apply(TransferOp<Pixel> op, Pixel source, Pixel destination) {
    Pixel result{};
    op(&source, &destination, &result);
    return result;
}

template <class Pixel>
struct NamedOp {
    const char* name;
    TransferOp<Pixel> op;
};

// Every operator a render can be handed, the back Over included.
template <class Pixel>
std::vector<NamedOp<Pixel>> AllOps() {
    return {{"Over", &Over<Pixel>},
            {"Under", &Under<Pixel>},
            {"Screen", &Screen<Pixel>},
            {"Add", &Add<Pixel>},
            {"AlphaAdd", &AlphaAdd<Pixel>}};
}

// Small deterministic generator for sweeps.
struct Lcg {
    uint32_t state;
    uint32_t Next(uint32_t bound) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % bound;
    }
};

template <class Pixel>
Pixel RandomPixel(Lcg& rng, uint32_t bound) {
    using C = typename PixelTraits<Pixel>::Channel;
    return Pixel{static_cast<C>(rng.Next(bound)), static_cast<C>(rng.Next(bound)),
                 static_cast<C>(rng.Next(bound)), static_cast<C>(rng.Next(bound))};
}

int64_t FloorDiv(int64_t n, int64_t d) { return n / d - ((n % d != 0) && ((n < 0) != (d < 0))); }

// Independent statement of Over and Alpha Add in 64-bit integers.
struct MixReference {
    int64_t full;
    bool deep;

    template <class Pixel>
    Pixel Mix(const Pixel& upper, const Pixel& lower, bool sumAlpha) const {
        using C = typename PixelTraits<Pixel>::Channel;
        const int64_t a = upper.alpha;
        const int64_t b = lower.alpha;
        if (b == 0) return upper;
        if (!deep && a == full) return upper;
        if (a == 0) return lower;
        const int64_t wu = deep ? a : a * 255;
        const int64_t wl = deep ? FloorDiv((32768 - a) * b, 32768) : (255 - a) * b;
        const int64_t alpha = sumAlpha ? std::min(a + b, full)
                                       : (deep ? a + b - (a * b) / 32768 : a + b - (a * b) / 255);
        auto colour = [&](int64_t lc, int64_t uc) {
            return static_cast<C>((lc * wl + uc * wu) / (wl + wu));
        };
        return Pixel{static_cast<C>(alpha), colour(lower.red, upper.red),
                     colour(lower.green, upper.green), colour(lower.blue, upper.blue)};
    }
};

template <class Pixel>
struct BlendCase {
    Pixel source, destination, over, under, screen, add, alphaAdd;
};

// What the typed tests below read per depth: blends worked out by hand from the blend rules
// (float steps rounded to single one at a time), and the sweep's reference and seed.
template <class Pixel>
struct DepthCases;

template <>
struct DepthCases<Pixel8> {
    static constexpr MixReference kReference{255, false};
    static constexpr uint32_t kSweepSeed = 7;
    static std::vector<BlendCase<Pixel8>> HandComputed() {
        return {
            // Over: alpha 128 + 200 - 25600/255 = 228; weights 32640 and 127 * 200 = 25400.
            {P8(128, 200, 100, 0), P8(200, 50, 250, 255), P8(228, 134, 165, 111),
             P8(228, 68, 231, 224), P8(227, 139, 232, 224), P8(227, 156, 255, 224),
             P8(255, 134, 165, 111)},
            // Opaque over opaque: Screen and Add lose one step of alpha to the rounded 1/255.
            {P8(255, 255, 255, 255), P8(255, 255, 255, 255), P8(255, 255, 255, 255),
             P8(255, 255, 255, 255), P8(254, 255, 255, 255), P8(254, 255, 255, 255),
             P8(255, 255, 255, 255)},
            {P8(1, 255, 0, 128), P8(1, 0, 255, 128), P8(2, 127, 127, 128),
             P8(2, 127, 127, 128), P8(1, 127, 127, 128), P8(1, 127, 127, 128),
             P8(2, 127, 127, 128)},
            {P8(100, 10, 20, 30), P8(60, 240, 230, 220), P8(137, 71, 76, 80),
             P8(137, 111, 112, 113), P8(136, 111, 112, 114), P8(136, 112, 115, 118),
             P8(160, 71, 76, 80)},
            {P8(254, 3, 7, 250), P8(17, 200, 100, 50), P8(255, 3, 7, 249),
             P8(255, 16, 13, 236), P8(254, 16, 13, 250), P8(254, 16, 13, 253),
             P8(255, 3, 7, 249)},
        };
    }
};

template <>
struct DepthCases<Pixel16> {
    static constexpr MixReference kReference{32768, true};
    static constexpr uint32_t kSweepSeed = 8;
    static std::vector<BlendCase<Pixel16>> HandComputed() {
        return {
            // Over: weights 16384 and (16384 * 32768) >> 15 = 16384, an even mix.
            {P16(16384, 32768, 0, 1000), P16(32768, 0, 32768, 30000),
             P16(32768, 16384, 16384, 15500), P16(32768, 0, 32768, 30000),
             P16(32768, 16384, 32768, 30042), P16(32768, 16384, 32768, 30500),
             P16(32768, 16384, 16384, 15500)},
            {P16(1, 32768, 0, 12345), P16(32768, 100, 200, 300), P16(32768, 100, 199, 300),
             P16(32768, 100, 200, 300), P16(32768, 100, 200, 300), P16(32768, 101, 200, 300),
             P16(32768, 100, 199, 300)},
            {P16(20000, 20000, 10000, 5), P16(20000, 20000, 30000, 32768),
             P16(27793, 20000, 15607, 9190), P16(27793, 20000, 24392, 23582),
             P16(27792, 23422, 24763, 23581), P16(27792, 28784, 28784, 23583),
             P16(32768, 20000, 15607, 9190)},
            // The float product 32767 * 32767 rounds, which lifts Screen's alpha to full.
            {P16(32767, 1, 2, 3), P16(32767, 32767, 32766, 32765), P16(32768, 1, 2, 3),
             P16(32768, 32767, 32766, 32765), P16(32768, 32766, 32765, 32764),
             P16(32768, 32767, 32767, 32767), P16(32768, 1, 2, 3)},
            {P16(30000, 32768, 32768, 32768), P16(30000, 32768, 32768, 32768),
             P16(32535, 32768, 32768, 32768), P16(32535, 32768, 32768, 32768),
             P16(32534, 32768, 32768, 32768), P16(32534, 32768, 32768, 32768),
             P16(32768, 32768, 32768, 32768)},
        };
    }
};

template <class Pixel>
class TransferDepthTest : public ::testing::Test {};

using Depths = ::testing::Types<Pixel8, Pixel16>;
TYPED_TEST_SUITE(TransferDepthTest, Depths);

TYPED_TEST(TransferDepthTest, ModeSelectsThePairAndUnknownModesActAsComposite) {
    using Pixel = TypeParam;
    struct Row {
        int32_t mode;
        TransferOp<Pixel> front;
        TransferOp<Pixel> back;
    };
    const Row rows[] = {
        {1, &Over<Pixel>, &Under<Pixel>},
        {2, &Screen<Pixel>, &Screen<Pixel>},
        {3, &Add<Pixel>, &Add<Pixel>},
        {4, &AlphaAdd<Pixel>, &AlphaAdd<Pixel>},
        {0, &Over<Pixel>, &Under<Pixel>},
        {5, &Over<Pixel>, &Under<Pixel>},
        {-1, &Over<Pixel>, &Under<Pixel>},
        {INT32_MIN, &Over<Pixel>, &Under<Pixel>},
        {INT32_MAX, &Over<Pixel>, &Under<Pixel>},
    };
    for (const Row& row : rows) {
        const TransferOpPair<Pixel> pair = SelectTransferOps<Pixel>(row.mode);
        EXPECT_EQ(pair.front, row.front) << "mode " << row.mode;
        EXPECT_EQ(pair.back, row.back) << "mode " << row.mode;
    }
}

TYPED_TEST(TransferDepthTest, TransparentDestinationTakesTheSourceExactly) {
    using Pixel = TypeParam;
    constexpr int32_t full = PixelTraits<Pixel>::kFull;
    using C = typename PixelTraits<Pixel>::Channel;
    const Pixel sources[] = {
        Pixel{static_cast<C>(full), 1, static_cast<C>(full / 2), static_cast<C>(full)},
        Pixel{static_cast<C>(full / 3), static_cast<C>(full), 0, 7},
        Pixel{1, 2, 3, 4},
    };
    const Pixel destination{0, 9, static_cast<C>(full), 5};
    for (const auto& [name, op] : AllOps<Pixel>()) {
        for (const Pixel& source : sources) {
            EXPECT_EQ(Apply(op, source, destination), source) << name;
        }
    }
}

TYPED_TEST(TransferDepthTest, TransparentSourceLeavesTheDestination) {
    using Pixel = TypeParam;
    constexpr int32_t full = PixelTraits<Pixel>::kFull;
    using C = typename PixelTraits<Pixel>::Channel;
    const Pixel source{0, static_cast<C>(full), 3, static_cast<C>(full)};
    for (const auto& [name, op] : AllOps<Pixel>()) {
        // Every destination alpha, with colours that vary along with it.
        for (int32_t alpha = 1; alpha <= full; ++alpha) {
            const Pixel destination{static_cast<C>(alpha), static_cast<C>(full - alpha),
                                    static_cast<C>(alpha / 2), static_cast<C>(alpha % 7)};
            ASSERT_EQ(Apply(op, source, destination), destination) << name << " alpha " << alpha;
        }
    }
}

TYPED_TEST(TransferDepthTest, BothTransparentCopiesTheSourceExceptBehind) {
    using Pixel = TypeParam;
    const Pixel source{0, 10, 20, 30};
    const Pixel destination{0, 40, 50, 60};
    for (const auto& [name, op] : AllOps<Pixel>()) {
        const Pixel expected = op == &Under<Pixel> ? destination : source;
        EXPECT_EQ(Apply(op, source, destination), expected) << name;
    }
}

// The render passes the output pixel as destination and result at once; the back Over reads
// the destination as its upper pixel, so aliasing either input must not change anything.
TYPED_TEST(TransferDepthTest, ResultMayAliasEitherInput) {
    using Pixel = TypeParam;
    constexpr uint32_t bound = PixelTraits<Pixel>::kFull + 1;
    for (const auto& [name, op] : AllOps<Pixel>()) {
        Lcg rng{12345};
        for (int i = 0; i < 20000; ++i) {
            Pixel source = RandomPixel<Pixel>(rng, bound);
            Pixel destination = RandomPixel<Pixel>(rng, bound);
            if (i % 5 == 0) source.alpha = static_cast<decltype(source.alpha)>(bound - 1);
            const Pixel separate = Apply(op, source, destination);
            Pixel inPlace = destination;
            op(&source, &inPlace, &inPlace);
            ASSERT_EQ(inPlace, separate) << name << " over destination, case " << i;
            Pixel sourceInPlace = source;
            op(&sourceInPlace, &destination, &sourceInPlace);
            ASSERT_EQ(sourceInPlace, separate) << name << " over source, case " << i;
        }
    }
}

// Colour results never leave 0 ... full for inputs within range.
TYPED_TEST(TransferDepthTest, ResultsStayWithinTheFullValue) {
    using Pixel = TypeParam;
    constexpr int32_t full = PixelTraits<Pixel>::kFull;
    for (const auto& [name, op] : AllOps<Pixel>()) {
        Lcg rng{99};
        for (int i = 0; i < 20000; ++i) {
            const Pixel r = Apply(op, RandomPixel<Pixel>(rng, full + 1),
                                  RandomPixel<Pixel>(rng, full + 1));
            ASSERT_LE(r.alpha, full) << name;
            ASSERT_LE(r.red, full) << name;
            ASSERT_LE(r.green, full) << name;
            ASSERT_LE(r.blue, full) << name;
        }
    }
}

TYPED_TEST(TransferDepthTest, HandComputedBlends) {
    using Pixel = TypeParam;
    for (const BlendCase<Pixel>& c : DepthCases<Pixel>::HandComputed()) {
        SCOPED_TRACE(::testing::PrintToString(c.source) + " on " +
                     ::testing::PrintToString(c.destination));
        EXPECT_EQ(Apply(&Over<Pixel>, c.source, c.destination), c.over);
        EXPECT_EQ(Apply(&Under<Pixel>, c.source, c.destination), c.under);
        EXPECT_EQ(Apply(&Screen<Pixel>, c.source, c.destination), c.screen);
        EXPECT_EQ(Apply(&Add<Pixel>, c.source, c.destination), c.add);
        EXPECT_EQ(Apply(&AlphaAdd<Pixel>, c.source, c.destination), c.alphaAdd);
    }
}

TYPED_TEST(TransferDepthTest, OverAndAlphaAddMatchTheIntegerFormulaOnASweep) {
    using Pixel = TypeParam;
    const MixReference ref = DepthCases<Pixel>::kReference;
    const auto bound = static_cast<uint32_t>(ref.full + 1);
    Lcg rng{DepthCases<Pixel>::kSweepSeed};
    for (int i = 0; i < 200000; ++i) {
        const Pixel s = RandomPixel<Pixel>(rng, bound);
        const Pixel d = RandomPixel<Pixel>(rng, bound);
        ASSERT_EQ(Apply(&Over<Pixel>, s, d), ref.Mix(s, d, false)) << i;
        ASSERT_EQ(Apply(&Under<Pixel>, s, d), ref.Mix(d, s, false)) << i;
        ASSERT_EQ(Apply(&AlphaAdd<Pixel>, s, d), ref.Mix(s, d, true)) << i;
    }
}

TEST(Transfer16Test, NamedEdgeCases) {
    EXPECT_EQ(Apply(&Add<Pixel16>, P16(32768, 20000, 0, 0), P16(32768, 20000, 0, 0)),
              P16(32768, 32768, 0, 0));
    EXPECT_EQ(Apply(&Screen<Pixel16>, P16(32768, 16384, 0, 0), P16(32768, 16384, 0, 0)),
              P16(32768, 24576, 0, 0));
    EXPECT_EQ(Apply(&AlphaAdd<Pixel16>, P16(20000, 1, 2, 3), P16(20000, 1, 2, 3)).alpha, 32768);
    EXPECT_EQ(Apply(&AlphaAdd<Pixel8>, P8(200, 1, 2, 3), P8(100, 1, 2, 3)).alpha, 255);
}

TEST(Transfer16Test, OpaqueSourceOverAnythingKeepsItsColours) {
    const Pixel16 source{32768, 123, 32768, 0};
    for (int32_t alpha = 0; alpha <= 32768; ++alpha) {
        const auto c = static_cast<uint16_t>(alpha);
        ASSERT_EQ(Apply(&Over<Pixel16>, source, P16(c, c, static_cast<uint16_t>(32768 - c), 77)),
                  source)
            << "destination alpha " << alpha;
    }
}

// Opaque 8-bit sources skip the blend: Over and Alpha Add copy them whatever lies below.
TEST(Transfer8Test, OpaqueSourceOverEveryDestinationAlpha) {
    const Pixel8 source{255, 1, 128, 254};
    for (int32_t alpha = 0; alpha <= 255; ++alpha) {
        const auto a = static_cast<uint8_t>(alpha);
        const Pixel8 destination{a, static_cast<uint8_t>(255 - a), a, 9};
        ASSERT_EQ(Apply(&Over<Pixel8>, source, destination), source) << alpha;
        ASSERT_EQ(Apply(&AlphaAdd<Pixel8>, source, destination), source) << alpha;
    }
}

// Every pair of 8-bit alphas: the mixes follow the formula, and no alpha formed in 8 bits wraps.
TEST(Transfer8Test, EveryAlphaPair) {
    const MixReference ref{255, false};
    for (int32_t a = 0; a <= 255; ++a) {
        for (int32_t b = 0; b <= 255; ++b) {
            const Pixel8 s{static_cast<uint8_t>(a), 255, 0, static_cast<uint8_t>(b)};
            const Pixel8 d{static_cast<uint8_t>(b), 0, 255, static_cast<uint8_t>(a)};
            const Pixel8 over = Apply(&Over<Pixel8>, s, d);
            ASSERT_EQ(over, ref.Mix(s, d, false)) << a << " " << b;
            // A composited alpha wrapped past 255 would fall below the larger alpha.
            ASSERT_GE(over.alpha, std::max(a, b)) << a << " " << b;
            ASSERT_EQ(Apply(&Under<Pixel8>, s, d), ref.Mix(d, s, false)) << a << " " << b;
            ASSERT_EQ(Apply(&AlphaAdd<Pixel8>, s, d), ref.Mix(s, d, true)) << a << " " << b;
            if (a == 0 || b == 0) continue;
            for (TransferOp<Pixel8> op : {&Screen<Pixel8>, &Add<Pixel8>}) {
                // e = a + b - a * b * k1 lies within one step below max(a, b) ... 255; a value
                // wrapped past 255 would show as a small alpha.
                ASSERT_GE(Apply(op, s, d).alpha, std::max(a, b) - 1) << a << " " << b;
            }
        }
    }
}

// The 16-bit mix truncates a double-precision quotient: every upper alpha within full, over
// lower alphas that bring out every divisor (b = 1 gives d = a, b = 65535 the sums above full),
// at the colours where a quotient comes out whole at its largest or just below.
TEST(Transfer16Test, EveryUpperAlphaMixesToTheIntegerQuotient) {
    const MixReference ref{32768, true};
    const uint16_t lowerAlphas[] = {1, 2, 16384, 32767, 32768, 65535};
    for (uint32_t a = 1; a <= 32768; ++a) {
        for (uint16_t b : lowerAlphas) {
            const auto alpha = static_cast<uint16_t>(a);
            const Pixel16 uppers[] = {{alpha, 65535, 65535, 0}, {alpha, 65534, 1, 32767}};
            const Pixel16 lowers[] = {{b, 65535, 65534, 65535}, {b, 65535, 0, 32768}};
            for (int k = 0; k < 2; ++k) {
                ASSERT_EQ(Apply(&Over<Pixel16>, uppers[k], lowers[k]),
                          ref.Mix(uppers[k], lowers[k], false))
                    << a << " over " << b;
                ASSERT_EQ(Apply(&AlphaAdd<Pixel16>, uppers[k], lowers[k]),
                          ref.Mix(uppers[k], lowers[k], true))
                    << a << " over " << b;
            }
        }
    }
}

// A host may send 16-bit channels above 32768 (up to 65535). The mixing sums then pass 2^31;
// they must neither overflow nor divide by zero, and still give the formula's quotient (stored
// modulo 2^16).
TEST(Transfer16Test, ChannelsAboveFullNeitherOverflowNorDivideByZero) {
    // Weights 1 and (32767 * 65535) >> 15 = 65533: the sum 65535 * 65533 + 65535 passes 2^31.
    EXPECT_EQ(Apply(&Over<Pixel16>, P16(1, 65535, 65535, 65535), P16(65535, 65535, 65535, 65535)),
              P16(65535, 65535, 65535, 65535));
    // Upper alpha 65535 makes the lower weight negative, -65534; the weights still sum to 1.
    // Red: 65535 * 65535 - 65534 = 4294770691, green: -65534 * 65535, blue: 65535 * 65535.
    EXPECT_EQ(Apply(&Over<Pixel16>, P16(65535, 65535, 0, 65535), P16(65535, 1, 65535, 0)),
              P16(2, 3, 65534, 1));

    const MixReference ref{32768, true};
    const uint16_t edges[] = {1, 2, 32767, 32768, 32769, 40000, 65534, 65535};
    std::vector<uint16_t> alphas(std::begin(edges), std::end(edges));
    for (uint32_t a = 3; a < 65535; a += 251) alphas.push_back(static_cast<uint16_t>(a));
    for (uint16_t a : alphas) {
        for (uint16_t b : alphas) {
            const Pixel16 upper{a, 65535, 0, 32769};
            const Pixel16 lower{b, 0, 65535, 40000};
            ASSERT_EQ(Apply(&Over<Pixel16>, upper, lower), ref.Mix(upper, lower, false))
                << a << " over " << b;
            ASSERT_EQ(Apply(&AlphaAdd<Pixel16>, upper, lower), ref.Mix(upper, lower, true))
                << a << " over " << b;
            const Pixel16 screened = Apply(&Screen<Pixel16>, upper, lower);
            const Pixel16 added = Apply(&Add<Pixel16>, upper, lower);
            ASSERT_LE(screened.red, 32768);
            ASSERT_LE(added.green, 32768);
        }
    }
}

}  // namespace
}  // namespace fendrolith
