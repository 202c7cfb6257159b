// EXR output: half rounding, the value mapping of both depths, and colour associated with alpha
// in a file read back by OpenImageIO.
#include <ostream>
#include <Imath/half.h>
#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/tools/fendrolith/cli_support.h"
#include "tools/fendrolith/image/exr_output.h"

namespace fendrolith::movietest {
namespace {

using cli::HalfBitsOf;

Imath::half HalfFromBits(uint16_t bits) {
    Imath::half h;
    h.setBits(bits);
    return h;
}

TEST(ExrOutput, HalfRoundingIsToNearestWithTiesToEven) {
    struct Case {
        double value;
        uint16_t bits;
    };
    const Case cases[] = {
        {0.0, 0x0000},
        {1.0, 0x3C00},
        {1.0 + std::ldexp(1.0, -11), 0x3C00},      // tie, even stays
        {1.0 + 3 * std::ldexp(1.0, -11), 0x3C02},  // tie, rounds up to even
        {1.0 + std::ldexp(1.0, -11) + std::ldexp(1.0, -40), 0x3C01},  // just past the tie
        {std::ldexp(1.0, -24), 0x0001},            // smallest subnormal
        {std::ldexp(1.0, -25), 0x0000},            // tie below it, to even (zero)
        {1.5 * std::ldexp(1.0, -24), 0x0002},
        {std::ldexp(1.0, -14) * (1 - std::ldexp(1.0, -12)), 0x0400},  // rounds up into the normals
        {2.0 - std::ldexp(1.0, -12), 0x4000},      // carries into the exponent
        {65504.0, 0x7BFF},
        {65519.99, 0x7BFF},
        {65520.0, 0x7C00},
        {1e9, 0x7C00},
    };
    for (const Case& c : cases) EXPECT_EQ(HalfBitsOf(c.value), c.bits) << c.value;
}

TEST(ExrOutput, HalfBitsAgreeWithImathWhereTheValueIsAFloat) {
    // Every associated 16-bit value over a grid of colours and alphas is exact in float (it
    // needs at most 32 bits, often fewer); where it is, Imath's float rounding must agree.
    int compared = 0;
    for (uint32_t v = 0; v <= 32768; v += 97) {
        for (uint32_t a = 0; a <= 32768; a += 389) {
            const double value = cli::AssociatedExrValue(v, a, true);
            const float asFloat = static_cast<float>(value);
            if (static_cast<double>(asFloat) != value) continue;
            ASSERT_EQ(HalfBitsOf(value), Imath::half(asFloat).bits()) << v << " " << a;
            ++compared;
        }
    }
    EXPECT_GT(compared, 5000);  // the grid really compared something
}

struct WorldCase {
    bool deep;
    bool fullFloat;
};
// Named in test listings by what it tests, not by its bytes.
inline void PrintTo(const WorldCase& c, std::ostream* os) { *os << (c.deep ? "16-bit" : "8-bit") << (c.fullFloat ? " float" : " half"); }

class ExrRoundTrip : public ::testing::TestWithParam<WorldCase> {};

TEST_P(ExrRoundTrip, ValuesAreTheWorldsOverFullWithColourTimesAlpha) {
    const bool deep = GetParam().deep;
    const bool fullFloat = GetParam().fullFloat;
    const uint32_t full = deep ? 32768 : 255;
    // Opaque, half, faint and transparent pixels with colour; and a 16-bit value past full.
    struct Px {
        uint32_t a, r, g, b;
    };
    std::vector<Px> pixels{{full, full, full / 2, 0}, {full / 2, full, full / 3, 7},
                           {1, full, 1, full / 5},    {0, full, full, full}};
    if (deep) pixels.push_back(Px{32768, 40000, 32769, 65535});
    const int32_t width = static_cast<int32_t>(pixels.size());
    std::vector<Pixel8> row8;
    std::vector<Pixel16> row16;
    for (const Px& p : pixels) {
        row8.push_back(Pixel8{static_cast<uint8_t>(p.a), static_cast<uint8_t>(p.r), static_cast<uint8_t>(p.g),
                              static_cast<uint8_t>(p.b)});
        row16.push_back(Pixel16{static_cast<uint16_t>(p.a), static_cast<uint16_t>(p.r), static_cast<uint16_t>(p.g),
                                static_cast<uint16_t>(p.b)});
    }
    PixelWorld world{};
    world.data = deep ? static_cast<void*>(row16.data()) : static_cast<void*>(row8.data());
    world.flags = deep ? HOST_WORLD_FLAG_DEEP : 0;
    world.width = width;
    world.height = 1;
    world.rowBytes = width * static_cast<int32_t>(deep ? sizeof(Pixel16) : sizeof(Pixel8));
    std::vector<unsigned char> bytes;
    clitest::TempDir dir;
    const std::string path = (dir / "out.exr").string();
    cli::EncodeExr(world, fullFloat, path.c_str(), &bytes);
    clitest::WriteBytes(path, std::string(bytes.begin(), bytes.end()));

    auto input = OIIO::ImageInput::open(path);
    ASSERT_TRUE(input) << OIIO::geterror();
    const OIIO::ImageSpec& desc = input->spec();
    EXPECT_EQ(desc.format, fullFloat ? OIIO::TypeDesc::FLOAT : OIIO::TypeDesc::HALF);
    ASSERT_EQ(desc.nchannels, 4);
    EXPECT_EQ(desc.channelnames, (std::vector<std::string>{"R", "G", "B", "A"}));
    std::vector<float> values(static_cast<size_t>(width) * 4);
    ASSERT_TRUE(input->read_image(0, 0, 0, 4, OIIO::TypeDesc::FLOAT, values.data()));
    for (size_t i = 0; i < pixels.size(); ++i) {
        const Px& p = pixels[i];
        const double alpha = static_cast<double>(p.a) / full;
        const double expected[4] = {p.r * alpha / full, p.g * alpha / full, p.b * alpha / full, alpha};
        for (int c = 0; c < 4; ++c) {
            const float want = fullFloat ? static_cast<float>(expected[c])
                                         : static_cast<float>(HalfFromBits(HalfBitsOf(expected[c])));
            EXPECT_EQ(values[i * 4 + static_cast<size_t>(c)], want) << "pixel " << i << " channel " << c;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, ExrRoundTrip,
                         ::testing::Values(WorldCase{false, false}, WorldCase{false, true}, WorldCase{true, false},
                                           WorldCase{true, true}),
                         [](const ::testing::TestParamInfo<WorldCase>& info) {
                             return std::string(info.param.deep ? "world16" : "world8") +
                                    (info.param.fullFloat ? "_float" : "_half");
                         });

}  // namespace
}  // namespace fendrolith::movietest
