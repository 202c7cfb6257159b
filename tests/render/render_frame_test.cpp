// The render pass: sample times, parameter reads, pass-through, clearing, the scan with its
// progress and stop, determinism across renders and threads, and records it must refuse.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

#include "render/render_frame.h"
#include "render/scatter_geometry.h"
#include "render/streak_rasteriser.h"
#include "shell/main_entry.h"
#include "transfer/transfer_ops.h"
#include "support/render_support.h"

namespace fendrolith {
namespace {

using render_test::MathCall;
using render_test::SamePixels;
using render_test::FakeHost;
using render_test::TestWorld;

// Widened to uint32_t so that the arithmetic in PaintLayer, such as full + 1 and the products
// taken modulo it, runs in 32 bits and can't wrap at the channel's own width.
template <class Pixel>
constexpr uint32_t kFull = static_cast<uint32_t>(PixelTraits<Pixel>::kFull);

// Channels are in alpha, red, green, blue order, which the brace initialiser relies on. The casts
// are needed because braces reject narrowing, and they drop high bits silently, so callers must
// pass values that fit the channel.
template <class Pixel>
Pixel MakePixel(uint32_t alpha, uint32_t red, uint32_t green, uint32_t blue) {
    using Channel = typename PixelTraits<Pixel>::Channel;
    return {static_cast<Channel>(alpha), static_cast<Channel>(red), static_cast<Channel>(green),
            static_cast<Channel>(blue)};
}

// Varied pixels: every fourth one transparent, some opaque, the rest in between.
template <class Pixel>
void PaintLayer(TestWorld<Pixel>& layer) {
    // Pixels go through at(x, y) and depend only on the scan index, so worlds of equal size get
    // the same picture whatever their padding or row direction. The layout test below depends on
    // this.
    const uint32_t full = kFull<Pixel>;
    for (int32_t y = 0; y < layer.world().height; ++y) {
        for (int32_t x = 0; x < layer.world().width; ++x) {
            const uint32_t i = static_cast<uint32_t>(y * layer.world().width + x);
            // Alpha 0 does not mean an all-zero pixel: index 0 is transparent yet gets green 5 and
            // blue 100. The last branch stays below full because it is taken modulo full; index 2,
            // for example, gives 2 * 37 + 11 = 85 before the modulo.
            const uint32_t alpha = i % 4 == 0 ? 0 : i % 4 == 1 ? full : (i * 37 + 11) % full;
            layer.at(x, y) =
                MakePixel<Pixel>(alpha, (i * 53) % (full + 1), (i * 97 + 5) % (full + 1),
                                 (i * 29 + 100) % (full + 1));
        }
    }
}

// All three values are nonzero, so a render with this scene takes the drawing path and not the
// pass-through copy. Tests that need a clear, a scan or a failure on that path call it first.
void SetScene(FakeHost& host) {
    host.SetParamFixed(ParamScatter, 2.5);
    host.SetParamFixed(ParamRightTwist, 30.0);
    host.SetParamFixed(ParamLeftTwist, -20.0);
}

// Builds the flat list that Pixels() is compared with when a whole world should hold one value.
template <class Pixel>
std::vector<Pixel> Filled(std::size_t count, const Pixel& p) {
    return std::vector<Pixel>(count, p);
}

TEST(SampleTimes, FollowTheShutterInInt32Terms) {
    struct Case {
        // Phase and angle are 16.16 fractions of one time step: 65536 is a whole step and 32768
        // half a step.
        int32_t current, step, phase, angle;
        int32_t t0, t1, tB;
    };
    // In the second row 10 * -19661 = -196610 shifts down to -4, so t0 is 96, and 10 * 32768 >> 16
    // = 5 puts t1 at 101. In the third, 500.5 drops to 500, so t0 and t1 are both 550 and tB moves
    // on by the step of 1001 to 1551. When t1 differs from t0, tB equals t1.
    const Case cases[] = {
        {0, 1, 0, 0, 0, 0, 1},                      // closed shutter: one step later
        {100, 10, -19661, 32768, 96, 101, 101},     // -3.00003 shifts down to -4
        {50, 1001, 32768, 0, 550, 550, 1551},
        {-40, 100, -65536, 65536, -140, -40, -40},
        // Products beyond int32 are formed in 64 bits: 2^36 >> 16 and 2^35 >> 16.
        {1000, 1 << 20, 65536, 32768, 1000 + (1 << 20), 1000 + (1 << 20) + (1 << 19),
         1000 + (1 << 20) + (1 << 19)},
        {0, 1 << 24, -(16 << 16), 0, -(1 << 28), -(1 << 28), -(1 << 28) + (1 << 24)},
    };
    for (const Case& c : cases) {
        FakeHost host;
        host.in.currentTime = c.current;
        host.in.timeStep = c.step;
        host.in.shutterPhase = c.phase;
        host.in.shutterAngle = c.angle;
        const std::optional<SampleTimes> times = MakeSampleTimes(host.in);
        // This has to be an ASSERT: the lines below dereference the optional, which is undefined
        // when it is empty.
        ASSERT_TRUE(times.has_value()) << c.current << " " << c.step;
        EXPECT_EQ(times->t0, c.t0) << c.current << " " << c.step;
        EXPECT_EQ(times->t1, c.t1) << c.current << " " << c.step;
        EXPECT_EQ(times->tB, c.tB) << c.current << " " << c.step;
    }
}

TEST(SampleTimes, TimesBeyondInt32FailTheRenderUntouched) {
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    struct Case {
        int32_t current, step, phase, angle;
    };
    // Each row pushes one sum out of range. In the first, 100 * 32768 >> 16 = 50 is added to kMax
    // - 5. In the second t0 still fits, but the angle adds 200 to kMax - 100. In the last the
    // phase alone asks for twice kMax.
    const Case cases[] = {
        {kMax - 5, 100, 32768, 0},      // t0
        {kMax - 100, 100, 0, 65536 * 2},  // t1
        {kMax - 5, 10, 0, 0},           // tB, one step after a closed shutter
        {kMin + 2, 10, -65536, 0},      // t0 below
        {0, kMax, 65536 * 2, 0},
    };
    for (const Case& c : cases) {
        FakeHost host;
        host.in.currentTime = c.current;
        host.in.timeStep = c.step;
        host.in.shutterPhase = c.phase;
        host.in.shutterAngle = c.angle;
        EXPECT_FALSE(MakeSampleTimes(host.in).has_value());
        SetScene(host);
        TestWorld<Pixel8> layer(3, 3);
        PaintLayer(layer);
        TestWorld<Pixel8> output(3, 3);
        // A value that neither a clear nor a copy of the painted layer would leave behind, so any
        // write to the output shows up in the comparison below.
        output.Fill(MakePixel<Pixel8>(9, 9, 9, 9));
        EXPECT_EQ(host.Render(layer.world(), output.world()), HostErrGeneric);
        // The times are worked out before any parameter is read, so this failure leaves no
        // checkout waiting for its checkin.
        EXPECT_TRUE(host.checkouts.empty());
        EXPECT_EQ(host.fills.size() + host.copies.size(), 0u);
        EXPECT_TRUE(SamePixels(output.Pixels(), Filled<Pixel8>(9, MakePixel<Pixel8>(9, 9, 9, 9))));
    }
}

TEST(RenderFrame, ReadsTheModeThenTheSixValuesAtBothTimes) {
    FakeHost host;
    host.in.currentTime = 100;
    host.in.timeStep = 10;
    host.in.shutterPhase = -19661;
    host.in.shutterAngle = 32768;
    TestWorld<Pixel8> layer(2, 2);
    TestWorld<Pixel8> output(2, 2);
    ASSERT_EQ(host.Render(layer.world(), output.world()), HostErrNone);
    // The shutter settings are those of the second SampleTimes row, giving t0 = 96 and tB = 101.
    // The mode is read at t0 only, the three amounts at t0 and again at tB.
    const std::vector<std::pair<int32_t, int32_t>> expected = {
        {ParamTransferMode, 96}, {ParamScatter, 96},  {ParamRightTwist, 96}, {ParamLeftTwist, 96},
        {ParamScatter, 101},     {ParamRightTwist, 101}, {ParamLeftTwist, 101}};
    EXPECT_EQ(host.CheckedOut(), expected);
    // One checkin for each of the seven checkouts; a read that kept its parameter would make this
    // number smaller.
    EXPECT_EQ(host.checkins.size(), 7u);
}

template <class Pixel>
void ExpectPassThroughInEveryMode() {
    // The drawing tests use modes 1 to 4; 0 and 9 lie outside that range and must still copy the
    // layer without an error.
    for (int32_t mode : {1, 2, 3, 4, 0, 9}) {
        FakeHost host;
        host.SetParamRaw(ParamTransferMode, mode);
        // A value that is zero at both sample times only: nonzero elsewhere is not looked at.
        host.SetParamFixedAt(ParamScatter, 5, 4.0);
        // The layer is stored bottom-up with padding 2 and the output has padding 1, so copying
        // the memory as one block would not reproduce the picture. Rows have to be matched up one
        // by one.
        TestWorld<Pixel> layer = render_test::PaddedWorld<Pixel>(5, 4, 2, true);
        PaintLayer(layer);
        TestWorld<Pixel> output = render_test::PaddedWorld<Pixel>(5, 4, 1);
        output.Fill(MakePixel<Pixel>(1, 2, 3, 4));
        ASSERT_EQ(host.Render(layer.world(), output.world()), HostErrNone) << mode;
        EXPECT_TRUE(SamePixels(output.Pixels(), layer.Pixels())) << mode;
        // Exactly one host copy, no clear and no progress report: pass-through is decided before
        // any of the drawing work starts.
        EXPECT_EQ(host.copies.size(), 1u);
        EXPECT_EQ(host.fills.size(), 0u);
        EXPECT_TRUE(host.progress.empty());
    }
}

TEST(RenderFrame, AllSixValuesZeroPassesTheLayerThroughInEveryMode) {
    ExpectPassThroughInEveryMode<Pixel8>();
    ExpectPassThroughInEveryMode<Pixel16>();
}

TEST(RenderFrame, OneValueNonzeroAtEitherTimeDraws) {
    const ParamIndex indices[] = {ParamScatter, ParamRightTwist, ParamLeftTwist};
    for (ParamIndex index : indices) {
        // Time 0 is t0 and time 1 is tB for this host, so each of the six values gets a turn at
        // being the only nonzero one.
        for (int32_t time : {0, 1}) {
            FakeHost host;  // t0 = 0, closed shutter: tB = 1
            // The smallest nonzero 16.16 value. A zero test with a tolerance, or one that rounds
            // to whole units, would wrongly pass the layer through.
            host.SetParamFixedAt(index, time, 1.0 / 65536.0);
            TestWorld<Pixel8> layer(3, 3);
            TestWorld<Pixel8> output(3, 3);
            ASSERT_EQ(host.Render(layer.world(), output.world()), HostErrNone);
            // The layer is left unpainted because only the route matters here: a clear and no copy
            // means that the drawing path was taken.
            EXPECT_EQ(host.copies.size(), 0u) << index << " at " << time;
            EXPECT_EQ(host.fills.size(), 1u) << index << " at " << time;
        }
    }
}

TEST(RenderFrame, TransparentLayerGivesAClearedOutputWithProgressPerRow) {
    FakeHost host;
    SetScene(host);
    TestWorld<Pixel16> layer(4, 3);
    TestWorld<Pixel16> output(4, 3);
    output.Fill(MakePixel<Pixel16>(7, 7, 7, 7));
    render_test::MathLog mathLog;
    ASSERT_EQ(host.Render(layer.world(), output.world()), HostErrNone);
    // Takes a copy of the log straight after the render, so the checks work on a list that later
    // maths calls can't extend.
    const auto calls = mathLog.calls;
    EXPECT_TRUE(SamePixels(output.Pixels(), Filled<Pixel16>(12, Pixel16{})));
    // Progress is reported with the row just scanned and the row count, even for rows in which
    // nothing was drawn.
    const std::vector<std::pair<int32_t, int32_t>> progress = {{0, 3}, {1, 3}, {2, 3}};
    EXPECT_EQ(host.ProgressRows(), progress);
    // Two tables of 322 entries take one cosine and one sine per entry, 1288 calls in all.
    // Transparent pixels are skipped before their projection, which is where a square root would
    // be asked for.
    EXPECT_EQ(calls.size(), 4u * 322u);  // the tables only, no square root
}

TEST(RenderFrame, SpendsOneRootPerOpaquePixelAndOnePerStreak) {
    FakeHost host;
    // This one small value is enough to leave the pass-through path; without it no streak would be
    // drawn and no root counted.
    host.SetParamFixed(ParamRightTwist, 0.001);  // every pixel stays near its place
    TestWorld<Pixel8> layer(6, 5);
    PaintLayer(layer);
    // Away from the top and left edges and with room on the right and below, so that no
    // streak is clipped away whole.
    std::size_t opaque = 0;
    for (int32_t y = 0; y < 5; ++y) {
        for (int32_t x = 0; x < 6; ++x) {
            if (x == 0 || y == 0) layer.at(x, y) = Pixel8{};
            // Counts each pixel with nonzero alpha, partly transparent ones included, since these
            // are the ones that get projected. Of the 20 inner pixels, indices 8, 16, 20 and 28
            // are multiples of four and therefore clear.
            if (layer.at(x, y).alpha != 0) ++opaque;
        }
    }
    ASSERT_GT(opaque, 10u);
    TestWorld<Pixel8> output(10, 10);
    render_test::MathLog mathLog;
    ASSERT_EQ(host.Render(layer.world(), output.world()), HostErrNone);
    const auto calls = mathLog.calls;
    std::size_t roots = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].first == MathCall::SquareRoot) {
            ++roots;
            // Both tables must be complete before the first pixel is projected, so no root may
            // appear among the first 1288 calls.
            EXPECT_GE(i, 4u * 322u) << "trigonometry after the tables";
        }
    }
    EXPECT_EQ(calls.size() - roots, 4u * 322u);
    // One root is for the length of the pixel's scatter direction and the other for its streak. A
    // streak clipped away entirely could lower the count, hence the cleared edges and the larger
    // output.
    EXPECT_EQ(roots, 2u * opaque);
}

TEST(RenderFrame, StopAfterTheFirstRowReturnsTheHostCodeWithRowZeroDrawn) {
    TestWorld<Pixel8> layer(6, 5);
    PaintLayer(layer);
    // Row 0 comes first in the scan, so its pixels take the same random draws in both renders. The
    // rows below it are transparent here and add nothing, which makes a full render of this layer
    // equal to the stopped one.
    TestWorld<Pixel8> firstRowOnly(6, 5);
    for (int32_t x = 0; x < 6; ++x) firstRowOnly.at(x, 0) = layer.at(x, 0);

    FakeHost stopped;
    SetScene(stopped);
    stopped.StopProgressAtRow(0, 1234);
    TestWorld<Pixel8> output(6, 5);
    // The host's own code comes back unchanged, not turned into HostErrGeneric, so the host can
    // recognise its own stop request.
    EXPECT_EQ(stopped.Render(layer.world(), output.world()), 1234);
    const std::vector<std::pair<int32_t, int32_t>> progress = {{0, 5}};
    EXPECT_EQ(stopped.ProgressRows(), progress);

    FakeHost whole;
    SetScene(whole);
    TestWorld<Pixel8> expected(6, 5);
    ASSERT_EQ(whole.Render(firstRowOnly.world(), expected.world()), HostErrNone);
    EXPECT_TRUE(SamePixels(output.Pixels(), expected.Pixels()));
    // Guards the comparison above, which two blank pictures would also pass.
    bool drewSomething = false;
    for (const Pixel8& p : expected.Pixels()) drewSomething = drewSomething || p.alpha != 0;
    EXPECT_TRUE(drewSomething);
}

TEST(RenderFrame, FailedClearReturnsTheHostCodeAndDrawsNothing) {
    FakeHost host;
    SetScene(host);
    host.fillResult = 77;
    TestWorld<Pixel8> layer(3, 3);
    PaintLayer(layer);
    TestWorld<Pixel8> output(3, 3);
    render_test::MathLog mathLog;
    EXPECT_EQ(host.Render(layer.world(), output.world()), 77);
    const auto calls = mathLog.calls;
    // No maths calls at all shows that the clear comes before the twist tables are built, so a
    // failed clear costs no table work.
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(host.progress.empty());
    EXPECT_TRUE(SamePixels(output.Pixels(), Filled<Pixel8>(9, Pixel8{})));
}

TEST(RenderFrame, PixelDirectionDependsOnlyOnItsPlaceInTheScan) {
    // One opaque pixel at (3, 2) of a 5-wide layer is the 13th in the scan: its draws are the
    // 40th to 42nd, however many transparent pixels come before it.
    TestWorld<Pixel8> layer(5, 4);
    // In alpha, red, green, blue order: alpha 200, partly transparent.
    const Pixel8 source{200, 50, 100, 150};
    layer.at(3, 2) = source;
    FakeHost host;
    SetScene(host);
    host.SetParamRaw(ParamTransferMode, ModeScreen);
    TestWorld<Pixel8> output(5, 4);
    ASSERT_EQ(host.Render(layer.world(), output.world()), HostErrNone);

    FakeHost direct;
    const PixelScale scale = MakePixelScale(direct.in);
    const LayerFrame frame = MakeLayerFrame(scale, 5, 4);
    // The right twist comes before the left one in the arguments, matching the 30 and -20 that
    // SetScene stores.
    const TwistTable table = BuildTwistTable(direct.in, 30.0, -20.0);
    DirectionGenerator generator{kDirectionSeed};
    // 2 * 5 + 3 = 13 pixels come before this one and each uses three draws, transparent or not, so
    // 39 draws are thrown away. If the render skipped the draws of transparent pixels, the streak
    // would land elsewhere.
    for (int i = 0; i < 3 * 13; ++i) NextDirection(generator);
    // Three separate statements fix the order of the draws. C++ leaves the evaluation order of
    // function arguments unspecified, so calling the generator inside the ProjectPixel call could
    // swap the components.
    const int32_t dx = NextDirection(generator);
    const int32_t dy = NextDirection(generator);
    const int32_t dz = NextDirection(generator);
    const PixelProjection p =
        ProjectPixel(direct.in, scale, frame, 3, 2, dx, dy, dz, 2.5, table, 2.5, table);
    ASSERT_TRUE(p.visible);
    TestWorld<Pixel8> expected(5, 4);
    DrawStreak<Pixel8>(direct.in, p.segment, expected.world(), source,
                       SelectTransferOps<Pixel8>(ModeScreen).front);
    EXPECT_TRUE(SamePixels(output.Pixels(), expected.Pixels()));
}

// Renders one frame whose mode and amounts depend only on its number. The host, layer and output
// are local to the call, so threads running it share nothing through the test itself.
template <class Pixel>
std::vector<Pixel> RenderFrameNumber(int32_t frame) {
    FakeHost host;
    host.in.currentTime = frame;
    host.in.shutterAngle = 32768;
    // Cycles through modes 1 to 4: frame 3 uses mode 4 and frame 4 is back at mode 1.
    host.SetParamRaw(ParamTransferMode, 1 + frame % 4);
    // Half a step of shutter rounds to nothing: the streaks reach one step on.
    host.SetParamFixedAt(ParamScatter, frame, 1.5 + frame);
    host.SetParamFixedAt(ParamRightTwist, frame, 10.0 * frame);
    host.SetParamFixedAt(ParamLeftTwist, frame, -7.0);
    host.SetParamFixedAt(ParamScatter, frame + 1, 2.0 + frame);
    host.SetParamFixedAt(ParamRightTwist, frame + 1, 12.0 * frame);
    host.SetParamFixedAt(ParamLeftTwist, frame + 1, -5.0);
    TestWorld<Pixel> layer(9, 7);
    PaintLayer(layer);
    TestWorld<Pixel> output(9, 7);
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and don't
    // compile in a function that returns one.
    EXPECT_EQ(host.Render(layer.world(), output.world()), HostErrNone);
    return output.Pixels();
}

TEST(RenderFrame, SameFrameTwiceGivesTheSameBytes) {
    EXPECT_TRUE(SamePixels(RenderFrameNumber<Pixel8>(3), RenderFrameNumber<Pixel8>(3)));
    EXPECT_TRUE(SamePixels(RenderFrameNumber<Pixel16>(2), RenderFrameNumber<Pixel16>(2)));
    // Shows that the comparison can fail: frames 3 and 4 differ in mode, scatter and twist, so a
    // render that ignored its parameters would be caught.
    EXPECT_FALSE(SamePixels(RenderFrameNumber<Pixel8>(3), RenderFrameNumber<Pixel8>(4)));
}

TEST(RenderFrame, FramesOnSeveralThreadsMatchFramesOneAfterAnother) {
    constexpr int32_t kFrames = 8;
    // The parallel lists get their full size up front. Each thread then assigns only to its own
    // element and nothing reallocates, so no lock is needed; push_back from the threads would be a
    // data race.
    std::vector<std::vector<Pixel8>> sequential8, parallel8(kFrames);
    std::vector<std::vector<Pixel16>> sequential16, parallel16(kFrames);
    for (int32_t f = 0; f < kFrames; ++f) {
        sequential8.push_back(RenderFrameNumber<Pixel8>(f));
        sequential16.push_back(RenderFrameNumber<Pixel16>(f));
    }
    std::vector<std::thread> threads;
    for (int32_t f = 0; f < kFrames; ++f) {
        // f is captured by value because the loop goes on changing it while the threads run.
        threads.emplace_back([f, &parallel8, &parallel16] {
            // Repeating each frame makes it likelier that renders overlap. Only the last result of
            // each thread is kept and compared.
            for (int repeat = 0; repeat < 4; ++repeat) {
                parallel8[static_cast<std::size_t>(f)] = RenderFrameNumber<Pixel8>(f);
                parallel16[static_cast<std::size_t>(f)] = RenderFrameNumber<Pixel16>(f);
            }
        });
    }
    // Joining has to come before the comparison, since it is what makes the threads' writes
    // visible here.
    for (std::thread& t : threads) t.join();
    for (std::size_t f = 0; f < kFrames; ++f) {
        EXPECT_TRUE(SamePixels(parallel8[f], sequential8[f])) << "frame " << f;
        EXPECT_TRUE(SamePixels(parallel16[f], sequential16[f])) << "frame " << f;
    }
}

template <class Pixel>
void ExpectSamePicturesWhateverTheLayout() {
    TestWorld<Pixel> plainLayer(7, 5);
    PaintLayer(plainLayer);
    FakeHost plainHost;
    SetScene(plainHost);
    plainHost.SetParamFixed(ParamScatter, 6.0);
    // The output is larger than the layer, 9 x 6 against 7 x 5, so using one world's size or
    // stride for the other would change the picture or touch the padding.
    TestWorld<Pixel> plainOutput(9, 6);
    ASSERT_EQ(plainHost.Render(plainLayer.world(), plainOutput.world()), HostErrNone);

    struct Layout {
        int32_t layerPadding;
        bool layerBottomUp;
        int32_t outputPadding;
        bool outputBottomUp;
    };
    // The first three layouts change one property each, so a failure points to its cause; the last
    // one combines padding and bottom-up rows on both worlds.
    const Layout layouts[] = {{3, false, 0, false}, {0, true, 0, false}, {0, false, 0, true},
                              {2, true, 5, true}};
    for (const Layout& layout : layouts) {
        TestWorld<Pixel> layer =
            render_test::PaddedWorld<Pixel>(7, 5, layout.layerPadding, layout.layerBottomUp);
        PaintLayer(layer);
        TestWorld<Pixel> output =
            render_test::PaddedWorld<Pixel>(9, 6, layout.outputPadding, layout.outputBottomUp);
        FakeHost host;
        SetScene(host);
        host.SetParamFixed(ParamScatter, 6.0);
        ASSERT_EQ(host.Render(layer.world(), output.world()), HostErrNone);
        EXPECT_TRUE(SamePixels(output.Pixels(), plainOutput.Pixels()));
        // Equal pictures don't rule out stray writes into the padding, so the memory around the
        // rows of both worlds is checked as well.
        EXPECT_TRUE(output.OutsideUntouched());
        EXPECT_TRUE(layer.OutsideUntouched());
    }
}

TEST(RenderFrame, StridesAndSizesOfBothWorldsAreEachRespected) {
    ExpectSamePicturesWhateverTheLayout<Pixel8>();
    ExpectSamePicturesWhateverTheLayout<Pixel16>();
}

TEST(RenderFrame, LargeScatterOnlyWritesInsideTheOutput) {
    for (int32_t mode = 1; mode <= 4; ++mode) {
        TestWorld<Pixel16> layer = render_test::PaddedWorld<Pixel16>(6, 6, 0, true);
        PaintLayer(layer);
        TestWorld<Pixel16> output = render_test::PaddedWorld<Pixel16>(4, 3, 1, true);
        FakeHost host;
        host.SetParamRaw(ParamTransferMode, mode);
        host.SetParamFixed(ParamScatter, 10000.0);
        // Twists at tB only, so the two ends of a streak are projected through different tables
        // and lie far apart on top of the huge scatter.
        host.SetParamFixedAt(ParamLeftTwist, 1, -270.0);
        ASSERT_EQ(host.Render(layer.world(), output.world()), HostErrNone);
        EXPECT_TRUE(output.OutsideUntouched());
    }
}

// Records the pass must refuse: 516 before the output is cleared, while pass-through stays a
// host copy.
TEST(RenderFrame, UnusableScalesFailUntouchedButStillPassThrough) {
    const HostRational one{1, 1};
    const HostRational bad[] = {{0, 1}, {1, 0}, {0, 0}, {-1, 1}};
    // Puts the bad rational into one of the three fields at a time and leaves the others at 1/1,
    // so each field has to be caught by itself.
    for (int which = 0; which < 3; ++which) {
        for (const HostRational& rational : bad) {
            FakeHost host;
            host.in.downsampleX = which == 0 ? rational : one;
            host.in.downsampleY = which == 1 ? rational : one;
            host.in.pixelAspectRatio = which == 2 ? rational : one;
            TestWorld<Pixel8> layer(4, 4);
            PaintLayer(layer);
            TestWorld<Pixel8> output(4, 4);
            output.Fill(MakePixel<Pixel8>(3, 3, 3, 3));
            // No parameter is set yet, so this render is a plain copy that never needs the scale.
            // The same host is used again below with a scene, where the scale does matter.
            EXPECT_EQ(host.Render(layer.world(), output.world()), HostErrNone);
            EXPECT_EQ(host.copies.size(), 1u);

            SetScene(host);
            output.Fill(MakePixel<Pixel8>(3, 3, 3, 3));
            EXPECT_EQ(host.Render(layer.world(), output.world()), HostErrGeneric);
            // The count covers both renders on this host: the scale is refused before the clear,
            // which is why the output keeps its 3s.
            EXPECT_EQ(host.fills.size(), 0u);
            EXPECT_TRUE(host.progress.empty());
            EXPECT_TRUE(
                SamePixels(output.Pixels(), Filled<Pixel8>(16, MakePixel<Pixel8>(3, 3, 3, 3))));
        }
    }
}

TEST(RenderFrame, EmptyLayerGivesAClearedOutput) {
    FakeHost host;
    SetScene(host);
    TestWorld<Pixel8> layer(1, 3);
    // The width is set to 0 after construction, so the world keeps its storage and only the size
    // is empty.
    layer.world().width = 0;
    TestWorld<Pixel8> output(4, 3);
    output.Fill(MakePixel<Pixel8>(5, 5, 5, 5));
    ASSERT_EQ(host.Render(layer.world(), output.world()), HostErrNone);
    EXPECT_TRUE(SamePixels(output.Pixels(), Filled<Pixel8>(12, Pixel8{})));
    // Rows without pixels still report progress, one call for each of the three layer rows. With
    // no rows at all, as below, the output is cleared but nothing is reported.
    EXPECT_EQ(host.progress.size(), 3u);

    FakeHost flat;
    SetScene(flat);
    TestWorld<Pixel8> noRows(4, 1);
    noRows.world().height = 0;
    ASSERT_EQ(flat.Render(noRows.world(), output.world()), HostErrNone);
    EXPECT_TRUE(flat.progress.empty());
    EXPECT_EQ(flat.fills.size(), 1u);
}

TEST(RenderFrame, WorldsThatCannotBeAddressedFailUntouched) {
    struct Case {
        const char* what;
        bool nullLayerData;
        bool nullOutputData;
        bool eightBitLayer;  // an 8-bit layer under a 16-bit output: rows too short
    };
    const Case cases[] = {{"layer without data", true, false, false},
                          {"output without data", false, true, false},
                          {"layer rows shorter than 16-bit rows", false, false, true}};
    for (const Case& c : cases) {
        FakeHost host;
        SetScene(host);
        TestWorld<Pixel16> layer16(4, 4);
        TestWorld<Pixel8> layer8(4, 4);
        // A copy of the record, so setting data to null below leaves the TestWorld's own record
        // and pixels intact for the final comparison.
        PixelWorld layer = c.eightBitLayer ? layer8.world() : layer16.world();
        if (c.nullLayerData) layer.data = nullptr;
        TestWorld<Pixel16> output(4, 4);
        output.Fill(MakePixel<Pixel16>(3, 3, 3, 3));
        PixelWorld outputWorld = output.world();
        if (c.nullOutputData) outputWorld.data = nullptr;
        EXPECT_EQ(host.Render(layer, outputWorld), HostErrGeneric) << c.what;
        // The check comes before the clear. Four 16-bit pixels need 32 bytes while an 8-bit row
        // holds 16 bytes of pixels, so reading such a layer at the output's depth would run past
        // its rows.
        EXPECT_EQ(host.fills.size(), 0u) << c.what;
        EXPECT_TRUE(
            SamePixels(output.Pixels(), Filled<Pixel16>(16, MakePixel<Pixel16>(3, 3, 3, 3))));
    }
}

TEST(RenderFrame, MissingRecordsFail) {
    FakeHost host;
    SetScene(host);
    TestWorld<Pixel8> output(2, 2);
    EXPECT_EQ(RenderFrame(&host.in, nullptr, &output.world()), HostErrGeneric);
    ParamDefinition** params = host.ParamList();
    params[ParamInput] = nullptr;
    EXPECT_EQ(RenderFrame(&host.in, params, &output.world()), HostErrGeneric);
    EXPECT_EQ(RenderFrame(&host.in, params, nullptr), HostErrGeneric);
    // Missing records are noticed before any parameter is read, so nothing is left checked out.
    EXPECT_TRUE(host.checkouts.empty());
}

// Refuses each suite request and leaves the out pointer unwritten, so the render command has to
// manage without an acquired suite.
int32_t AcquireNothing(const char*, int32_t, const void**) { return HostErrGeneric; }
int32_t ReleaseNothing(const char*, int32_t) { return HostErrNone; }

TEST(RenderFrame, RenderCommandThroughTheEntryDrawsTheSameFrame) {
    TestWorld<Pixel16> layer(5, 5);
    PaintLayer(layer);
    FakeHost direct;
    SetScene(direct);
    TestWorld<Pixel16> expected(5, 5);
    ASSERT_EQ(direct.Render(layer.world(), expected.world()), HostErrNone);

    FakeHost host;
    SetScene(host);
    const HostBasicSuite basic{&AcquireNothing, &ReleaseNothing};
    // The host record only keeps the address, so basic must live until MainEntry has returned.
    host.in.basicSuite = &basic;
    // The layer is attached by hand because this test calls MainEntry with the parameter list and
    // does not go through host.Render.
    host.SetLayer(layer.world());
    TestWorld<Pixel16> output(5, 5);
    ASSERT_EQ(
        MainEntry(HostCmdRender, &host.in, &host.out, host.ParamList(), &output.world(), nullptr),
        HostErrNone);
    EXPECT_TRUE(SamePixels(output.Pixels(), expected.Pixels()));
}

}  // namespace
}  // namespace fendrolith
