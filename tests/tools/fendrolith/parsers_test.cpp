// The tool's own option parsers: frame lists, frame patterns, memory sizes, ratios, angles and
// modes, each against the values the command line promises, and their error messages (the
// keyframe and rate parsers it shares with the plug-ins: tests/host/parsers_test.cpp).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "host/frame_rate.h"
#include "host/input_error.h"
#include "host/keyframes.h"
#include "api/world.h"
#include "tools/fendrolith/parse/frame_list.h"
#include "tools/fendrolith/parse/frame_pattern.h"
#include "tools/fendrolith/job/param_values.h"
#include "tools/fendrolith/job/preflight.h"
#include "tools/fendrolith/parse/render_settings.h"
#include "tools/fendrolith/parse/tool_error.h"

namespace fendrolith::cli {
namespace {

// The message of the ToolError `parse` throws, or "" when it throws none.
template <class Parse>
std::string ErrorOf(Parse parse) {
    // Only ToolError is caught, so another exception type escapes and fails the calling test
    // instead of passing for a message. An empty result means acceptance, so callers look for
    // non-empty text.
    try {
        parse();
    } catch (const ToolError& error) {
        return error.what();
    }
    return "";
}

TEST(FrameList, RangesStepsAndLists) {
    struct Case {
        const char* text;
        std::vector<int32_t> frames;
    };
    // A minus is both a sign and the range separator: "-5--3" runs from -5 to -3, "-2-1" from -2
    // to 1. The end belongs to the list only when a step lands on it: 1-12x5 stops at 11, since 16
    // is past 12. In the last row the final 2 is dropped because 1-3 already gave it.
    const Case cases[] = {
        {"5", {5}},
        {"0", {0}},
        {"1-3", {1, 2, 3}},
        {"3-3", {3}},
        {"1-10x3", {1, 4, 7, 10}},
        {"1-11x5", {1, 6, 11}},
        {"1-12x5", {1, 6, 11}},
        {"-5--3", {-5, -4, -3}},
        {"-2-1", {-2, -1, 0, 1}},
        {"1-5,15,20-30x5", {1, 2, 3, 4, 5, 15, 20, 25, 30}},
        {"8,1-3,2", {8, 1, 2, 3}},  // written order, each frame once
    };
    for (const Case& c : cases) EXPECT_EQ(ParseFrameList(c.text), c.frames) << c.text;
}

TEST(FrameList, MistakesAreNamed) {
    struct Case {
        const char* text;
        const char* expected;
    };
    // The expected texts are fragments of the message. An empty list and a doubled comma both
    // report the item ''. 99999999999 does not fit int32_t and is refused as a bad item, not
    // wrapped. 0-2000000 is well formed but would hold 2000001 frames.
    const Case cases[] = {
        {"5-1", "reversed frame range '5-1'"},
        {"-1--5", "reversed frame range"},
        {"1-5x0", "step in '1-5x0' must be 1 or more"},
        {"1-5x-2", "must be 1 or more"},
        {"", "bad frame list item ''"},
        {"a", "bad frame list item 'a'"},
        {"1-", "bad frame list item '1-'"},
        {"1,,2", "bad frame list item ''"},
        {"1-5y2", "bad frame list item '1-5y2'"},
        {"1.5", "bad frame list item '1.5'"},
        {"x3", "bad frame list item"},
        {"99999999999", "bad frame list item"},
        {"0-2000000", "more than 1000000 frames"},
    };
    for (const Case& c : cases) {
        const std::string message = ErrorOf([&] { ParseFrameList(c.text); });
        // A list wrongly accepted gives an empty message, which contains none of the fragments, so
        // a missing error fails here too.
        EXPECT_NE(message.find(c.expected), std::string::npos) << c.text << " gave: " << message;
    }
}

TEST(FramePattern, TokensAndPadding) {
    struct Case {
        const char* pattern;
        int32_t frame;
        const char* path;
    };
    // The width is a minimum that counts the sign: -3 under four marks becomes -003, while 12345
    // keeps its five digits. Percent pairs are taken from the left, so "%%%d" is a literal percent
    // followed by a token, and in "%%d.%d" only the second part is one.
    const Case cases[] = {
        {"out.####.png", 7, "out.0007.png"},
        {"out.####.png", 12345, "out.12345.png"},
        {"out.####.png", -3, "out.-003.png"},
        {"out.#.png", 42, "out.42.png"},
        {"out.%04d.png", 7, "out.0007.png"},
        {"out.%06d.tif", 123, "out.000123.tif"},
        {"out.%d.png", 7, "out.7.png"},
        {"out.@.png", 7, "out.7.png"},
        {"out.@@@.png", 7, "out.007.png"},
        {"dir.###/f.##.png", 3, "dir.###/f.03.png"},  // directories never hold the token
        {"a.##.b.####.png", 9, "a.##.b.0009.png"},     // the last token counts
        {"frame####", 1, "frame0001"},
        // %% is a percent sign, as in printf, in the name and around the token.
        {"o.%%%d.png", 5, "o.%5.png"},
        {"50%%.%04d.png", 5, "50%.0005.png"},
        {"o.%%d.%d.png", 5, "o.%d.5.png"},
    };
    for (const Case& c : cases) {
        const FramePattern pattern(c.pattern);
        EXPECT_TRUE(pattern.HasFrameToken()) << c.pattern;
        EXPECT_EQ(pattern.PathOf(c.frame), c.path) << c.pattern;
    }
    // Without a token the path is the same for any frame. A lone percent stays as it is, and
    // neither "%0d" nor "%5d" counts as a token: a width needs both the zero and a number after
    // it.
    for (const char* plain : {"out.png", "dir####/out.png", "100%.png", "a%0d.png", "a%5d.png"}) {
        const FramePattern pattern(plain);
        EXPECT_FALSE(pattern.HasFrameToken()) << plain;
        EXPECT_EQ(pattern.PathOf(12), plain);
    }
    // Pairs collapse even when there is no token, and the result is not scanned again: "%%04d"
    // becomes the text "%04d", which frame 12 does not fill in.
    const struct {
        const char* pattern;
        const char* path;
    } escaped[] = {{"o.%%d.png", "o.%d.png"}, {"o.%%04d.png", "o.%04d.png"}, {"100%%.png", "100%.png"},
                   {"%%%%d", "%%d"}};
    for (const auto& e : escaped) {
        const FramePattern pattern(e.pattern);
        EXPECT_FALSE(pattern.HasFrameToken()) << e.pattern;
        EXPECT_EQ(pattern.PathOf(12), e.path) << e.pattern;
    }
}

TEST(RenderSettings, MemorySizesInBytesOrPowersOf1024) {
    struct Case {
        const char* text;
        uint64_t bytes;  // 0: refused
    };
    // 1.5G is 1.5 * 2^30, written as 3 * 2^29 to stay in integers. 0.1 is refused as less than one
    // byte, and 99999999T, about 1.1e20 bytes, would overflow 64 bits.
    const Case cases[] = {
        {"4096", 4096},      {"512M", 512ull << 20}, {"8G", 8ull << 30}, {"8g", 8ull << 30},
        {"8GB", 8ull << 30}, {"1.5G", 3ull << 29},   {"2T", 2ull << 40}, {"64k", 64ull << 10},
        {"", 0}, {"0", 0}, {"0.1", 0}, {"G", 0}, {".", 0}, {"-1G", 0}, {"1e9", 0}, {"1.2.3M", 0},
        {"12x", 0}, {"8 G", 0}, {"5P", 0}, {"99999999T", 0},
    };
    for (const Case& c : cases) {
        // The comparison sits inside the lambda, so a throw skips it and the 0 of a refused row is
        // never compared. A parser that returned 0 without throwing would pass here but fail the
        // next check.
        const std::string message = ErrorOf([&] { EXPECT_EQ(ParseMemorySize(c.text, "--memory"), c.bytes) << c.text; });
        EXPECT_EQ(message.empty(), c.bytes != 0) << c.text << ": " << message;
        if (!message.empty()) {
            // rfind from position 0 can match only at the very start, so this tests for a prefix.
            EXPECT_EQ(message.rfind("--memory: ", 0), 0u) << message;
        }
    }
}

// Frames in flight held to the memory: what a frame takes, and how many the budget holds.
TEST(MemoryBound, FewerThreadsWhenTheirFramesWouldNotFit) {
    // 8K in 16 bits: 265 MB a world; a movie keeps two more per thread waiting.
    EXPECT_EQ(FrameBytesInFlight(7680, 4320, true, false), 3ull * 7680 * 4320 * 8);
    // Five worlds of 8 bytes a pixel, 1327104000 bytes in all; the 8-bit case below takes 4 bytes
    // a pixel.
    EXPECT_EQ(FrameBytesInFlight(7680, 4320, true, true), 5ull * 7680 * 4320 * 8);
    EXPECT_EQ(FrameBytesInFlight(480, 270, false, false), 3ull * 480 * 270 * 4);
    const uint64_t frame = FrameBytesInFlight(7680, 4320, true, true);
    struct Case {
        unsigned threads;
        uint64_t budget;
        unsigned expected;
    };
    // The expected count is budget / frame rounded down, then held between 1 and the threads asked
    // for. One byte short of 15 frames gives 14, and 6.5 frames give 6. Even half a frame or a
    // zero budget leaves one thread, so a render can still proceed.
    const Case cases[] = {
        {15, 16 * frame, 15}, {15, 15 * frame, 15}, {15, 15 * frame - 1, 14},
        {15, 6 * frame + frame / 2, 6}, {15, frame / 2, 1}, {1, 0, 1}, {4, 100 * frame, 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ThreadsWithinMemory(c.threads, frame, c.budget), c.expected) << c.threads << " " << c.budget;
    }
    EXPECT_GT(MachineMemoryBudget(), 0u) << "MemAvailable unread";
}

TEST(RenderSettings, PixelAspectRatioRationalOrRoundedDecimal) {
    struct Case {
        const char* text;
        int32_t num;
        uint32_t den;
    };
    // Decimals are rounded to ten-thousandths: 0.91111 gives 9111, and 0.00006, which is 0.6 of
    // one, rounds up to 1. Fractions keep their terms unreduced, so 20000/2 stays as written.
    const Case cases[] = {
        {"1", 10000, 10000},  {"0.9", 9000, 10000},  {"0.91111", 9111, 10000},
        {"1.0925", 10925, 10000}, {"2", 20000, 10000}, {"0.00006", 1, 10000},
        {"10/11", 10, 11},    {"1/1", 1, 1},         {"4/3", 4, 3},
        // The one range, 0.0001 to 10000, at both ends in both forms.
        {"10000", 100000000, 10000}, {"0.0001", 1, 10000}, {"10000/1", 10000, 1},
        {"1/10000", 1, 10000}, {"20000/2", 20000, 2},
    };
    for (const Case& c : cases) {
        const HostRational ratio = ParsePixelAspect(c.text);
        EXPECT_EQ(ratio.num, c.num) << c.text;
        EXPECT_EQ(ratio.den, c.den) << c.text;
    }
    // 0.00004 would round to a zero numerator. The range applies to the value, not the terms:
    // 20001/2 is refused because it is 10000.5, although 20000/2 passes. The last two fit their
    // integer types and still lie outside it.
    for (const char* bad : {"0", "-1", "0.00004", "1/0", "0/5", "-4/3", "abc", "4/", "/3", "nan",
                            "10000.0001", "20000", "1e308", "inf", "10001/1", "20001/2", "1/10001",
                            "1/4294967295", "2147483647/1"}) {
        EXPECT_NE(ErrorOf([&] { ParsePixelAspect(bad); }).find("--pixel-aspect: '"), std::string::npos)
            << bad;
    }
    EXPECT_NE(ErrorOf([] { ParsePixelAspect("1/10001"); }).find("from 0.0001 to 10000"),
              std::string::npos);
}

TEST(RenderSettings, ShutterDegreesAreFractionsOfAStep) {
    struct Case {
        const char* text;
        Fixed16 fixed;
    };
    // A full 360 degrees is 65536, so 1 degree is 182.04 and becomes 182. -0.0027 degrees is about
    // -0.49 and rounds to 0.
    const Case cases[] = {
        {"0", 0},        {"180", 32768},  {"90", 16384},   {"-90", -16384}, {"360", 65536},
        {"720", 131072}, {"1", 182},      {"0.5", 91},     {"45.5", 8283},  {"-0.0027", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseShutterDegrees(c.text, "--shutter-phase", -720, 720), c.fixed) << c.text;
        // This checks the table against the formula, not the parser, so a mistyped expected value
        // shows up by itself. lround treats both signs alike.
        EXPECT_EQ(c.fixed, std::lround(std::stod(c.text) / 360.0 * 65536.0)) << c.text;
    }
    EXPECT_NE(ErrorOf([] { ParseShutterDegrees("abc", "--shutter-angle", 0, 720); })
                  .find("--shutter-angle: 'abc' is not a number of degrees"),
              std::string::npos);
    // 721 is a readable number, so it gets the range message and not the one above. The limits
    // come from the caller and are inclusive, as 720 passes in the table.
    EXPECT_NE(ErrorOf([] { ParseShutterDegrees("721", "--shutter-angle", 0, 720); }).find("outside"),
              std::string::npos);
}

// Names ignore case but need their hyphen, so "alphaadd" and "alpha add" are both refused. Numbers
// start at 1, which makes 0 and 5 the nearest values outside.
TEST(RenderSettings, TransferModesByNameOrNumber) {
    EXPECT_EQ(ParseTransferMode("composite"), 1);
    EXPECT_EQ(ParseTransferMode("Screen"), 2);
    EXPECT_EQ(ParseTransferMode("ADD"), 3);
    EXPECT_EQ(ParseTransferMode("alpha-add"), 4);
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(ParseTransferMode(std::to_string(i)), i);
    for (const char* bad : {"", "0", "5", "over", "alpha add", "alphaadd"}) {
        EXPECT_NE(ErrorOf([&] { ParseTransferMode(bad); }).find("--mode: unknown transfer mode"),
                  std::string::npos)
            << bad;
    }
}

}  // namespace
}  // namespace fendrolith::cli
