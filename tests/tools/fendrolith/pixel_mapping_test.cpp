// How file samples become world channels and back, and the box filter of --downsample.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tools/fendrolith/pixels/downsample.h"
#include "host/owned_world.h"
#include "tools/fendrolith/pixels/pixel_mapping.h"

namespace fendrolith::cli {
namespace {

// The mappings as the command line documents them, written out once more here.
uint32_t FileToWorld(uint32_t p) { return (p * 32768u + 32767u) / 65535u; }
uint32_t WorldToFile(uint32_t v) { return (v * 65535u + 16384u) / 32768u; }

TEST(PixelMapping, SixteenBitFileToWorldAndBack) {
    for (uint32_t p = 0; p <= 65535; ++p) {
        ASSERT_EQ(File16ToWorld16(static_cast<uint16_t>(p)), FileToWorld(p)) << p;
        ASSERT_LE(File16ToWorld16(static_cast<uint16_t>(p)), 32768) << p;
    }
    EXPECT_EQ(File16ToWorld16(0), 0);
    EXPECT_EQ(File16ToWorld16(1), 1);
    EXPECT_EQ(File16ToWorld16(65534), 32767);
    EXPECT_EQ(File16ToWorld16(65533), 32767);
    EXPECT_EQ(File16ToWorld16(65535), 32768);
    // Every world value survives a trip through a 16-bit file unchanged.
    for (uint32_t v = 0; v <= 32768; ++v) {
        const uint16_t p = World16ToFile16(static_cast<uint16_t>(v));
        ASSERT_EQ(p, WorldToFile(v)) << v;
        ASSERT_EQ(File16ToWorld16(p), v) << v;
    }
    EXPECT_EQ(World16ToFile16(32768), 65535);
    EXPECT_EQ(World16ToFile16(16384), 32768);
    // Beyond full is full, never a wrapped small value.
    EXPECT_EQ(World16ToFile16(32769), 65535);
    EXPECT_EQ(World16ToFile16(65535), 65535);
}

TEST(PixelMapping, EightBitFilesInSixteenBitWorldsAndBack) {
    for (uint32_t p = 0; p <= 255; ++p) {
        const uint16_t v = File8ToWorld16(static_cast<uint8_t>(p));
        ASSERT_EQ(v, FileToWorld(p * 257u)) << p;
        // Written as 16 bits, within one step of p * 257; read as 8 bits again, p itself.
        const int back = World16ToFile16(v);
        ASSERT_LE(std::abs(back - static_cast<int>(p * 257u)), 1) << p;
        ASSERT_EQ(File16ToWorld8(back), p) << p;
    }
    EXPECT_EQ(File8ToWorld16(255), 32768);
    EXPECT_EQ(File8ToWorld16(0), 0);
}

TEST(PixelMapping, SixteenBitFilesInEightBitWorlds) {
    for (uint32_t p = 0; p <= 65535; ++p) {
        ASSERT_EQ(File16ToWorld8(static_cast<uint16_t>(p)), (p + 128u) / 257u) << p;
    }
    EXPECT_EQ(File16ToWorld8(65535), 255);
    EXPECT_EQ(File16ToWorld8(128), 0);
    EXPECT_EQ(File16ToWorld8(129), 1);
    EXPECT_EQ(File16ToWorld8(257 * 7), 7);
}

TEST(PixelMapping, FloatSamplesClampToZeroAndOne) {
    EXPECT_EQ(FloatToFile16(0.0f), 0);
    EXPECT_EQ(FloatToFile16(1.0f), 65535);
    EXPECT_EQ(FloatToFile16(0.5f), 32768);  // 32767.5 rounds up
    EXPECT_EQ(FloatToFile16(-0.25f), 0);
    EXPECT_EQ(FloatToFile16(7.0f), 65535);
    EXPECT_EQ(FloatToFile16(std::numeric_limits<float>::infinity()), 65535);
    EXPECT_EQ(FloatToFile16(-std::numeric_limits<float>::infinity()), 0);
    EXPECT_EQ(FloatToFile16(std::numeric_limits<float>::quiet_NaN()), 0);
    EXPECT_EQ(FloatToFile16(1.0f / 65535.0f), 1);
}

TEST(Downsample, BoxFilterWeightsColourByAlphaAndKeepsEdgeBlocks) {
    host::OwnedWorld source(5, 3, false);
    // Block (0, 0) holds an opaque red pixel, a quarter-visible blue one and two clear greens.
    source.Row<Pixel8>(0)[0] = Pixel8{255, 255, 0, 0};
    source.Row<Pixel8>(0)[1] = Pixel8{64, 0, 0, 255};
    source.Row<Pixel8>(1)[0] = Pixel8{0, 0, 255, 0};
    source.Row<Pixel8>(1)[1] = Pixel8{0, 0, 255, 0};
    // Block (1, 0): all clear, colour is the plain mean.
    source.Row<Pixel8>(0)[2] = Pixel8{0, 10, 20, 30};
    source.Row<Pixel8>(0)[3] = Pixel8{0, 11, 20, 30};
    source.Row<Pixel8>(1)[2] = Pixel8{0, 10, 20, 30};
    source.Row<Pixel8>(1)[3] = Pixel8{0, 10, 21, 31};
    // Block (2, 1), at the corner, holds the one pixel (4, 2).
    source.Row<Pixel8>(2)[4] = Pixel8{200, 1, 2, 3};

    const host::OwnedWorld small = Downsample(source, 2);
    ASSERT_EQ(small.width(), 3);
    ASSERT_EQ(small.height(), 2);
    const Pixel8 a = small.Row<Pixel8>(0)[0];
    EXPECT_EQ(a.alpha, (255 + 64 + 2) / 4);                  // 80, rounded mean
    EXPECT_EQ(a.red, (255 * 255 + 319 / 2) / 319);           // 204
    EXPECT_EQ(a.green, 0);
    EXPECT_EQ(a.blue, (255 * 64 + 319 / 2) / 319);           // 51
    const Pixel8 b = small.Row<Pixel8>(0)[1];
    EXPECT_EQ(b.alpha, 0);
    EXPECT_EQ(b.red, (41 + 2) / 4);
    EXPECT_EQ(b.green, (81 + 2) / 4);
    EXPECT_EQ(b.blue, (121 + 2) / 4);
    const Pixel8 corner = small.Row<Pixel8>(1)[2];
    EXPECT_EQ(corner.alpha, 200);
    EXPECT_EQ(corner.red, 1);
    EXPECT_EQ(corner.blue, 3);
}

}  // namespace
}  // namespace fendrolith::cli
