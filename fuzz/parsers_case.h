// The command-line tool's text parsers run on one arbitrary text, each checked against what its
// result must satisfy, not only for not crashing: keyframes strictly increasing and finite and
// read back from their own printed form, values between keys inside the keys' range, frame lists
// equal to a plain reference reading and never longer than one run's limit, frame file names
// distinct for distinct frames, rates and ratios positive. Shared by the parsers fuzzer and the
// test that replays its corpus, so both check exactly the same things.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "host/frame_rate.h"
#include "host/input_error.h"
#include "host/keyframes.h"
#include "api/world.h"
#include "tools/fendrolith/parse/frame_list.h"
#include "tools/fendrolith/parse/frame_pattern.h"
#include "tools/fendrolith/parse/render_settings.h"
#include "tools/fendrolith/parse/tool_error.h"

namespace fendrolith::fuzz {

// Keeps the message of the first failure and drops later ones, since a later check often fails
// only as a result of an earlier one. An empty string means that no rule was broken, so a message
// must never be empty.
class Violations {
public:
    void Fail(const std::string& what) {
        if (first_.empty()) first_ = what;
    }
    const std::string& first() const { return first_; }

private:
    std::string first_;
};

// A user-facing error: one non-empty line that starts by naming the option.
inline void CheckMessage(const host::InputError& error, std::string_view option, Violations& v) {
    // The parsers may quote the user's text in an error, so a line break typed into an option can
    // reach this message and is caught by the search for '\n'.
    const std::string message = error.what();
    if (message.empty() || message.find('\n') != std::string::npos) {
        v.Fail("error is not one line: " + message);
    }
    // With position 0, rfind can match only at the very start, so this is a starts-with test. An
    // empty option skips it.
    if (!option.empty() && message.rfind(std::string(option), 0) != 0) {
        v.Fail("error does not name " + std::string(option) + ": " + message);
    }
}

// Runs one parser; only ToolError may leave it, anything else is a fault.
template <class Parse>
bool Guarded(Parse parse, std::string_view option, const char* what, Violations& v) {
    // Returns true only when the parser finished. False covers both a proper refusal and a fault,
    // but a fault is also recorded in v, so callers can treat false as a refusal and go on.
    try {
        parse();
        return true;
    } catch (const host::InputError& error) {
        CheckMessage(error, option, v);
    } catch (const std::exception& error) {
        v.Fail(std::string(what) + " threw " + error.what());
    } catch (...) {
        v.Fail(std::string(what) + " threw something that is not an exception");
    }
    return false;
}

inline std::string Printed(double value) {
    char text[40];
    // 17 significant digits bring every finite double back exactly, which the read-back test in
    // CheckTrack depends on. The longest output has a sign, 17 digits, a point and an exponent
    // such as e-308, 24 characters, so 40 bytes are enough.
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// ---- keyframes ----

inline void CheckNumber(std::string_view text, Violations& v) {
    double value = 0.0;
    // A refusal is not compared with strtod, which also takes forms such as hexadecimal, inf and
    // nan. Only accepted texts have to agree with it.
    if (!host::ParseNumber(text, &value)) return;
    if (!std::isfinite(value)) v.Fail("ParseNumber accepted a value that is not finite");
    // Cross-check with the C library's correctly rounded reading of the same digits.
    std::string_view digits = text;
    while (!digits.empty() && (digits.front() == ' ' || digits.front() == '\t')) digits.remove_prefix(1);
    while (!digits.empty() && (digits.back() == ' ' || digits.back() == '\t')) digits.remove_suffix(1);
    // Trimming the end is what matters most: strtod skips leading blanks but stops before trailing
    // ones, so for " 3 " the end pointer would not reach the end of the text and a good number
    // would be reported.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    // A string_view need not end in a NUL, which strtod needs, hence the copy. A NUL inside the
    // text stops strtod early, so a number accepted across one is reported below.
    const std::string copy(digits);
    char* end = nullptr;
    const double reference = std::strtod(copy.c_str(), &end);
    if (end != copy.c_str() + copy.size() || reference != value) {
        v.Fail("ParseNumber read " + Printed(value) + " from '" + copy + "'");
    }
}

// Needs at least one key, because it reads front() and back(). CheckTrack calls it only for tracks
// within -10000 to 10000, which also keeps value * 65536 at no more than 655360000 in size, inside
// the int32 range.
inline void CheckTrackValues(const host::Track& track, Violations& v) {
    const std::vector<host::Keyframe>& keys = track.keys();
    for (size_t i = 0; i < keys.size(); ++i) {
        // The comparison is exact: at a key's own frame the blend may not add even a rounding
        // error.
        if (track.ValueAt(keys[i].frame) != keys[i].value) {
            v.Fail("value at keyframe " + Printed(keys[i].frame) + " is not the key's value");
        }
    }
    // For a first key at frame 1e308, subtracting 1 gives the same double, so there is no position
    // before the key to test. The second condition leaves that case out.
    if (track.ValueAt(keys.front().frame - 1.0) != keys.front().value &&
        keys.front().frame - 1.0 < keys.front().frame) {
        v.Fail("value before the first key is not the first value");
    }
    if (track.ValueAt(keys.back().frame + 1.0) != keys.back().value) {
        v.Fail("value after the last key is not the last value");
    }
    // Between two keys the value lies between theirs, up to the rounding of the blend.
    for (size_t i = 0; i + 1 < keys.size(); ++i) {
        const host::Keyframe& a = keys[i];
        const host::Keyframe& b = keys[i + 1];
        const double low = std::min(a.value, b.value);
        const double high = std::max(a.value, b.value);
        // The allowance grows with the size of the values: keys of 0 and 90 allow 9e-11 on either
        // side. Two keys of 0 allow nothing, so the value between them has to be exactly 0.
        const double slack = 1e-12 * (std::fabs(a.value) + std::fabs(b.value));
        for (const double f : {0.25, 0.5, 0.999}) {
            const double x = a.frame + (b.frame - a.frame) * f;
            // Frames close together can round x onto one of the keys, and frames -1e308 and 1e308
            // lie so far apart that their difference overflows to infinity. Neither gives a
            // position between the keys, so both are skipped.
            if (!(x > a.frame && x < b.frame)) continue;
            const double value = track.ValueAt(x);
            if (!std::isfinite(value) || value < low - slack || value > high + slack) {
                v.Fail("value " + Printed(value) + " at frame " + Printed(x) +
                       " lies outside its keys' values");
            }
            // The fixed-point value must be the nearest 1/65536, with halves rounded away from
            // zero as lround does: 0.5 becomes 32768.
            const Fixed16 fixed = host::ToFixed16(value);
            if (fixed != static_cast<Fixed16>(std::lround(value * 65536.0))) {
                v.Fail("ToFixed16 of " + Printed(value) + " is not lround(value * 65536)");
            }
        }
    }
    // Frame positions as the tool asks for them: host time over time step.
    for (const int32_t time : {0, 100, -100, 2450, std::numeric_limits<int32_t>::max(),
                               std::numeric_limits<int32_t>::min()}) {
        // Converting before the division keeps the fraction, so time 2450 asks for frame 24.5 and
        // not 24. The two int32 limits reach about 21 million frames to either side, far beyond
        // typical keys.
        const double value = track.ValueAt(static_cast<double>(time) / 100.0);
        if (!std::isfinite(value)) v.Fail("value at time " + std::to_string(time) + " is not finite");
    }
}

// Parses the text as a track and checks its keys, then prints them and parses them again, and
// compares the range check with a direct look at the values. Only a track that passes the range
// check goes on to CheckTrackValues.
inline void CheckTrack(std::string_view text, Violations& v) {
    host::Track track;
    if (!Guarded([&] { track = host::ParseTrack(text, "--scatter"); }, "--scatter", "ParseTrack", v)) {
        return;
    }
    const std::vector<host::Keyframe>& keys = track.keys();
    if (keys.empty()) {
        v.Fail("ParseTrack returned no keys");
        return;
    }
    for (size_t i = 0; i < keys.size(); ++i) {
        if (!std::isfinite(keys[i].frame) || !std::isfinite(keys[i].value)) {
            v.Fail("a keyframe is not finite");
        }
        // Written as a negated "greater than", so that two keys at the same frame fail as well as
        // keys in falling order.
        if (i > 0 && !(keys[i].frame > keys[i - 1].frame)) v.Fail("keyframe frames do not increase");
    }
    if (text.find('=') == std::string_view::npos && text.find('@') == std::string_view::npos &&
        keys.size() != 1) {
        v.Fail("a constant gave more than one key");
    }
    // A key takes at least three characters, as in "0=1", so the nine of "0=0,24=90" allow at most
    // four keys. The added one covers a constant such as "5", which is shorter than three.
    if (keys.size() > text.size() / 3 + 1) v.Fail("more keys than the text can hold");
    // The printed keys read back as the same keys, in either written form.
    for (const char* form : {"=,", "@;"}) {
        std::string printed;
        for (const host::Keyframe& key : keys) {
            // The second character of form separates keys and the first joins a frame to its
            // value, so two keys print as "0=0,24=90" in one form and "0@0;24@90" in the other.
            if (!printed.empty()) printed += form[1];
            printed += Printed(key.frame) + form[0] + Printed(key.value);
        }
        host::Track again;
        if (Guarded([&] { again = host::ParseTrack(printed, "--scatter"); }, "--scatter", "ParseTrack", v)) {
            if (again.keys().size() != keys.size()) v.Fail("printed keys read back as another count");
            // The shorter length bounds the loop, because a wrong count has only been recorded
            // above and must not lead to a read past either vector.
            for (size_t i = 0; i < std::min(keys.size(), again.keys().size()); ++i) {
                if (again.keys()[i].frame != keys[i].frame || again.keys()[i].value != keys[i].value) {
                    v.Fail("printed keys read back as other keys");
                }
            }
        } else {
            v.Fail("printed keys '" + printed + "' are not read back");
        }
    }
    // The range the tool holds every parameter to, as it does before rendering.
    bool inRange = false;
    // inRange is set after the call inside the lambda, so an exception leaves it false.
    Guarded([&] { host::CheckTrackRange(track, -10000.0, 10000.0, "--scatter"); inRange = true; },
            "--scatter", "CheckTrackRange", v);
    bool anyOutside = false;
    for (const host::Keyframe& key : keys) anyOutside |= key.value < -10000.0 || key.value > 10000.0;
    // The two flags must be opposites. If they are equal, the check either refused a track whose
    // values all fit or accepted one with a value outside; exactly -10000 and 10000 count as
    // inside.
    if (inRange == anyOutside) v.Fail("CheckTrackRange disagrees with the keys' values");
    if (inRange) CheckTrackValues(track, v);
}

// ---- frame lists ----

// A plain reading of the frame list syntax: items split at commas, each F, A-B or A-BxN with
// whole numbers of int32 size written as an optional minus and digits.
struct ReferenceFrames {
    // Stays false on every early return, so leaving ReferenceFrameList early means refusal.
    // tooMany only makes the message more exact.
    bool valid = false;
    bool tooMany = false;
    std::vector<int32_t> frames;
};

// Reads one signed number at *pos. On failure neither *pos nor *value changes; on success *pos
// stands just after the last digit, where the caller looks for '-' or 'x'.
inline bool ReferenceNumber(std::string_view text, size_t* pos, int64_t* value) {
    size_t i = *pos;
    const bool negative = i < text.size() && text[i] == '-';
    if (negative) ++i;
    const size_t digitsStart = i;
    int64_t magnitude = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        // The cap at 2^40 stops a long run of digits from overflowing int64, and is still far
        // outside int32, so such a number is refused below. Digits go on being consumed after the
        // cap is reached.
        magnitude = std::min<int64_t>(magnitude * 10 + (text[i] - '0'), int64_t{1} << 40);
        ++i;
    }
    if (i == digitsStart) return false;
    // Negating in 64 bits lets -2147483648 through, although its magnitude does not fit an int32.
    const int64_t result = negative ? -magnitude : magnitude;
    if (result < std::numeric_limits<int32_t>::min() || result > std::numeric_limits<int32_t>::max()) {
        return false;
    }
    *value = result;
    *pos = i;
    return true;
}

inline ReferenceFrames ReferenceFrameList(std::string_view text) {
    ReferenceFrames ref;
    std::vector<std::string_view> items;
    size_t start = 0;
    // An empty text yields one empty item, and a comma at the end yields a last empty one.
    // ReferenceNumber finds no digits in either, so both lists are refused.
    for (;;) {
        const size_t comma = text.find(',', start);
        items.push_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                                            : comma - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    int64_t count = 0;
    std::vector<std::pair<int64_t, std::pair<int64_t, int64_t>>> ranges;
    for (const std::string_view item : items) {
        size_t pos = 0;
        int64_t first = 0;
        int64_t last = 0;
        int64_t step = 1;
        if (!ReferenceNumber(item, &pos, &first)) return ref;
        last = first;
        // The first number has already taken its own minus sign, so a '-' here is the range
        // separator. "-1--1" reads as -1 to -1, one frame, while "1-" fails for want of a second
        // number.
        if (pos < item.size() && item[pos] == '-') {
            ++pos;
            if (!ReferenceNumber(item, &pos, &last)) return ref;
            if (pos < item.size() && item[pos] == 'x') {
                ++pos;
                if (!ReferenceNumber(item, &pos, &step)) return ref;
                if (step < 1) return ref;
            }
        }
        if (pos != item.size() || last < first) return ref;
        // Counts without expanding: 1-10x4 gives 9 / 4 + 1 = 3, for frames 1, 5 and 9. The widest
        // int32 range differs by 4294967295, which is no trouble in 64 bits.
        count += (last - first) / step + 1;
        // The limit is tested before any frame is stored, so a range over all of int32 costs no
        // memory. Repeats count towards it: "1,1,1" counts as three although it yields one frame.
        if (count > cli::kMaxFramesPerRun) {
            ref.tooMany = true;
            return ref;
        }
        ranges.push_back({first, {last, step}});
    }
    std::unordered_set<int32_t> seen;
    seen.reserve(static_cast<size_t>(count));
    for (const auto& [first, rest] : ranges) {
        // f is 64 bits wide, so stepping past a last frame of 2147483647 ends the loop instead of
        // overflowing.
        for (int64_t f = first; f <= rest.first; f += rest.second) {
            // A frame keeps the place of its first mention, so "3,1-3" gives 3, 1, 2.
            if (seen.insert(static_cast<int32_t>(f)).second) ref.frames.push_back(static_cast<int32_t>(f));
        }
    }
    ref.valid = true;
    return ref;
}

// Returns the frames for CheckFramePattern to use. A refused list, or one on which the parser and
// the reference disagree, gives none.
inline std::vector<int32_t> CheckFrameList(std::string_view text, Violations& v) {
    std::vector<int32_t> frames;
    const bool parsed =
        Guarded([&] { frames = cli::ParseFrameList(text); }, "--frames", "ParseFrameList", v);
    const ReferenceFrames ref = ReferenceFrameList(text);
    if (parsed != ref.valid) {
        v.Fail(std::string("ParseFrameList ") + (parsed ? "accepted" : "refused") + " a list the " +
               "reference " + (ref.valid ? "accepts" : ref.tooMany ? "finds too long" : "refuses"));
        return {};
    }
    if (!parsed) return {};
    if (frames.empty()) v.Fail("ParseFrameList returned no frames");
    if (static_cast<int64_t>(frames.size()) > cli::kMaxFramesPerRun) v.Fail("more frames than one run's limit");
    // Comparing the vectors checks the order and the removal of repeats as well as the set of
    // frames.
    if (frames != ref.frames) v.Fail("ParseFrameList's frames differ from the reference reading");
    return frames;
}

// ---- frame patterns ----

// printf's "%0*d": zero padding to `width`, a minus sign counting in the width.
inline std::string Padded(int32_t frame, size_t width) {
    // Widened first because -2147483648 has no positive counterpart in int32. With width 4, frame
    // -1 becomes "-001" and 12345 stays whole, as the width is a minimum and never cuts digits.
    const int64_t wide = frame;
    const std::string digits = std::to_string(wide < 0 ? -wide : wide);
    const size_t sign = wide < 0 ? 1 : 0;
    std::string text(sign, '-');
    // Tested as a sum, because the subtraction in unsigned arithmetic would wrap for a number
    // longer than the width.
    if (digits.size() + sign < width) text.append(width - digits.size() - sign, '0');
    text.append(digits);
    return text;
}

// The number of digits a frame token stands for, or 0 when `token` is none.
inline size_t TokenWidth(std::string_view token) {
    if (token.empty()) return 0;
    // True when the token is one character repeated, so "####" has width 4 but "#@" is no token.
    if (token.find_first_not_of(token.front()) == std::string_view::npos &&
        (token.front() == '#' || token.front() == '@')) {
        return token.size();
    }
    if (token == "%d") return 1;
    // Accepts %01d to %09d only. "%00d" has a zero width and "%010d" is five characters long, so
    // neither is a token.
    if (token.size() == 4 && token[0] == '%' && token[1] == '0' && token[2] >= '1' &&
        token[2] <= '9' && token[3] == 'd') {
        return static_cast<size_t>(token[2] - '0');
    }
    return 0;
}

// Any single '#' or '@' is already a token of width 1, so only the percent forms need a search.
// substr shortens itself near the end of the text, and a shortened piece matches only if it is a
// whole token.
inline bool HoldsToken(std::string_view text) {
    if (text.find_first_of("#@") != std::string_view::npos) return true;
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '%') continue;
        if (TokenWidth(text.substr(i, 2)) != 0 || TokenWidth(text.substr(i, 4)) != 0) return true;
    }
    return false;
}

// Works from the paths alone: it finds where the number went by comparing two of them, checks that
// this place held a token, then predicts the path of each sample frame. `listed` adds frames taken
// from the same text.
inline void CheckFramePattern(std::string_view text, const std::vector<int32_t>& listed, Violations& v) {
    const std::string quoted = "'" + std::string(text) + "'";
    const cli::FramePattern pattern{std::string(text)};
    if (pattern.text() != text) v.Fail("the pattern does not keep its text");
    // Both signs, lengths on either side of common widths and the two int32 limits, so padding,
    // overflow of the width and the minus sign all occur.
    std::vector<int32_t> frames = {0, 1, 9, 10, -1, -10, 12345, 99999,
                                   std::numeric_limits<int32_t>::max(),
                                   std::numeric_limits<int32_t>::min()};
    // Sixteen listed frames at most, since a list may be very long and each frame costs several
    // paths.
    frames.insert(frames.end(), listed.begin(),
                  listed.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(listed.size(), 16)));
    // %% is one percent sign, as in printf: the pattern reads as the same text with each pair
    // (taken from the left) as one other character, which then stands for '%' in its paths.
    if (text.find("%%") != std::string_view::npos) {
        constexpr char kStandIn = '\x01';
        if (text.find(kStandIn) != std::string_view::npos) return;
        std::string plain;
        for (size_t i = 0; i < text.size(); ++i) {
            const bool pair = text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%';
            plain += pair ? kStandIn : text[i];
            if (pair) ++i;
        }
        const cli::FramePattern reference{plain};
        if (pattern.HasFrameToken() != reference.HasFrameToken()) {
            v.Fail("%% changed whether " + quoted + " holds a frame token");
        }
        for (const int32_t frame : frames) {
            std::string expected = reference.PathOf(frame);
            std::replace(expected.begin(), expected.end(), kStandIn, '%');
            if (pattern.PathOf(frame) != expected) v.Fail("%% in " + quoted + " is not one percent sign");
        }
        // The rest of the checks run on the replaced text. Each '%' left in it is followed by
        // something other than '%', so the call cannot come back to this branch and goes one level
        // deep.
        CheckFramePattern(plain, listed, v);
        return;
    }
    const size_t slash = text.find_last_of('/');
    const size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
    if (!pattern.HasFrameToken()) {
        if (HoldsToken(text.substr(nameStart))) v.Fail("the frame token in " + quoted + " was missed");
        for (const int32_t frame : frames) {
            if (pattern.PathOf(frame) != text) v.Fail("a path without a frame token changed");
        }
        return;
    }
    // The number's place: the paths of the two extreme frames differ from its first character
    // (a minus sign against a digit) to its last (8 against 7), and nowhere else.
    const std::string low = pattern.PathOf(std::numeric_limits<int32_t>::min());
    // For "out.####.png" the two paths are "out.-2147483648.png" and "out.2147483647.png". They
    // share "out." and ".png", so head and tail are both 4 and the remaining text is "####".
    const std::string high = pattern.PathOf(std::numeric_limits<int32_t>::max());
    size_t head = 0;
    while (head < low.size() && head < high.size() && low[head] == high[head]) ++head;
    size_t tail = 0;
    // The bounds leave out what head has already taken, so the two shared parts cannot overlap in
    // the shorter path.
    while (tail < low.size() - head && tail < high.size() - head &&
           low[low.size() - 1 - tail] == high[high.size() - 1 - tail]) {
        ++tail;
    }
    // The sum is tested first because the later comparison and the substr calls subtract tail from
    // the text's size, which would wrap if the parts were longer than the text.
    if (head + tail > text.size() || text.compare(0, head, low, 0, head) != 0 ||
        text.compare(text.size() - tail, tail, low, low.size() - tail, tail) != 0) {
        v.Fail("the paths of " + quoted + " do not keep its text around the frame number");
        return;
    }
    const std::string_view token = text.substr(head, text.size() - head - tail);
    const size_t width = TokenWidth(token);
    if (width == 0) v.Fail("'" + std::string(token) + "' in " + quoted + " is not a frame token");
    if (head < nameStart) v.Fail("the frame number went into the directory part of " + quoted);
    // If several tokens stand in the name, the last one takes the number: in "%d%d" the first
    // stays as plain text.
    if (HoldsToken(text.substr(text.size() - tail))) v.Fail("a later frame token in " + quoted + " was passed over");
    if (width == 0) return;
    const std::string prefix(text.substr(0, head));
    const std::string suffix(text.substr(text.size() - tail));
    std::unordered_set<std::string> paths;
    for (const int32_t frame : frames) {
        const std::string path = pattern.PathOf(frame);
        if (path != prefix + Padded(frame, width) + suffix) {
            v.Fail("the path of frame " + std::to_string(frame) + " in " + quoted + " is " + path);
        }
        paths.insert(path);
    }
    // Compared with the number of distinct frames, since a listed frame may repeat one of the
    // fixed samples and then rightly gives the same path.
    if (paths.size() != std::set<int32_t>(frames.begin(), frames.end()).size()) {
        v.Fail("two frames share a file name in " + quoted);
    }
}

// ---- the other render options ----

inline void CheckSettings(std::string_view text, Violations& v) {
    host::FrameRate rate;
    if (Guarded([&] { rate = host::ParseFrameRate(text, "--fps"); }, "--fps", "ParseFrameRate", v)) {
        if (rate.timeScale <= 0 || rate.timeStep <= 0 || rate.timeStep % 100 != 0) {
            v.Fail("frame rate " + std::to_string(rate.timeScale) + "/" + std::to_string(rate.timeStep));
        }
    }
    HostRational aspect{};
    if (Guarded([&] { aspect = cli::ParsePixelAspect(text); }, "--pixel-aspect", "ParsePixelAspect", v)) {
        if (aspect.num <= 0 || aspect.den == 0) v.Fail("pixel aspect is not positive");
        // Multiplying across in 64 bits avoids a division and its rounding, so exactly 1/10000 and
        // 10000/1 pass.
        if (int64_t{aspect.num} * 10000 < aspect.den || aspect.num > int64_t{aspect.den} * 10000) {
            v.Fail("pixel aspect outside 0.0001 to 10000");
        }
    }
    Fixed16 angle = 0;
    if (Guarded([&] { angle = cli::ParseShutterDegrees(text, "--shutter-angle", 0.0, 720.0); },
                "--shutter-angle", "ParseShutterDegrees", v)) {
        // One full turn is 65536 in this scale, so 720 degrees is 131072. The phase below uses the
        // same scale with a sign, from -65536 to 65536.
        if (angle < 0 || angle > 2 * 65536) v.Fail("shutter angle outside 0 to 720 degrees");
    }
    Fixed16 phase = 0;
    if (Guarded([&] { phase = cli::ParseShutterDegrees(text, "--shutter-phase", -360.0, 360.0); },
                "--shutter-phase", "ParseShutterDegrees", v)) {
        if (phase < -65536 || phase > 65536) v.Fail("shutter phase outside -360 to 360 degrees");
    }
    int32_t mode = 0;
    if (Guarded([&] { mode = cli::ParseTransferMode(text); }, "--mode", "ParseTransferMode", v)) {
        if (mode < 1 || mode > 4) v.Fail("transfer mode " + std::to_string(mode));
    }
}

// Every parser on the same text; the first broken rule, or empty.
inline std::string CheckParsers(std::string_view text) {
    Violations v;
    CheckNumber(text, v);
    CheckTrack(text, v);
    // Comes before the pattern check, which samples these frames. All the checks run even after a
    // failure, and their order decides which failure is reported.
    const std::vector<int32_t> frames = CheckFrameList(text, v);
    CheckFramePattern(text, frames, v);
    CheckSettings(text, v);
    return v.first();
}

}  // namespace fendrolith::fuzz
