// The host kit every host of ours is configured from: the Fixed16 rounding rule, the owned
// world's layouts, the default copy and fill, and the thread's service observer.
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/host_kit.h"
#include "host/owned_world.h"
#include "api/world.h"
#include "support/pixel_compare.h"

namespace fendrolith::host {
namespace {

// Scaling by 65536 is exact in binary floating point, so the table's halves reach the rounding as
// true halves: 2.5 * tiny becomes 2.5 and must give 3, and -2.5 * tiny must give -3. The extremes
// still fit the result: 32767.99998 scales to about 2147483646.69 and rounds to 2147483647, the
// largest Fixed16.
TEST(Fixed16FromDouble, RoundsHalvesAwayFromZeroAsLroundDoes) {
    const double tiny = 1.0 / 65536.0;
    const double values[] = {0.0,          -0.0,         12.5,          -90.0,
                             0.5 * tiny,   -0.5 * tiny,  1.4 * tiny,    -1.6 * tiny,
                             2.5 * tiny,   -2.5 * tiny,  1.0 / 3.0,     -1.0 / 3.0,
                             10000.0,      -10000.0,     32767.99998,   -32767.99999,
                             std::nextafter(0.5, 0.0) * tiny,  // just below a half
                             std::nextafter(1.5, 2.0) * tiny,  // just above one
                             0.25,         35.25,        89.5,          -0.75};
    for (const double v : values) {
        EXPECT_EQ(ToFixed16(v), static_cast<Fixed16>(std::lround(v * 65536.0))) << v;
    }
    EXPECT_EQ(ToFixed16(0.5 * tiny), 1);
    EXPECT_EQ(ToFixed16(-0.5 * tiny), -1);
    // Adding 0.5 and truncating would fail here: the double just below 0.5, plus 0.5, rounds to
    // 1.0, so the result would be 1 instead of 0.
    EXPECT_EQ(ToFixed16(std::nextafter(0.5, 0.0) * tiny), 0);
}

// Out-of-range input saturates instead of overflowing the conversion to an integer. The ends are
// not symmetric: -32768.0 scales to exactly the minimum, while 32768.0 scales to 2^31, one past
// the maximum. NaN has no nearer end, and callers can count on the minimum for it.
TEST(Fixed16FromDouble, HoldsValuesBeyondTheRangeAtItsEnds) {
    constexpr Fixed16 kMax = std::numeric_limits<Fixed16>::max();
    constexpr Fixed16 kMin = std::numeric_limits<Fixed16>::min();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(ToFixed16(32768.0), kMax);
    EXPECT_EQ(ToFixed16(1e300), kMax);
    EXPECT_EQ(ToFixed16(inf), kMax);
    EXPECT_EQ(ToFixed16((2147483646.5) / 65536.0), kMax);  // rounds up onto the end
    EXPECT_EQ(ToFixed16(-32768.0), kMin);
    EXPECT_EQ(ToFixed16(-32768.5), kMin);
    EXPECT_EQ(ToFixed16(-inf), kMin);
    EXPECT_EQ(ToFixed16(std::nan("")), kMin);
    // Compiles only while ToFixed16 stays constexpr, so a change that calls a run-time rounding
    // function inside it breaks the build here.
    static_assert(ToFixed16(-45.0) == -45 * 65536, "usable in constant tables");
}

struct LayoutCase {
    const char* what;
    WorldLayout layout;
};

// Recomputes sizes and addresses from the layout alone and compares them with what the world
// reports. For the guarded bottom-up case the stride is 4 * 4 + 8 = 24 and the storage 64 + 3 * 24
// + 64 = 200 bytes; row 0 starts at 64 + 2 * 24 = 112 and row 2 at 64.
TEST(OwnedWorld, RowsFollowTheAddressingRuleInEveryLayout) {
    const LayoutCase cases[] = {
        {"packed 8-bit", {3, 2, false, 0, RowOrder::TopDown, 0, 0, 0, 0}},
        {"padded 16-bit", {3, 2, true, 6, RowOrder::TopDown, 0, 1, 0x5A, 0x5A}},
        {"bottom-up guarded", {4, 3, false, 8, RowOrder::BottomUp, 64, 64, 0xA5, 0}},
        {"bottom-up 16-bit", {2, 5, true, 0, RowOrder::BottomUp, 16, 0, 0xCD, 0xCD}},
    };
    for (const LayoutCase& c : cases) {
        const WorldLayout& l = c.layout;
        OwnedWorld world(l);
        const int32_t pixelBytes = l.deep ? 8 : 4;
        const auto stride = static_cast<std::size_t>(l.width * pixelBytes + l.paddingBytes);
        EXPECT_EQ(world.storage().size(),
                  l.guardBefore + stride * static_cast<std::size_t>(l.height) + l.guardAfter)
            << c.what;
        EXPECT_EQ(PixelBytes(world.world()), pixelBytes) << c.what;
        EXPECT_EQ(world.deep(), l.deep) << c.what;
        const bool bottomUp = l.order == RowOrder::BottomUp;
        // A bottom-up world has negative rowBytes, so adding rowBytes to a row's address leads to
        // the next row down the picture in both orders.
        EXPECT_EQ(world.world().rowBytes, static_cast<int32_t>(stride) * (bottomUp ? -1 : 1))
            << c.what;
        for (int32_t y = 0; y < l.height; ++y) {
            const std::size_t memoryRow = static_cast<std::size_t>(bottomUp ? l.height - 1 - y : y);
            EXPECT_EQ(world.Row(y), world.storage().data() + l.guardBefore + memoryRow * stride)
                << c.what << " row " << y;
            // Stops at the pixel bytes, since the padding after them is filled with the guard
            // byte, which differs from the pixel byte in some layouts.
            for (std::size_t i = 0; i < world.pixelRowBytes(); ++i) {
                EXPECT_EQ(world.Row(y)[i], l.pixelByte) << c.what;
            }
        }
        EXPECT_TRUE(world.OutsideUntouched()) << c.what;
    }
}

// The stride is 3 * 4 + 4 = 16 and the storage 8 + 32 + 8 = 48 bytes. Row 0 lies last in memory,
// at 24, so its padding starts at 24 + 12 = 36. Pixel (2, 1) ends at byte 19, right before the
// padding of its own row, which makes it the tightest write that must go unreported.
TEST(OwnedWorld, SeesEveryWriteOutsideThePixels) {
    OwnedWorld world({3, 2, false, 4, RowOrder::BottomUp, 8, 8, 0xA5, 0});
    world.At<Pixel8>(2, 1) = Pixel8{1, 2, 3, 4};  // the last pixel byte is inside
    EXPECT_EQ(world.FirstChangedOutsideByte(), -1);
    const std::ptrdiff_t padding = world.Row(0) + world.pixelRowBytes() - world.storage().data();
    world.storage()[static_cast<std::size_t>(padding)] = 0;
    EXPECT_EQ(world.FirstChangedOutsideByte(), padding);
    // The earlier byte has to be restored first: the check reports the lowest changed offset, so
    // 36 would hide the change at 47.
    world.storage()[static_cast<std::size_t>(padding)] = 0xA5;
    world.storage().back() = 1;
    EXPECT_EQ(world.FirstChangedOutsideByte(),
              static_cast<std::ptrdiff_t>(world.storage().size() - 1));
}

// Row bytes are a signed 32-bit field: 268435456 * 8 is 2^31, one more than it holds. Padding of
// -4 would make the stride of a two-pixel row 4 bytes, less than its 8 bytes of pixels. An empty
// world is valid.
TEST(OwnedWorld, RefusesSizesTheRecordCannotCarry) {
    EXPECT_THROW(OwnedWorld(-1, 2, false), WorldSizeError);
    EXPECT_THROW(OwnedWorld(268435456, 1, true), WorldSizeError);  // 2^31 row bytes
    EXPECT_THROW(OwnedWorld({2, 2, false, -4, RowOrder::TopDown, 0, 0, 0, 0}), WorldSizeError);
    EXPECT_NO_THROW(OwnedWorld(0, 0, false));
}

// The record points into the storage, so a move has to carry the buffer over without reallocating
// it, and must clear the old record's pointer so that two worlds never name the same pixels.
TEST(OwnedWorld, MovingKeepsTheRecordOnItsPixels) {
    OwnedWorld first(2, 2, true);
    first.At<Pixel16>(1, 1) = Pixel16{32768, 1, 2, 3};
    const void* data = first.world().data;
    OwnedWorld moved(std::move(first));
    EXPECT_EQ(moved.world().data, data);
    EXPECT_EQ(moved.At<Pixel16>(1, 1).alpha, 32768);
    EXPECT_EQ(first.world().data, nullptr);  // NOLINT(bugprone-use-after-move)
    OwnedWorld same(2, 2, true);
    // Checked before the pixel is set as well, so a comparison that reports equality regardless of
    // content fails.
    EXPECT_FALSE(SamePixels(moved, same));
    same.At<Pixel16>(1, 1) = Pixel16{32768, 1, 2, 3};
    EXPECT_TRUE(SamePixels(moved, same));
}

// The sizes differ on purpose: copying 3x2 into 2x3 covers the shared 2x2 corner, drops the
// source's third column and leaves the destination's third row at 0. Different sizes are accepted;
// different depths and null worlds are refused with an error code. The row orders differ too, so a
// copy that ignored the sign of rowBytes would fail.
TEST(DefaultServices, CopyAndClearTouchOnlyPixelsAndRefuseMismatchedWorlds) {
    OwnedWorld source({3, 2, false, 4, RowOrder::BottomUp, 8, 8, 0xA5, 7});
    OwnedWorld destination({2, 3, false, 0, RowOrder::TopDown, 8, 8, 0xA5, 0});
    ASSERT_EQ(CopyPixels(&source.world(), &destination.world()), HostErrNone);
    for (int32_t y = 0; y < 3; ++y) {
        for (int32_t x = 0; x < 2; ++x) {
            EXPECT_EQ(destination.At<Pixel8>(x, y).red, y < 2 ? 7 : 0) << x << "," << y;
        }
    }
    ASSERT_EQ(ClearPixels(&source.world()), HostErrNone);
    EXPECT_EQ(source.Pixels<Pixel8>(), std::vector<Pixel8>(6, Pixel8{}));
    EXPECT_TRUE(source.OutsideUntouched());
    EXPECT_TRUE(destination.OutsideUntouched());

    OwnedWorld deep(2, 2, true);
    EXPECT_EQ(CopyPixels(&source.world(), &deep.world()), HostErrGeneric);
    EXPECT_EQ(CopyPixels(nullptr, &deep.world()), HostErrGeneric);
    EXPECT_EQ(ClearPixels(nullptr), HostErrGeneric);
}

// Counts square roots and text formats; other math services add 0 to roots.
struct CountingObserver : ServiceObserver {
    int roots = 0;
    int formats = 0;
    void OnMath(MathService service, double) override { roots += service == MathService::SquareRoot; }
    void OnFormat(const char*) override { ++formats; }
};

// Observers nest per thread and the innermost takes the call without passing it on. The outer one
// therefore sees the roots of 16 and 1, the inner one the root of 9 and the format, and neither
// sees the root of 4 from the other thread or the root of 25 after both scopes end.
TEST(ServiceObserver, TheLastInstalledOnTheCallingThreadSeesTheCalls) {
    CountingObserver outer;
    CountingObserver inner;
    char text[16];
    {
        ObserveServices watchOuter(&outer);
        EXPECT_EQ(kUtilServices.squareRoot(16.0), 4.0);
        {
            ObserveServices watchInner(&inner);
            kUtilServices.squareRoot(9.0);
            kUtilServices.formatText(text, "%d", 42);
            std::thread other([] { kUtilServices.squareRoot(4.0); });  // another thread's call
            // Joining inside the scope keeps the other thread's call within the time both
            // observers are installed.
            other.join();
        }
        kUtilServices.squareRoot(1.0);
    }
    kUtilServices.squareRoot(25.0);
    EXPECT_STREQ(text, "42");
    EXPECT_EQ(outer.roots, 2);
    EXPECT_EQ(inner.roots, 1);
    EXPECT_EQ(inner.formats, 1);
    EXPECT_EQ(outer.formats, 0);
}

// Asks to stop from the second finished row on; the 99 must come back unchanged through the
// function table.
struct StoppingServices final : HostServices {
    int32_t Progress(int32_t rowsDone, int32_t) override { return rowsDone >= 2 ? 99 : 0; }
};

// The tables hold plain functions that find their HostServices through effectRef, which is how the
// override of Progress is reached. What this configuration does not override, such as parameter
// check-out, answers with an error.
TEST(HostServices, TablesReachTheConfigurationBehindTheEffectReference) {
    StoppingServices services;
    HostInData in = services.MakeInData();
    EXPECT_EQ(in.timeStep, FrameTiming{}.timeStep);
    EXPECT_EQ(in.utils->progress(in.effectRef, 1, 4), 0);
    EXPECT_EQ(in.utils->progress(in.effectRef, 2, 4), 99);
    ParamDefinition definition{};
    EXPECT_EQ(in.params->checkoutParam(in.effectRef, 1, 0, 1, 24, &definition), HostErrGeneric);
    EXPECT_EQ(in.params->addParam(in.effectRef, -1, &definition), HostErrGeneric);
    // Starts non-null so that the null check below proves the failed call cleared the pointer.
    const void* suite = &in;
    EXPECT_EQ(in.basicSuite->acquireSuite("any", 1, &suite), HostErrGeneric);
    EXPECT_EQ(suite, nullptr);
}

}  // namespace
}  // namespace fendrolith::host
