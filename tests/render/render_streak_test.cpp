// The streak rasteriser: clipping, step count, shared-out alpha, sample positions and weights,
// the stop at the world's edge, and the order of the operator calls.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "render/streak_rasteriser.h"
#include "support/render_support.h"

namespace fendrolith {
namespace {

using render_test::FakeHost;
using render_test::TestWorld;

// One operator call. The channels are copied during the call, so later changes to the source pixel
// cannot alter the record; the pointers serve for comparing addresses.
struct RecordedCall {
    const void* source;
    uint32_t alpha, red, green, blue;
    const void* destination;
    void* result;
};

// The operator is passed as a plain function and has no state of its own, so the calls are
// gathered here. Tests that record must clear the list before drawing.
thread_local std::vector<RecordedCall> tCalls;

// Leaves the result unwritten, so a world can be used for several recorded draws without carrying
// anything over.
template <class Pixel>
void RecordingOp(const Pixel* source, const Pixel* destination, Pixel* result) {
    tCalls.push_back({source, source->alpha, source->red, source->green, source->blue,
                      destination, result});
}

// Stores the sample as it comes, so the bytes show where each call landed.
template <class Pixel>
void StoringOp(const Pixel* source, const Pixel*, Pixel* result) {
    *result = *source;
}

// Position and weight of one call; the weight is the alpha the sample carried.
struct Landing {
    int32_t x, y;
    uint32_t alpha;
};

// Where each recorded call landed in `world`, and with what weight.
template <class Pixel>
std::vector<Landing> Landings(const TestWorld<Pixel>& world) {
    // Each result address is looked up among the world's visible pixels, which works for any
    // stride. The list keeps the order of the calls.
    std::vector<Landing> landings;
    for (const RecordedCall& call : tCalls) {
        bool found = false;
        for (int32_t y = 0; y < world.world().height && !found; ++y) {
            for (int32_t x = 0; x < world.world().width && !found; ++x) {
                if (reinterpret_cast<const void*>(&world.at(x, y)) == call.result) {
                    landings.push_back({x, y, call.alpha});
                    found = true;
                }
            }
        }
        // A call that hits no visible pixel is reported here and left out of the list, so a size
        // check may fail as well.
        EXPECT_TRUE(found) << "a call landed outside the world";
        // The operator has to work in place: what it reads as destination is the pixel it writes.
        EXPECT_EQ(call.destination, call.result);
    }
    return landings;
}

void ExpectLandings(const std::vector<Landing>& actual, const std::vector<Landing>& expected) {
    // The fatal check leaves this helper before the loop could index past the shorter list.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(actual[i].x, expected[i].x) << "call " << i;
        EXPECT_EQ(actual[i].y, expected[i].y) << "call " << i;
        EXPECT_EQ(actual[i].alpha, expected[i].alpha) << "call " << i;
    }
}

// Runs one streak with the recording operator and returns only its own calls, because the list is
// cleared first.
template <class Pixel>
std::vector<Landing> Draw(FakeHost& host, TestWorld<Pixel>& world, StreakSegment segment,
                          Pixel source) {
    tCalls.clear();
    DrawStreak<Pixel>(host.in, segment, world.world(), source, &RecordingOp<Pixel>);
    return Landings(world);
}

// The four calls of one sample at (ix, iy) with weights w00, w10, w01, w11.
void AddSample(std::vector<Landing>& calls, int32_t ix, int32_t iy, uint32_t w00, uint32_t w10,
               uint32_t w01, uint32_t w11) {
    // Left before right, upper row before lower. ExpectLandings compares by index, so this order
    // is part of what is tested.
    calls.push_back({ix, iy, w00});
    calls.push_back({ix + 1, iy, w10});
    calls.push_back({ix, iy + 1, w01});
    calls.push_back({ix + 1, iy + 1, w11});
}

// Channels stand in the order alpha, red, green, blue.
const Pixel8 kOpaque8{255, 10, 20, 30};

TEST(DrawStreak, LeftClippedStartSharesHalfTheAlpha) {
    FakeHost host;
    TestWorld<Pixel8> world(12, 7);
    // From x = 0 to 10 on row 5: 8 steps of 1.25, 9 samples; with half the coverage each
    // sample carries 14 instead of 28.
    const std::vector<Landing> clipped = Draw(host, world, {-10.0, 5.0, 10.0, 5.0}, kOpaque8);
    const std::vector<Landing> unclipped = Draw(host, world, {0.0, 5.0, 10.0, 5.0}, kOpaque8);

    // Whole parts of 0, 1.25, 2.5, 3.75, 5 and so on. The last, 10, is also the last column that
    // fits in a world 12 wide.
    const int32_t columns[9] = {0, 1, 2, 3, 5, 6, 7, 8, 10};
    // 14 is floor(0.5 * 255 / 9). The fractions 0, 0.25, 0.5 and 0.75 leave 14, 10.5, 7 and 3.5 on
    // the left, each truncated. Row 5 is a whole number, so the lower pair gets 0.
    const uint32_t left14[9] = {14, 10, 7, 3, 14, 10, 7, 3, 14};
    const uint32_t right14[9] = {0, 3, 7, 10, 0, 3, 7, 10, 0};
    const uint32_t left28[9] = {28, 21, 14, 7, 28, 21, 14, 7, 28};
    const uint32_t right28[9] = {0, 7, 14, 21, 0, 7, 14, 21, 0};
    std::vector<Landing> expectedClipped;
    std::vector<Landing> expectedUnclipped;
    for (int i = 0; i < 9; ++i) {
        AddSample(expectedClipped, columns[i], 5, left14[i], right14[i], 0, 0);
        AddSample(expectedUnclipped, columns[i], 5, left28[i], right28[i], 0, 0);
    }
    ExpectLandings(clipped, expectedClipped);
    ExpectLandings(unclipped, expectedUnclipped);
}

// The share goes into alpha alone. Colours scaled by the weight as well would be weighted twice
// once an operator multiplies by alpha.
TEST(DrawStreak, PassesTheSourceColoursUnchangedWithEveryWeight) {
    FakeHost host;
    TestWorld<Pixel16> world(8, 8);
    const Pixel16 source{32768, 100, 200, 300};
    tCalls.clear();
    DrawStreak<Pixel16>(host.in, {1.5, 1.5, 4.0, 3.0}, world.world(), source,
                        &RecordingOp<Pixel16>);
    ASSERT_FALSE(tCalls.empty());
    for (const RecordedCall& call : tCalls) {
        EXPECT_EQ(call.red, 100u);
        EXPECT_EQ(call.green, 200u);
        EXPECT_EQ(call.blue, 300u);
    }
}

TEST(DrawStreak, StartEqualToEndDrawsTwoSamplesOfHalfTheAlpha) {
    FakeHost host;
    TestWorld<Pixel8> world8(6, 6);
    // a = 127; at fx = 0.5, fy = 0.25: 0.75 * 63.5 = 47.625 and 0.25 * 63.5 = 15.875.
    std::vector<Landing> expected8;
    // Length 0 still gives one step and so two samples, on the same spot because the step is 0.
    AddSample(expected8, 2, 3, 47, 47, 15, 15);
    AddSample(expected8, 2, 3, 47, 47, 15, 15);
    ExpectLandings(Draw(host, world8, {2.5, 3.25, 2.5, 3.25}, kOpaque8), expected8);

    TestWorld<Pixel16> world16(6, 6);
    std::vector<Landing> expected16;
    // Half of 32768 is 16384; halved across the columns it is 8192, and three quarters and one
    // quarter of that are 6144 and 2048.
    AddSample(expected16, 2, 3, 6144, 6144, 2048, 2048);
    AddSample(expected16, 2, 3, 6144, 6144, 2048, 2048);
    ExpectLandings(Draw(host, world16, {2.5, 3.25, 2.5, 3.25}, Pixel16{32768, 1, 2, 3}),
                   expected16);

    // Odd alphas round down: floor(201 / 2) on a whole pixel.
    std::vector<Landing> odd;
    // On a whole pixel the other three calls are still made, with alpha 0.
    AddSample(odd, 1, 1, 100, 0, 0, 0);
    AddSample(odd, 1, 1, 100, 0, 0, 0);
    ExpectLandings(Draw(host, world8, {1.0, 1.0, 1.0, 1.0}, Pixel8{201, 0, 0, 0}), odd);
}

TEST(DrawStreak, VerticalClipMovesTheStartAndMultipliesTheCoverage) {
    FakeHost host;
    TestWorld<Pixel8> world(6, 6);
    // Top cut in half: from (2, 0) to (2, 4), n = 3, a = floor(0.25 * 0.5 * 255) = 31.
    std::vector<Landing> vertical;
    // Steps of 4/3 put the rows at 0, 1.33, 2.67 and 4. At 1.33 the 31 splits into 20.67 and
    // 10.33, truncated to 20 and 10.
    AddSample(vertical, 2, 0, 31, 0, 0, 0);
    AddSample(vertical, 2, 1, 20, 0, 10, 0);
    AddSample(vertical, 2, 2, 10, 0, 20, 0);
    AddSample(vertical, 2, 4, 31, 0, 0, 0);
    ExpectLandings(Draw(host, world, {2.0, -4.0, 2.0, 4.0}, kOpaque8), vertical);

    // Cut on the left (c = 0.5, start (0, -2)) and then at the top (c = 0.25, start (1, 0)):
    // sqrt(5) long, n = 2, a = floor(0.25 * 255 / 3) = 21, steps (0.5, 1).
    std::vector<Landing> both;
    // The samples are (1, 0), (1.5, 1) and (2, 2); the middle one splits 21 into 10.5 twice,
    // truncated to 10.
    AddSample(both, 1, 0, 21, 0, 0, 0);
    AddSample(both, 1, 1, 10, 10, 0, 0);
    AddSample(both, 2, 2, 21, 0, 0, 0);
    ExpectLandings(Draw(host, world, {-2.0, -6.0, 2.0, 2.0}, kOpaque8), both);

    // Bottom limit H - 2 = 4: from (1, 8) up to (1, 0), cut in half at (1, 4).
    std::vector<Landing> bottom;
    const std::vector<Landing> fromBottom = Draw(host, world, {1.0, 8.0, 1.0, 0.0}, kOpaque8);
    // The list must not be empty before its first entry is read.
    ASSERT_FALSE(fromBottom.empty());
    EXPECT_EQ(fromBottom[0].x, 1);
    EXPECT_EQ(fromBottom[0].y, 4);
    EXPECT_EQ(fromBottom[0].alpha, 31u);  // 4 long, n = 3, c = 0.5
}

TEST(DrawStreak, StopsAtTheFirstSampleWhoseFootprintLeavesTheWorld) {
    FakeHost host;
    TestWorld<Pixel8> world(6, 4);
    // From x = 1 towards 10: 7 steps of 9/7; samples at 1, 2.29, 3.57, 4.86 fit, 6.14 does not.
    const std::vector<Landing> right = Draw(host, world, {1.0, 1.0, 10.0, 1.0}, kOpaque8);
    // Four samples of four calls. Entry 12 opens the last sample and entry 15 is its lower right
    // pixel, in column 5, the last of the world.
    ASSERT_EQ(right.size(), 16u);
    EXPECT_EQ(right[12].x, 4);
    EXPECT_EQ(right[15].x, 5);
    EXPECT_EQ(right[15].y, 2);
    // The alpha is shared among all 8 planned samples, although the edge cuts the walk to 4; the
    // early stop does not make the rest brighter.
    for (const Landing& call : right) EXPECT_LE(call.alpha, 31u);  // floor(255 / 8)
    EXPECT_EQ(right[0].alpha, 31u);

    // The end is not clipped: upwards out of the top after the start on row 1.
    const std::vector<Landing> up = Draw(host, world, {2.0, 1.0, 2.0, -5.0}, kOpaque8);
    // The next sample is at 1 - 1.2 = -0.2. Rounded down, that is row -1 and ends the streak;
    // truncation towards zero would have drawn it in row 0.
    ASSERT_EQ(up.size(), 4u);
    EXPECT_EQ(up[0].y, 1);
}

TEST(DrawStreak, StartOnTheLastFittingColumnIsNotClipped) {
    FakeHost host;
    TestWorld<Pixel8> world(6, 4);
    std::vector<Landing> still;
    // Column 4 is W - 2, where the footprint still fits, so the limit itself counts as inside and
    // the alpha is halved just for the two samples.
    AddSample(still, 4, 1, 127, 0, 0, 0);
    AddSample(still, 4, 1, 127, 0, 0, 0);
    ExpectLandings(Draw(host, world, {4.0, 1.0, 4.0, 1.0}, kOpaque8), still);

    // Towards the right edge: a = floor(255 / 4) at full coverage, then the next sample leaves.
    std::vector<Landing> outwards;
    // Length 4 gives 3 steps, and 4 + 1.33 lies beyond the last fitting column.
    AddSample(outwards, 4, 1, 63, 0, 0, 0);
    ExpectLandings(Draw(host, world, {4.0, 1.0, 8.0, 1.0}, kOpaque8), outwards);
}

TEST(DrawStreak, DrawsNothingWhenThereIsNothingToDraw) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        int32_t width, height;
        StreakSegment segment;
        uint8_t alpha;
    };
    // In an 8 by 8 world the start limit is 6, so 6.5 is already outside. A share can also vanish:
    // 1 / 2 rounds to 0, as does 255 / 286 for a streak 400 long. Huge, infinite and NaN inputs
    // must end before a step count is turned into an integer.
    const Case cases[] = {
        {"both ends left", 8, 8, {-1.0, 2.0, -0.5, 3.0}, 255},
        {"both ends below the last row pair", 8, 8, {2.0, 6.5, 3.0, 9.0}, 255},
        {"both ends right", 8, 8, {6.5, 2.0, 9.0, 3.0}, 255},
        {"both ends above", 8, 8, {2.0, -2.0, 3.0, -0.1}, 255},
        {"alpha 1 shares out to 0", 8, 8, {2.0, 2.0, 2.0, 2.0}, 1},
        {"long streak shares out to 0", 8, 8, {1.0, 1.0, 401.0, 1.0}, 255},
        {"count beyond any integer", 8, 8, {1.0, 1.0, 1e12, 1.0}, 255},
        {"count beyond double range", 8, 8, {1.0, 1.0, 1e300, -1e300}, 255},
        {"infinite end", 8, 8, {1.0, 1.0, inf, 1.0}, 255},
        {"infinite start", 8, 8, {-inf, 1.0, 2.0, 1.0}, 255},
        {"NaN start", 8, 8, {nan, 1.0, 2.0, 1.0}, 255},
        {"NaN end", 8, 8, {1.0, 1.0, 2.0, nan}, 255},
        {"NaN start y on a clipped streak", 8, 8, {-1.0, nan, 2.0, 1.0}, 255},
        {"world one pixel wide", 1, 8, {0.0, 1.0, 0.0, 1.0}, 255},
        {"world one pixel high", 8, 1, {1.0, 0.0, 1.0, 0.0}, 255},
        {"empty world", 0, 0, {0.0, 0.0, 0.0, 0.0}, 255},
        {"negative world size", -5, -5, {0.0, 0.0, 0.0, 0.0}, 255},
        {"clipped start far outside", 8, 8, {1e35, -1.0, 1e35, 1.0}, 255},
    };
    FakeHost host;
    for (const Case& c : cases) {
        // The memory is at least one pixel each way, and the size under test is written in
        // afterwards, which allows zero and negative sizes.
        TestWorld<Pixel8> world(std::max(c.width, 1), std::max(c.height, 1));
        world.world().width = c.width;
        world.world().height = c.height;
        tCalls.clear();
        DrawStreak<Pixel8>(host.in, c.segment, world.world(), Pixel8{c.alpha, 1, 2, 3},
                           &RecordingOp<Pixel8>);
        // Calls with alpha 0 would count as failures too: the operator must not be called at all.
        EXPECT_TRUE(tCalls.empty()) << c.what;
    }
}

// One step more would leave 32768 / 32769, which rounds to 0, so this length sits right at the end
// of the drawable range for 16 bits.
TEST(DrawStreak, LongestDrawableStreakKeepsItsSharedAlpha) {
    FakeHost host;
    TestWorld<Pixel16> world(10, 3);
    // 0.71 * 46150 = 32766.5: n = 32767, a = 32768 / 32768 = 1, steps of 46150 / 32767.
    tCalls.clear();
    DrawStreak<Pixel16>(host.in, {0.0, 0.0, 46150.0, 0.0}, world.world(), Pixel16{32768, 5, 6, 7},
                        &RecordingOp<Pixel16>);
    const std::vector<Landing> calls = Landings(world);
    // Seven samples fit: 8.45 needs columns 8 and 9, and 9 is the last of a world 10 wide.
    ASSERT_EQ(calls.size(), 28u);  // x = 0, 1.41, ... 8.45; the next at 9.86 leaves
    EXPECT_EQ(calls[0].alpha, 1u);
    for (const Landing& call : calls) EXPECT_LE(call.alpha, 1u);
    // Entry 24 is the first call of the seventh sample.
    EXPECT_EQ(calls[24].x, 8);
}

TEST(DrawStreak, WritesOnlyItsFootprintWhateverTheStride) {
    FakeHost host;
    struct Layout {
        int32_t padding;
        bool bottomUp;
    };
    // Tight and padded rows, top-down and bottom-up: the pixel address has to come from the
    // world's stride, not from its width.
    const Layout layouts[] = {{0, false}, {3, false}, {0, true}, {2, true}};
    for (const Layout& layout : layouts) {
        TestWorld<Pixel16> world =
            render_test::PaddedWorld<Pixel16>(5, 4, layout.padding, layout.bottomUp);
        // A streak of length 0 writes the same four pixels twice, and the storing operator keeps
        // the last value, so the result does not add up.
        DrawStreak<Pixel16>(host.in, {1.0, 2.0, 1.0, 2.0}, world.world(),
                            Pixel16{32768, 1, 2, 3}, &StoringOp<Pixel16>);
        for (int32_t y = 0; y < 4; ++y) {
            for (int32_t x = 0; x < 5; ++x) {
                const Pixel16 p = world.at(x, y);
                const bool touched = (x == 1 || x == 2) && (y == 2 || y == 3);
                // The last call of the last sample, (ix + 1, iy + 1), has weight 0.
                const uint16_t alpha = x == 1 && y == 2 ? 16384 : 0;
                // Red shows that all four pixels were written, including the three whose weight is
                // 0; alpha alone could not tell them from untouched ones.
                EXPECT_EQ(p.red, touched ? 1 : 0) << x << "," << y;
                EXPECT_EQ(p.alpha, alpha) << x << "," << y;
            }
        }
        EXPECT_TRUE(world.OutsideUntouched());
    }
}

TEST(DrawStreak, AsksTheHostForOneSquareRoot) {
    FakeHost host;
    TestWorld<Pixel8> world(8, 8);
    // Set up before the draw so that the host's maths calls made by it are logged.
    render_test::MathLog mathLog;
    DrawStreak<Pixel8>(host.in, {-3.0, 1.0, 3.0, 9.0}, world.world(), kOpaque8,
                       &RecordingOp<Pixel8>);
    const std::vector<std::pair<render_test::MathCall, double>> calls = mathLog.calls;
    // One call means the length is worked out once, after clipping. The logged argument is the
    // squared length; taken before clipping it would be 36 + 64 = 100.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, render_test::MathCall::SquareRoot);
    // Clipped to (0, 5): the remaining segment is (3, 4) long.
    EXPECT_EQ(calls[0].second, 25.0);
}

}  // namespace
}  // namespace fendrolith
