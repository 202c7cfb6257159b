// Scatter geometry: scales, layer frame, twist tables, the direction generator and the
// projection of one pixel with its near test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

#include "render/scatter_geometry.h"
#include "support/render_support.h"

namespace fendrolith {
namespace {

using render_test::MathCall;
using render_test::FakeHost;

TEST(PixelScale, TurnsEveryRationalIntoDoublesBeforeDividing) {
    FakeHost host;
    host.in.downsampleX = {1, 2};
    host.in.downsampleY = {1, 3};
    host.in.pixelAspectRatio = {10, 11};
    const PixelScale scale = MakePixelScale(host.in);
    // 1/2 with aspect 10/11 gives 1.1 / 2 = 0.55. Dividing the integers first would give 0 for 1/2
    // and for 10/11. The comparison is exact, so the order of the operations matters too.
    EXPECT_EQ(scale.sx, 1.0 * (11.0 / 10.0) / 2.0);
    EXPECT_EQ(scale.sy, 1.0 / 3.0);
    EXPECT_EQ(scale.invSx, 1.0 / scale.sx);
    EXPECT_EQ(scale.invSy, 1.0 / scale.sy);
    EXPECT_TRUE(IsUsableScale(scale));

    // 11 pixels at 0.55 are 20 layer units wide and 4 rows at 1/3 are 12 high, which puts the
    // centre at (10, 6). The viewer stands one frame width away.
    const LayerFrame frame = MakeLayerFrame(scale, 11, 4);
    EXPECT_EQ(frame.width, 11.0 * scale.invSx);
    EXPECT_EQ(frame.height, 4.0 * 3.0);
    EXPECT_EQ(frame.centreX, frame.width * 0.5);
    EXPECT_EQ(frame.centreY, 6.0);
    EXPECT_EQ(frame.viewerDistance, frame.width);
}

TEST(PixelScale, ZeroOrNegativeRationalsAreNotUsable) {
    const HostRational one{1, 1};
    struct Case {
        HostRational x, y, aspect;
    };
    // A zero on either side of a fraction makes the scale zero or infinite, 0/0 makes it NaN, and
    // one negative term turns it negative. None of these has a usable inverse, so each must be
    // refused.
    const Case cases[] = {
        {{0, 1}, one, one},  {{1, 0}, one, one},  {one, {0, 1}, one},  {one, {1, 0}, one},
        {one, one, {0, 1}},  {one, one, {1, 0}},  {{0, 0}, one, one},  {{-1, 2}, one, one},
        {one, one, {-4, 3}},
    };
    for (const Case& c : cases) {
        FakeHost host;
        host.in.downsampleX = c.x;
        host.in.downsampleY = c.y;
        host.in.pixelAspectRatio = c.aspect;
        EXPECT_FALSE(IsUsableScale(MakePixelScale(host.in)))
            << c.x.num << "/" << c.x.den << " " << c.y.num << "/" << c.y.den << " "
            << c.aspect.num << "/" << c.aspect.den;
    }
}

TEST(TwistTable, RunsFromTheLeftTwistToTheRightTwist) {
    FakeHost host;
    // Right twist 90, left twist 0: the angle grows evenly over entries 0 to 320, with 45 degrees
    // at entry 160. Each entry holds cos, sin, sin and -cos, so depth is mirrored even without a
    // twist.
    const TwistTable table = BuildTwistTable(host.in, 90.0, 0.0);
    const TwistEntry& left = table.entries[0];
    EXPECT_EQ(left.m00, 1.0);
    EXPECT_EQ(left.m01, 0.0);
    EXPECT_EQ(left.m10, 0.0);
    EXPECT_EQ(left.m11, -1.0);
    const TwistEntry& middle = table.entries[160];
    EXPECT_NEAR(middle.m00, std::sqrt(0.5), 1e-15);
    EXPECT_NEAR(middle.m01, std::sqrt(0.5), 1e-15);
    EXPECT_EQ(middle.m10, middle.m01);
    EXPECT_EQ(middle.m11, -middle.m00);
    EXPECT_NEAR(table.entries[320].m01, 1.0, 1e-15);
    EXPECT_NEAR(table.entries[320].m00, 0.0, 1e-15);
    // One entry past the right edge, on the same slope: 90 * 321 / 320 = 90.28125 degrees. It
    // gives entry 320 an upper neighbour to interpolate towards.
    EXPECT_NEAR(table.entries[321].m00, std::cos(90.28125 * std::numbers::pi / 180.0), 1e-15);
}

TEST(TwistTable, AngleIsEvaluatedTermByTermInItsOrder) {
    // Taking R * 0.003125 first, or a rounded pi / 180, would change these bits.
    EXPECT_EQ(TwistAngle(66, 18.834075927734375, 258.4141082763672), 0x1.d2e97fb24bbbbp+1);
    EXPECT_EQ(TwistAngle(240, -94.42149353027344, 204.0034637451172), -0x1.6224415d523e4p-2);
    // At index 0 the right twist drops out and the left one has weight 320, which 0.003125 = 1/320
    // cancels, leaving -30 degrees in radians. The comparison is exact, so regrouping the factors
    // may fail it.
    EXPECT_EQ(TwistAngle(0, 90.0, -30.0), -30.0 * 320.0 * 0.003125 * 0.017453292519943295);
}

TEST(TwistTable, BothTablesAskTheHostSecondTimeFirst) {
    FakeHost host;
    TwistTable table0;
    TwistTable tableB;
    render_test::MathLog mathLog;
    BuildTwistTables(host.in, 10.0, 20.0, 30.0, 40.0, table0, tableB);
    const auto calls = mathLog.calls;
    ASSERT_EQ(calls.size(), 4u * 322u);
    for (int32_t k = 0; k < 322; ++k) {
        // Each index makes four calls in a fixed order: cosine and sine for the second time, then
        // cosine and sine for the first. Building one whole table after the other would give the
        // same values but break this order.
        const std::size_t at = 4 * static_cast<std::size_t>(k);
        EXPECT_EQ(calls[at].first, MathCall::Cosine);
        EXPECT_EQ(calls[at].second, TwistAngle(k, 30.0, 40.0));
        EXPECT_EQ(calls[at + 1].first, MathCall::Sine);
        EXPECT_EQ(calls[at + 1].second, TwistAngle(k, 30.0, 40.0));
        EXPECT_EQ(calls[at + 2].first, MathCall::Cosine);
        EXPECT_EQ(calls[at + 2].second, TwistAngle(k, 10.0, 20.0));
        EXPECT_EQ(calls[at + 3].first, MathCall::Sine);
        EXPECT_EQ(calls[at + 3].second, TwistAngle(k, 10.0, 20.0));
    }
    // The same tables one at a time.
    const TwistTable single0 = BuildTwistTable(host.in, 10.0, 20.0);
    const TwistTable singleB = BuildTwistTable(host.in, 30.0, 40.0);
    for (std::size_t k = 0; k < 322; ++k) {
        EXPECT_EQ(table0.entries[k].m01, single0.entries[k].m01);
        EXPECT_EQ(table0.entries[k].m11, single0.entries[k].m11);
        EXPECT_EQ(tableB.entries[k].m00, singleB.entries[k].m00);
        EXPECT_EQ(tableB.entries[k].m10, singleB.entries[k].m10);
    }
}

TEST(DirectionGenerator, FirstDrawsFromTheRenderSeed) {
    DirectionGenerator generator{kDirectionSeed};
    // s = s * 1103515245 + 12345 mod 2^32 from 1024; 4 * ((s >> 16) & 0x7FFF) - 65534.
    const int32_t expected[] = {-39706, 30998, -34854, 49542, -46290, -12802};
    for (int32_t draw : expected) EXPECT_EQ(NextDirection(generator), draw);
    // Checks the whole state after six draws, since the draws themselves show only 15 bits of it.
    EXPECT_EQ(generator.state, 863961226u);

}

// Layer-space frame of a layer `width` x `height` at full resolution.
LayerFrame FullFrame(int32_t width, int32_t height) {
    // With the default scale one layer unit is one pixel, so tests can read positions directly in
    // pixels.
    return MakeLayerFrame(PixelScale{}, width, height);
}

TEST(ProjectPixel, WithoutScatterOrTwistEveryPixelStaysInPlace) {
    FakeHost host;
    host.in.downsampleX = {1, 2};
    host.in.downsampleY = {1, 4};
    host.in.pixelAspectRatio = {10, 11};
    const PixelScale scale = MakePixelScale(host.in);
    const LayerFrame frame = MakeLayerFrame(scale, 20, 9);
    const TwistTable flat = BuildTwistTable(host.in, 0.0, 0.0);
    for (int32_t j : {0, 4, 8}) {
        for (int32_t k : {0, 7, 19}) {
            const PixelProjection p =
                ProjectPixel(host.in, scale, frame, k, j, 123, -456, 789, 0.0, flat, 0.0, flat);
            ASSERT_TRUE(p.visible);
            EXPECT_NEAR(p.segment.startX, k, 1e-12);
            EXPECT_NEAR(p.segment.startY, j, 1e-12);
            EXPECT_NEAR(p.segment.endX, k, 1e-12);
            EXPECT_NEAR(p.segment.endY, j, 1e-12);
            // Depth exactly 0 counts as not in front, so an undisturbed pixel is drawn behind.
            EXPECT_FALSE(p.front);
        }
    }
}

TEST(ProjectPixel, StartsAtTheSecondTimeAndIsInFrontWhenPushedTowardsTheViewer) {
    FakeHost host;
    const PixelScale scale{};
    const LayerFrame frame = FullFrame(40, 40);
    const TwistTable flat = BuildTwistTable(host.in, 0.0, 0.0);
    // Straight along +z by 2 * 5: untwisted, depth mirrors to Z' = -10, in front of the layer.
    const PixelProjection towards =
        ProjectPixel(host.in, scale, frame, 30, 10, 0, 0, 60000, 0.0, flat, 5.0, flat);
    ASSERT_TRUE(towards.visible);
    EXPECT_TRUE(towards.front);
    EXPECT_NEAR(towards.segment.endX, 30.0, 1e-12);
    EXPECT_NEAR(towards.segment.endY, 10.0, 1e-12);
    // p = 40 / 30 magnifies about the centre (20, 20).
    EXPECT_NEAR(towards.segment.startX, 10.0 * 4.0 / 3.0 + 20.0, 1e-6);
    EXPECT_NEAR(towards.segment.startY, -10.0 * 4.0 / 3.0 + 20.0, 1e-6);

    const PixelProjection away =
        ProjectPixel(host.in, scale, frame, 30, 10, 0, 0, -60000, 0.0, flat, 5.0, flat);
    ASSERT_TRUE(away.visible);
    EXPECT_FALSE(away.front);
    // Pushed the other way, depth is +10 and the factor 40 / 50 = 0.8, so the point shrinks
    // towards the centre and starts at x = 28.
    EXPECT_NEAR(away.segment.startX, 10.0 * 0.8 + 20.0, 1e-6);
}

TEST(ProjectPixel, TwistFollowsTheColumnBetweenLeftAndRight) {
    FakeHost host;
    const PixelScale scale{};
    const LayerFrame frame = FullFrame(320, 40);  // u = k
    const TwistTable table = BuildTwistTable(host.in, 90.0, 0.0);
    // Column 0 keeps the untwisted matrix.
    const PixelProjection left =
        ProjectPixel(host.in, scale, frame, 0, 5, 1, 2, 3, 0.0, table, 0.0, table);
    ASSERT_TRUE(left.visible);
    EXPECT_EQ(left.segment.startX, 0.0);
    EXPECT_EQ(left.segment.startY, 5.0);
    // The middle column turns by 45 degrees: (Py cos 45, Py sin 45) seen from 320 away.
    const double py = 5.0 - 20.0;
    const double depth = py * std::sqrt(0.5);
    const double perspective = 320.0 / (depth + 320.0);
    const PixelProjection middle =
        ProjectPixel(host.in, scale, frame, 160, 5, 1, 2, 3, 0.0, table, 0.0, table);
    ASSERT_TRUE(middle.visible);
    EXPECT_NEAR(middle.segment.startX, 0.0 * perspective + 160.0, 1e-9);
    EXPECT_NEAR(middle.segment.startY, py * std::sqrt(0.5) * perspective + 20.0, 1e-9);
    EXPECT_TRUE(middle.front);  // above the centre line the turn brings it forward
    // Half-way between entries: the matrix is the mean of its neighbours.
    const LayerFrame wide = FullFrame(640, 40);
    const PixelProjection between =
        ProjectPixel(host.in, scale, wide, 1, 5, 1, 2, 3, 0.0, table, 0.0, table);
    const TwistEntry& e0 = table.entries[0];
    const TwistEntry& e1 = table.entries[1];
    const double m00 = (e1.m00 - e0.m00) * 0.5 + e0.m00;
    const double m10 = (e1.m10 - e0.m10) * 0.5 + e0.m10;
    const double turnedY = m00 * py;
    const double p = 640.0 / (m10 * py + 640.0);
    ASSERT_TRUE(between.visible);
    EXPECT_EQ(between.segment.startY, turnedY * p + 20.0);
}

TEST(ProjectPixel, NearTestHidesPointsCloserThanOneToTheViewer) {
    FakeHost host;
    const PixelScale scale{};
    // One pixel wide, ten high: the viewer stands 1 in front; at 90 degrees Z' = Py.
    const LayerFrame frame = FullFrame(1, 10);
    const TwistTable flat = BuildTwistTable(host.in, 0.0, 0.0);
    const TwistTable turned = BuildTwistTable(host.in, 90.0, 90.0);
    struct Case {
        int32_t row;
        const TwistTable* table0;
        const TwistTable* tableB;
        bool visible;
    };
    // D is the viewer distance plus Z'. Row 4 is 1 above the centre, so it reaches D = 0 when
    // turned but keeps D = 1 when flat. Exactly 1 is still visible, and a pixel that fails at
    // either time is not drawn at all.
    const Case cases[] = {
        {4, &turned, &turned, false},  // D = 1 + (4 - 5) = 0
        {5, &turned, &turned, true},   // D = 1 + cos 90 * 0, not below 1
        {6, &turned, &turned, true},
        {4, &flat, &turned, false},    // fails at the second time only
        {4, &turned, &flat, false},    // fails at the first time only
        {4, &flat, &flat, true},
    };
    for (const Case& c : cases) {
        const PixelProjection p =
            ProjectPixel(host.in, scale, frame, 0, c.row, 0, 0, 0, 0.0, *c.table0, 0.0, *c.tableB);
        EXPECT_EQ(p.visible, c.visible) << "row " << c.row;
    }
}

TEST(ProjectPixel, ColumnWithoutAPlaceInTheTablesIsNotDrawn) {
    FakeHost host;
    const TwistTable flat = BuildTwistTable(host.in, 0.0, 0.0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The third member is the inverse of sx. Zero makes the frame 0 wide and the column's place 0
    // / 0, and NaN carries straight through. The range test must reject NaN too, since converting
    // it to an index is undefined.
    const PixelScale scales[] = {{1.0, 1.0, 0.0, 1.0}, {1.0, 1.0, nan, 1.0}};
    for (const PixelScale& scale : scales) {
        const LayerFrame frame = MakeLayerFrame(scale, 8, 8);
        EXPECT_FALSE(
            ProjectPixel(host.in, scale, frame, 3, 3, 1, 2, 3, 1.0, flat, 1.0, flat).visible);
    }
    // A frame narrower than the columns asked for.
    const PixelScale unit{};
    // In a frame 2 wide, column 5 falls at place 5 * 320 / 2 = 800, far past the last entry, 321.
    // Column 1 falls at 160 and is drawn.
    const LayerFrame narrow = FullFrame(2, 8);
    EXPECT_FALSE(ProjectPixel(host.in, unit, narrow, 5, 3, 1, 2, 3, 0.0, flat, 0.0, flat).visible);
    EXPECT_TRUE(ProjectPixel(host.in, unit, narrow, 1, 3, 1, 2, 3, 0.0, flat, 0.0, flat).visible);
}

TEST(ProjectPixel, AsksTheHostForTheDirectionLength) {
    FakeHost host;
    const TwistTable flat = BuildTwistTable(host.in, 0.0, 0.0);
    render_test::MathLog mathLog;
    ProjectPixel(host.in, PixelScale{}, FullFrame(4, 4), 1, 1, 3, 4, 12, 1.0, flat, 1.0, flat);
    const auto calls = mathLog.calls;
    // One root serves both times, because the pixel has a single direction and only the scatter
    // amount and the table differ between them.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, MathCall::SquareRoot);
    // 9 + 16 + 144 = 169, plus 0.001. The small term keeps the length above zero, so an all-zero
    // direction, as the near test passes, doesn't lead to a division by zero.
    EXPECT_EQ(calls[0].second, 169.001);
}

}  // namespace
}  // namespace fendrolith
