// The parsers every host shares: keyframe tracks, frame rates and the quoting of what the user
// typed in a message, against the values the hosts promise, and their error messages.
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

namespace fendrolith::host {
namespace {

// The tool's reading of --fps.
FrameRate ParseFrameRate(std::string_view text) { return host::ParseFrameRate(text, "--fps"); }

// The message of the InputError `parse` throws, or "" when it throws none.
template <class Parse>
std::string ErrorOf(Parse parse) {
    try {
        parse();
    } catch (const InputError& error) {
        return error.what();
    }
    return "";
}

TEST(Keyframes, ValueAtFollowsTheKeyframeRule) {
    const Track track = ParseTrack("0=0,24=90,48=-30", "--scatter");
    struct Case {
        double x, value;
    };
    const Case cases[] = {
        {-100, 0},  {-0.5, 0}, {0, 0},     {12, 45},  {6, 22.5},  {24, 90},
        {36, 30},   {48, -30}, {48.5, -30}, {1e6, -30},
    };
    for (const Case& c : cases) EXPECT_EQ(track.ValueAt(c.x), c.value) << "x = " << c.x;

    // Before the first key its value holds, even when that key is late.
    const Track late = ParseTrack("10=5,20=15", "--scatter");
    EXPECT_EQ(late.ValueAt(3), 5);
    EXPECT_EQ(late.ValueAt(10), 5);
    EXPECT_EQ(late.ValueAt(15), 10);

    // A position that is not a number stays within the keys (it once read past a single key).
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(ParseTrack("5=7", "--scatter").ValueAt(nan), 7);
    EXPECT_EQ(late.ValueAt(nan), 5);
}

TEST(Keyframes, InterpolationIsTheStatedExpressionInDouble) {
    // Values where other forms of the same line (va*(1-t)+vb*t, or dividing last) give other
    // doubles: the tool must produce exactly va + (vb - va) * ((x - Fa) / (Fb - Fa)).
    const Track track = ParseTrack("0.1=0.1,3.3=0.7,7=1e-3,7.25=2.675", "--left-twist");
    const std::vector<Keyframe>& keys = track.keys();
    ASSERT_EQ(keys.size(), 4u);
    for (size_t k = 0; k + 1 < keys.size(); ++k) {
        const double fa = keys[k].frame, fb = keys[k + 1].frame;
        const double va = keys[k].value, vb = keys[k + 1].value;
        for (int i = 1; i < 40; ++i) {
            const double x = fa + (fb - fa) * i / 40.0;
            if (!(x > fa && x < fb)) continue;
            EXPECT_EQ(track.ValueAt(x), va + (vb - va) * ((x - fa) / (fb - fa))) << "x = " << x;
        }
        // At a key, its own value, not an interpolated neighbour of it.
        EXPECT_EQ(track.ValueAt(fa), va);
    }
}

TEST(Keyframes, NumbersAndFractionalFrames) {
    EXPECT_EQ(ParseTrack("12.5", "--scatter").ValueAt(7), 12.5);
    EXPECT_EQ(ParseTrack("-90", "--right-twist").ValueAt(-3), -90);
    EXPECT_EQ(ParseTrack("+1e2", "--scatter").ValueAt(0), 100);
    const Track fractional = ParseTrack("0.5=1,2.25=8", "--scatter");
    EXPECT_EQ(fractional.ValueAt(1.375), 4.5);
    EXPECT_EQ(ParseTrack("-10=1,-2.5=4", "--scatter").ValueAt(-2.5), 4);
}

TEST(Keyframes, AtFormReadsTheSameKeysAsEqualsForm) {
    const char* const pairs[][2] = {
        {"0=0,24=90,48=-30", "0@0;24@90;48@-30"},
        {" 0.5 = 1 , 2.25=8", " 0.5 @ 1 ; 2.25@8"},
        {"-10=1e2", "-10@1e2"},
    };
    for (const auto& pair : pairs) {
        const std::vector<Keyframe> equals = ParseTrack(pair[0], "--scatter").keys();
        const std::vector<Keyframe> at = ParseTrack(pair[1], "--scatter").keys();
        ASSERT_EQ(equals.size(), at.size()) << pair[1];
        for (size_t i = 0; i < at.size(); ++i) {
            EXPECT_EQ(at[i].frame, equals[i].frame) << pair[1];
            EXPECT_EQ(at[i].value, equals[i].value) << pair[1];
        }
    }
    EXPECT_EQ(ParseTrack("0@0;24@90", "--scatter").ValueAt(6), 22.5);
}

// A message quotes what the user typed, but of a long value only its start and its length:
// a 300,000-character keys text must not become a 300,000-character line.
TEST(Messages, LongValuesAreQuotedByTheirStartAndLength) {
    const std::string start(48, 'k');
    std::string twoByte;  // 30 two-byte characters
    for (int i = 0; i < 30; ++i) twoByte += "\xC3\xA9";
    // Built piece by piece: GCC 12 warns falsely (-Wrestrict) about "'" + std::string(...).
    const auto quoted = [](std::string_view inner, std::string_view tail) {
        std::string text(1, '\'');
        text.append(inner);
        text.append(tail);
        return text;
    };
    struct Case {
        std::string text;
        std::string quoted;
    };
    const Case cases[] = {
        {"", "''"},
        {start, quoted(start, "'")},
        {start + "x", quoted(start, "...' (49 characters)")},
        {start + std::string(300000 - 48, 'x'), quoted(start, "...' (300000 characters)")},
        // 48 bytes end inside the 25th character: the quote stops before it.
        {twoByte, quoted(twoByte.substr(0, 48), "...' (30 characters)")},
        {std::string(1, 'x').append(twoByte),
         quoted(std::string(1, 'x').append(twoByte, 0, 46), "...' (31 characters)")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(host::Quoted(c.text), c.quoted) << c.text.size();
    }
    EXPECT_EQ(host::LongWordsShortened("--quality = " + start + "yz here"),
              "--quality = " + start + "... (50 characters) here");
    EXPECT_EQ(host::LongWordsShortened("short words stay"), "short words stay");

    // End to end: a keys text of 300,000 characters (one bad key, its ';' lost) gives a short line.
    std::string keys;
    while (keys.size() < 300000) keys += "0@1@";
    const std::string message = ErrorOf([&] { ParseTrack(keys, "Scatter Keys"); });
    EXPECT_NE(message.find("'0@1@0@1@"), std::string::npos) << message.substr(0, 200);
    EXPECT_NE(message.find("...' (300000 characters)"), std::string::npos) << message.substr(0, 200);
    EXPECT_LT(message.size(), 300u) << message.substr(0, 200);
}

TEST(Keyframes, BadTextNamesTheOptionAndThePiece) {
    struct Case {
        const char* text;
        const char* expected;  // part of the message
    };
    const Case cases[] = {
        {"", "--scatter: ''"},
        {"abc", "neither a number nor keyframes"},
        {"nan", "neither a number"},
        {"inf", "neither a number"},
        {"1e400", "neither a number"},
        {"0x10", "neither a number"},
        {"0=1,", "bad keyframe ''"},
        {"=1", "bad keyframe '=1'"},
        {"0=", "bad keyframe '0='"},
        {"0=1;2=3", "bad keyframe"},
        {"0=1,x=2", "bad keyframe 'x=2'"},
        {"0=1=2", "bad keyframe '0=1=2'"},
        {"0=1,0=2", "must increase"},
        {"5=1,3=2", "must increase, but '3=2' follows frame 5"},
        {"0=1,1=nan", "bad keyframe '1=nan'"},
        {"0@1;", "bad keyframe ''"},
        {"0@1,2@3", "bad keyframe '0@1,2@3' (expected FRAME@VALUE"},
        {"0@1;2=3", "mixes the keyframe forms"},
        {"4@1;2@3", "must increase, but '2@3' follows frame 4"},
        {"0@1;1@inf", "bad keyframe '1@inf'"},
        {"@", "bad keyframe '@'"},
    };
    for (const Case& c : cases) {
        const std::string message = ErrorOf([&] { ParseTrack(c.text, "--scatter"); });
        EXPECT_NE(message.find(c.expected), std::string::npos)
            << "text '" << c.text << "' gave: " << message;
        EXPECT_EQ(message.rfind("--scatter", 0), 0u) << message;
    }
}

TEST(Keyframes, Fixed16IsLroundOfValueTimes65536) {
    EXPECT_EQ(ToFixed16(0.0), 0);
    EXPECT_EQ(ToFixed16(12.5), 819200);
    EXPECT_EQ(ToFixed16(-90.0), -5898240);
    EXPECT_EQ(ToFixed16(0.5 / 65536), 1);    // halves round away from zero
    EXPECT_EQ(ToFixed16(-0.5 / 65536), -1);
    EXPECT_EQ(ToFixed16(1.4 / 65536), 1);
    EXPECT_EQ(ToFixed16(-1.6 / 65536), -2);
    EXPECT_EQ(ToFixed16(10000.0), 10000 * 65536);
    EXPECT_EQ(ToFixed16(1.0 / 3.0), std::lround(65536.0 / 3.0));
}

TEST(Keyframes, ParameterTimeIsAFramePosition) {
    EXPECT_EQ(FramePosition(1200, 100), 12.0);
    EXPECT_EQ(FramePosition(1250, 100), 12.5);
    EXPECT_EQ(FramePosition(1234567, 100100), 1234567.0 / 100100.0);
    EXPECT_EQ(FramePosition(-300, 100), -3.0);
}

TEST(RenderSettings, FrameRateGivesTimeScaleAndStep) {
    struct Case {
        const char* text;
        int32_t scale, step;
    };
    const Case cases[] = {
        {"24", 2400, 100},     {"25", 2500, 100},     {"29.97", 2997, 100},
        {"24/1", 2400, 100},   {"30000/1001", 3000000, 100100},
        {"60", 6000, 100},     {"23.976", 0, 0},  // more than two decimals: refused
    };
    for (const Case& c : cases) {
        if (c.scale == 0) {
            EXPECT_NE(ErrorOf([&] { ParseFrameRate(c.text); }), "") << c.text;
            continue;
        }
        const FrameRate rate = ParseFrameRate(c.text);
        EXPECT_EQ(rate.timeScale, c.scale) << c.text;
        EXPECT_EQ(rate.timeStep, c.step) << c.text;
    }
    for (const char* bad : {"0", "-24", "0/1", "24/0", "24/-1", "abc", "24/", "/2", "", "24/1.5"}) {
        const std::string message = ErrorOf([&] { ParseFrameRate(bad); });
        EXPECT_EQ(message.rfind("--fps: '", 0), 0u) << bad << " gave: " << message;
    }
    EXPECT_NE(ErrorOf([] { ParseFrameRate("0"); }).find("more than zero"), std::string::npos);
    EXPECT_NE(ErrorOf([] { ParseFrameRate("-5"); }).find("more than zero"), std::string::npos);
}

}  // namespace
}  // namespace fendrolith::host
