// MainEntry: the command table, the about text, global setup, the render command's suite cache
// and the mapping of everything thrown inside a command to an error code.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "params/params.h"
#include "shell/main_entry.h"
#include "shell/render_context.h"
#include "support/fake_host.h"
#include "support/pixel_compare.h"

namespace fendrolith {
namespace {

using test::FakeHost;
using test::TestWorld;

// The fixed part of the about text, byte for byte; it names the platform this module runs on
// (the Windows module's text is checked against this one under wine).
const std::string kAboutText =
    "Quorvix 1.8.9\rQV Fendrolith, v1.10  (Linux x64)\r"
    "Copyright 2026 Fendrolith. All rights reserved.\r\rScatters layer pixels with streaks.";

bool SameBytes(const void* a, const void* b, std::size_t size) {
    return std::memcmp(a, b, size) == 0;
}

TEST(MainEntryTest, UnknownCommandsReturnZeroAndChangeNothing) {
    for (int32_t command : {2, 3, 5, 12, -1, 1000}) {
        FakeHost host;
        TestWorld<Pixel8> output(3, 2);
        output.at(1, 1) = {9, 8, 7, 6};
        // Message, flags and one pixel get nonzero values first, so a command that cleared them
        // would differ from the snapshots. The host and output are new in each round, which keeps
        // one command's effects out of the next.
        std::strcpy(host.out.message, "kept");
        host.out.flags = 0x11;
        const HostInData inBefore = host.in;
        const HostOutData outBefore = host.out;
        const auto pixelsBefore = output.Pixels();

        EXPECT_EQ(host.Call(command, &output.world()), 0) << command;
        EXPECT_TRUE(SameBytes(&host.in, &inBefore, sizeof inBefore)) << command;
        EXPECT_TRUE(SameBytes(&host.out, &outBefore, sizeof outBefore)) << command;
        EXPECT_EQ(output.Pixels(), pixelsBefore) << command;
        EXPECT_TRUE(host.NoCalls()) << command;
    }
    // Unknown commands do not even look at the records.
    EXPECT_EQ(MainEntry(12, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST(AboutTest, WritesTheTextThroughTheHostsFormatter) {
    FakeHost host;
    EXPECT_EQ(host.Call(HostCmdAbout), 0);
    EXPECT_EQ(std::string(host.out.message), kAboutText);
    ASSERT_EQ(host.formatCalls.size(), 2u);
    EXPECT_EQ(host.formatCalls[0], "%s\r%s, v%d.%d  (%s)\r%s%s");
    EXPECT_EQ(host.formatCalls[1], "%s");
}

TEST(AboutTest, AppendsTheHostsTextAndCutsAt255Characters) {
    struct Case {
        std::string hostText;
        std::string expected;
    };
    // The fixed text has 132 characters. With 200 more the joined text would be 332, so the cut at
    // 255 keeps the fixed text whole and the first 123 of the host's characters.
    const std::string longText(200, 'x');
    const Case cases[] = {
        {"", kAboutText},
        {"\rHost 4.2", kAboutText + "\rHost 4.2"},
        {longText, (kAboutText + longText).substr(0, 255)},
    };
    for (const Case& c : cases) {
        FakeHost host;
        // The message field is input and output at once: the host's text is read from it before
        // the about text takes its place in front, so it has to be there before the call.
        std::strcpy(host.out.message, c.hostText.c_str());
        EXPECT_EQ(host.Call(HostCmdAbout), 0);
        EXPECT_EQ(std::string(host.out.message), c.expected) << c.hostText;
    }
}

// A message buffer without a terminating NUL is read as its first 255 characters.
TEST(AboutTest, UnterminatedHostTextIsNotReadPastTheBuffer) {
    FakeHost host;
    std::memset(host.out.message, 'y', sizeof host.out.message);
    EXPECT_EQ(host.Call(HostCmdAbout), 0);
    // Reading the result as a C string needs a NUL within the buffer, so the command must also
    // terminate what it wrote: 132 fixed characters, then 123 times y.
    EXPECT_EQ(std::string(host.out.message), (kAboutText + std::string(255, 'y')).substr(0, 255));
}

TEST(GlobalSetupTest, AssignsVersionAndOrsFlagsIntoTheHosts) {
    FakeHost host;
    // All bits set tell assignment from OR: an OR would leave 0xFFFFFFFF, and only an assignment
    // gives the value expected below.
    host.out.version = 0xFFFFFFFFu;
    // The preset bits do not overlap those the command adds, so both halves show in the result:
    // 0x40000001 with 0x02080000 gives 0x42080001. A plain assignment would drop the host's bits.
    host.out.flags = 0x40000001u;
    host.out.flags2 = 0x00000004u;
    host.out.numParams = 3;
    std::strcpy(host.out.message, "untouched");

    EXPECT_EQ(host.Call(HostCmdGlobalSetup), 0);
    EXPECT_EQ(host.out.version, 0x000D0600u);
    EXPECT_EQ(host.out.flags, 0x40000001u | 0x02080000u);
    EXPECT_EQ(host.out.flags2, 0x00000004u | 0x08000000u);
    EXPECT_EQ(host.out.numParams, 3);
    EXPECT_STREQ(host.out.message, "untouched");
    EXPECT_TRUE(host.NoCalls());
}

TEST(ParamsSetupTest, RegistersThroughMainEntry) {
    FakeHost host;
    EXPECT_EQ(host.Call(HostCmdParamsSetup), 0);
    EXPECT_EQ(host.addedParams.size(), 4u);
    EXPECT_EQ(host.out.numParams, 5);

    FakeHost refusing;
    // The first addParam call is refused, and the host's own code has to come back from MainEntry
    // unchanged, not turned into 516.
    refusing.FailAddParamAt(1, 77);
    EXPECT_EQ(refusing.Call(HostCmdParamsSetup), 77);
}

TEST(RenderCommandTest, NoBasicSuiteReturns516AndLeavesTheOutput) {
    FakeHost host;
    host.in.basicSuite = nullptr;
    TestWorld<Pixel8> layer(4, 3);
    layer.Fill({255, 10, 20, 30});
    host.SetLayer(layer.world());
    TestWorld<Pixel8> output(4, 3, 4);
    output.Fill({1, 2, 3, 4});

    EXPECT_EQ(host.Call(HostCmdRender, &output.world()), 516);
    EXPECT_EQ(output.Pixels(), std::vector<Pixel8>(12, Pixel8{1, 2, 3, 4}));
    EXPECT_TRUE(output.OutsideUntouched());
    EXPECT_TRUE(host.NoCalls());
}

TEST(SuiteCacheTest, NeedsTheBasicSuiteAndReleasesNothingItNeverAcquired) {
    FakeHost host;
    EXPECT_THROW(SuiteCache{nullptr}, int32_t);
    { SuiteCache cache(&host.basicSuite); }
    // The block above has ended, so the cache's destructor has already run; a release without a
    // matching acquire would be in the list by now.
    EXPECT_TRUE(host.releases.empty());
    EXPECT_TRUE(host.acquires.empty());
}

TEST(RenderCommandTest, AcquiresAndReleasesNoSuites) {
    FakeHost host;
    TestWorld<Pixel16> layer(5, 4);
    layer.Fill({32768, 100, 200, 300});
    host.SetLayer(layer.world());
    host.SetParamFixed(ParamScatter, 3.0);
    TestWorld<Pixel16> output(5, 4);
    host.Call(HostCmdRender, &output.world());
    EXPECT_TRUE(host.acquires.empty());
    EXPECT_TRUE(host.releases.empty());
}

// What a command throws comes back as a code: out of memory 4, a thrown int32 code itself,
// anything else 516.
struct ThrowCase {
    const char* what;
    void (*raise)();
    int32_t expected;
};

// Handlers match a thrown object by its type, without integer conversions, so int64 5 becomes 516
// and not 5. bad_alloc is also a std::exception, so its 4 must win over the general 516 that
// runtime_error gets.
const ThrowCase kThrowCases[] = {
    {"int32 code", [] { throw int32_t{1234}; }, 1234},
    {"negative int32 code", [] { throw int32_t{-7}; }, -7},
    {"bad_alloc", [] { throw std::bad_alloc(); }, 4},
    {"runtime_error", [] { throw std::runtime_error("boom"); }, 516},
    {"double", [] { throw 2.5; }, 516},
    {"int64", [] { throw int64_t{5}; }, 516},
};

TEST(FailureMappingTest, ThrownFromParameterSetup) {
    for (const ThrowCase& c : kThrowCases) {
        FakeHost host;
        host.onAddParam = c.raise;
        // The hook throws in the first addParam call, so numParams may be written only once
        // registration has succeeded; the planted 9 would reveal an earlier write.
        host.out.numParams = 9;
        EXPECT_EQ(host.Call(HostCmdParamsSetup), c.expected) << c.what;
        EXPECT_EQ(host.out.numParams, 9) << c.what;
    }
}

// Every render reads its parameters first, so a throwing check-out reaches the mapping from
// inside the render pass.
TEST(FailureMappingTest, ThrownFromInsideTheRender) {
    for (const ThrowCase& c : kThrowCases) {
        FakeHost host;
        TestWorld<Pixel8> layer(4, 4);
        layer.Fill({255, 1, 2, 3});
        host.SetLayer(layer.world());
        TestWorld<Pixel8> output(4, 4);
        // Three cases expect 516, which a render failing earlier for another reason could return
        // as well. The flag proves that the check-out was reached.
        bool reached = false;
        host.onCheckout = [&] {
            reached = true;
            c.raise();
        };
        EXPECT_EQ(host.Call(HostCmdRender, &output.world()), c.expected) << c.what;
        EXPECT_TRUE(reached) << c.what << ": the render read no parameter";
        EXPECT_TRUE(host.releases.empty()) << c.what;
    }
}

TEST(FailureMappingTest, KnownCommandsWithoutRecordsFail) {
    // Known commands fail on the null records, while an unknown one returns 0 for the same
    // arguments, so the command has to be looked up before a record is used.
    for (int32_t command : {HostCmdAbout, HostCmdGlobalSetup, HostCmdParamsSetup, HostCmdRender}) {
        EXPECT_EQ(MainEntry(command, nullptr, nullptr, nullptr, nullptr, nullptr), 516) << command;
    }
}

// The fixture's worlds and its copy and fill: render tests rely on them.
TEST(FakeHostTest, WorldsFollowTheAddressingRuleAndCopyFillTouchOnlyPixels) {
    FakeHost host;
    TestWorld<Pixel16> source(3, 2, 4, test::RowOrder::BottomUp);
    // In a bottom-up world data points to row 0 at the high end of memory, and the negative
    // rowBytes leads down to row 1.
    EXPECT_LT(source.world().rowBytes, 0);
    for (int32_t y = 0; y < 2; ++y) {
        for (int32_t x = 0; x < 3; ++x) {
            // rowBytes counts bytes, so the row offset is applied to a byte pointer before the
            // cast to Pixel16; x is then added in pixels.
            auto* expected = reinterpret_cast<Pixel16*>(static_cast<unsigned char*>(
                                 source.world().data) + y * source.world().rowBytes) + x;
            EXPECT_EQ(&source.at(x, y), expected);
            // Each pixel gets its own alpha and red pair, for instance {3, 1, 7, 8} at x 2, y 1,
            // so swapped rows or columns would show.
            source.at(x, y) = {static_cast<uint16_t>(x + 1), static_cast<uint16_t>(y), 7, 8};
        }
    }
    TestWorld<Pixel16> destination(3, 2, 2);
    EXPECT_EQ(host.utilServices.copyWorld(host.in.effectRef, &source.world(),
                                          &destination.world(), nullptr, nullptr), 0);
    EXPECT_EQ(destination.Pixels(), source.Pixels());
    EXPECT_EQ(host.utilServices.fillWorld(host.in.effectRef, nullptr, nullptr,
                                          &source.world()), 0);
    EXPECT_EQ(source.Pixels(), std::vector<Pixel16>(6, Pixel16{0, 0, 0, 0}));
    EXPECT_TRUE(source.OutsideUntouched());
    EXPECT_TRUE(destination.OutsideUntouched());
    ASSERT_EQ(host.copies.size(), 1u);
    ASSERT_EQ(host.fills.size(), 1u);
    EXPECT_EQ(host.fills[0].destination, &source.world());
}

}  // namespace
}  // namespace fendrolith
