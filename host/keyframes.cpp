/*
 * Turns option text into a Track and reads values back from it. ParseTrack picks the written form
 * by the characters present, cuts the text into keys, passes both halves of a key through
 * ParseNumber and refuses frames that do not increase. ValueAt relies on that order and on there
 * being at least one key. Bad text leaves ParseTrack as an InputError, while ParseNumber just
 * returns false.
 */
#include "host/keyframes.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

#include "host/input_error.h"

namespace fendrolith::host {
namespace {

// Strips spaces and tabs only, so a line break stays and makes ParseNumber fail. The result still
// views the caller's characters.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Keeps six significant digits: 32767.99998 comes out as 32768, which is why range messages use
// ExactNumber instead.
std::string FormatNumber(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

}  // namespace

std::string ExactNumber(double value) {
    // The shortest digits that read back as `value`: a bound such as 32767.99998 is not shown
    // as the 32768 it is not.
    char text[32];
    // to_chars writes no terminating zero, so the string is built up to result.ptr. The shortest
    // form of a double needs at most 24 characters, so the buffer suffices.
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

namespace {

// The two written forms of keyframes: which character joins a frame to its value, and which
// separates one key from the next.
struct KeyForm {
    char joint;
    char separator;
};
constexpr KeyForm kEqualsForm{'=', ','};
constexpr KeyForm kAtForm{'@', ';'};

}  // namespace

bool ParseNumber(std::string_view text, double* value) {
    text = Trim(text);
    // from_chars does not accept a leading plus sign.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, *value, std::chars_format::general);
    // "12x" fails because ptr stops before the end, although *value already holds 12. isfinite
    // turns away "inf" and "nan", which from_chars reads.
    return ec == std::errc() && ptr == end && std::isfinite(*value);
}

double Track::ValueAt(double x) const {
    // A position that compares with nothing has no place between the keys.
    if (std::isnan(x) || x < keys_.front().frame) return keys_.front().value;
    if (x >= keys_.back().frame) return keys_.back().value;
    // x is before the last frame here, so the search stops while keys_[a + 1] still exists.
    size_t a = 0;
    while (keys_[a + 1].frame <= x) ++a;
    const Keyframe& ka = keys_[a];
    if (ka.frame == x) return ka.value;
    const Keyframe& kb = keys_[a + 1];
    // With keys 0=0,24=90 and x = 6 this gives 0 + 90 * (6 / 24) = 22.5.
    return ka.value + (kb.value - ka.value) * ((x - ka.frame) / (kb.frame - ka.frame));
}

Track ParseTrack(std::string_view text, std::string_view option) {
    const std::string name(option);
    const bool equals = text.find('=') != std::string_view::npos;
    const bool at = text.find('@') != std::string_view::npos;
    if (!equals && !at) {
        double value = 0.0;
        if (!ParseNumber(text, &value)) {
            throw InputError(name + ": " + Quoted(text) +
                             " is neither a number nor keyframes FRAME=VALUE,... or FRAME@VALUE;...");
        }
        return Track(value);
    }
    if (equals && at) {
        throw InputError(name + ": " + Quoted(text) +
                         " mixes the keyframe forms FRAME=VALUE,... and FRAME@VALUE;...");
    }
    const KeyForm form = equals ? kEqualsForm : kAtForm;
    std::vector<Keyframe> keys;
    size_t start = 0;
    // Equality matters: in "0=0," the second start equals the size, giving an empty key that is
    // refused below.
    while (start <= text.size()) {
        const size_t end = std::min(text.find(form.separator, start), text.size());
        const std::string_view key = text.substr(start, end - start);
        const size_t joint = key.find(form.joint);
        Keyframe parsed;
        if (joint == std::string_view::npos || !ParseNumber(key.substr(0, joint), &parsed.frame) ||
            !ParseNumber(key.substr(joint + 1), &parsed.value)) {
            throw InputError(name + ": bad keyframe " + Quoted(key) +
                             (equals ? " (expected FRAME=VALUE, e.g. 0=0,24=90)"
                                     : " (expected FRAME@VALUE, e.g. 0@0;24@90)"));
        }
        // Equal frames are refused too, since ValueAt divides by the distance between neighbours.
        if (!keys.empty() && parsed.frame <= keys.back().frame) {
            throw InputError(name + ": keyframe frames must increase, but " + Quoted(key) +
                             " follows frame " + FormatNumber(keys.back().frame));
        }
        keys.push_back(parsed);
        start = end + 1;
    }
    return Track(std::move(keys));
}

double FramePosition(int32_t time, int32_t timeStep) {
    return timeStep != 0 ? static_cast<double>(time) / static_cast<double>(timeStep)
                         : static_cast<double>(time);
}

void CheckTrackRange(const Track& track, double minimum, double maximum, std::string_view option) {
    for (const Keyframe& key : track.keys()) {
        if (key.value < minimum || key.value > maximum) {
            throw InputError(std::string(option) + ": value " + ExactNumber(key.value) +
                             " is outside the range " + ExactNumber(minimum) + " to " +
                             ExactNumber(maximum));
        }
    }
}

}  // namespace fendrolith::host
