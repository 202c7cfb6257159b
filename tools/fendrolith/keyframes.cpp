/*
 * Turns option text into tracks of values over frames and evaluates them. ParseTrack accepts
 * either one number or a list of keyframes, and lets through only finite numbers and strictly
 * increasing frames; ValueAt relies on both when it interpolates. CheckTrackRange and ToFixed16
 * then bound the values and convert them to 16.16 fixed point. Bad text and values out of range
 * end in a ToolError that names the option.
 */
#include "tools/fendrolith/keyframes.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "tools/fendrolith/tool_error.h"

namespace fendrolith::cli {
namespace {

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

std::string Quoted(std::string_view text) {
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about "'" + std::string(...).
    std::string quoted(1, '\'');
    quoted.append(text);
    quoted.push_back('\'');
    return quoted;
}

std::string FormatNumber(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

}  // namespace

// The whole text must be one finite number. On failure `*value` may already have been overwritten,
// as with "12px", where 12 is read before the rest is refused.
bool ParseNumber(std::string_view text, double* value) {
    text = Trim(text);
    // std::from_chars takes no leading plus sign. The empty test follows because a lone "+" leaves
    // nothing.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, *value, std::chars_format::general);
    // The end check refuses trailing characters; isfinite refuses "inf" and "nan", which
    // from_chars accepts.
    return ec == std::errc() && ptr == end && std::isfinite(*value);
}

double Track::ValueAt(double x) const {
    // A position that compares with nothing has no place between the keys.
    if (std::isnan(x) || x < keys_.front().frame) return keys_.front().value;
    if (x >= keys_.back().frame) return keys_.back().value;
    // Finds the last key at or before x. The returns above leave x short of the last key, so a + 1
    // stays in range.
    size_t a = 0;
    while (keys_[a + 1].frame <= x) ++a;
    const Keyframe& ka = keys_[a];
    if (ka.frame == x) return ka.value;
    const Keyframe& kb = keys_[a + 1];
    // Linear between the two keys: with 0=0,24=90, x = 6 gives 0 + 90 * (6 / 24) = 22.5.
    return ka.value + (kb.value - ka.value) * ((x - ka.frame) / (kb.frame - ka.frame));
}

Track ParseTrack(std::string_view text, std::string_view option) {
    const std::string name(option);
    if (text.find('=') == std::string_view::npos) {
        double value = 0.0;
        if (!ParseNumber(text, &value)) {
            throw ToolError(name + ": " + Quoted(text) +
                            " is neither a number nor keyframes FRAME=VALUE,FRAME=VALUE,...");
        }
        return Track(value);
    }
    std::vector<Keyframe> keys;
    size_t start = 0;
    // Runs once more when start equals the size, so the empty key after a trailing comma, as in
    // "0=0,", is refused and not ignored.
    while (start <= text.size()) {
        const size_t comma = std::min(text.find(',', start), text.size());
        const std::string_view key = text.substr(start, comma - start);
        const size_t equals = key.find('=');
        Keyframe parsed;
        if (equals == std::string_view::npos || !ParseNumber(key.substr(0, equals), &parsed.frame) ||
            !ParseNumber(key.substr(equals + 1), &parsed.value)) {
            throw ToolError(name + ": bad keyframe " + Quoted(key) +
                            " (expected FRAME=VALUE, e.g. 0=0,24=90)");
        }
        // Equal frames are refused too, which keeps the divisor in ValueAt from being zero.
        if (!keys.empty() && parsed.frame <= keys.back().frame) {
            throw ToolError(name + ": keyframe frames must increase, but " + Quoted(key) +
                            " follows frame " + FormatNumber(keys.back().frame));
        }
        keys.push_back(parsed);
        start = comma + 1;
    }
    return Track(std::move(keys));
}

Fixed16 ToFixed16(double value) {
    const double scaled = value * 65536.0;
    // Both tests are negated so that NaN, which fails every comparison, lands here and never
    // reaches lround. In range, 1.5 becomes 98304.
    if (!(scaled >= -2147483648.0)) return std::numeric_limits<int32_t>::min();
    if (!(scaled < 2147483647.0)) return std::numeric_limits<int32_t>::max();
    return static_cast<Fixed16>(std::lround(scaled));
}

// Checking the keys is enough: values between two keys lie between theirs, and the ends are held.
// Both limits are allowed.
void CheckTrackRange(const Track& track, double minimum, double maximum, std::string_view option) {
    for (const Keyframe& key : track.keys()) {
        if (key.value < minimum || key.value > maximum) {
            char text[160];
            std::snprintf(text, sizeof text, "%.*s: value %g is outside the range %g to %g",
                          static_cast<int>(option.size()), option.data(), key.value, minimum,
                          maximum);
            throw ToolError(text);
        }
    }
}

}  // namespace fendrolith::cli
