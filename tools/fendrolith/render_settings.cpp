/*
 * Parses option text into the integer ratios, 16.16 fractions and mode numbers the renderer works
 * with. The parsers share no state: each returns a value it has range-checked or matched against a
 * table, or throws a ToolError that names the option and quotes the text. Rates are built from
 * exact decimal digits, while pixel aspects and angles go through a double and are rounded.
 */
#include "tools/fendrolith/render_settings.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "params/effect_names.h"
#include "tools/fendrolith/keyframes.h"
#include "tools/fendrolith/text.h"
#include "tools/fendrolith/tool_error.h"

namespace fendrolith::cli {
namespace {

constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

// The whole text must be one number: from_chars stops at the first character it can't use, so "5x"
// fails on ptr, and a value beyond 64 bits fails on ec. A minus sign is accepted, a plus sign or
// leading space is not, so callers check the sign themselves.
bool ParseWhole(std::string_view text, int64_t* value) {
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, *value);
    return !text.empty() && ec == std::errc() && ptr == end;
}

// A rate's numerator times 100, from digits with at most two decimals; false when malformed.
bool ParseHundredths(std::string_view text, int64_t* hundredths) {
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    const size_t dot = text.find('.');
    const std::string_view whole = text.substr(0, dot);
    std::string_view fraction = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
    // One side of the point may be missing: "5." gives 500 and ".5" gives 50, but "." or a lone
    // sign is refused.
    if (whole.empty() && fraction.empty()) return false;
    // Twelve whole digits and two decimals stay below 10^14, so the sum built below can't overflow
    // 64 bits.
    if (whole.size() > 12 || fraction.size() > 2) return false;
    for (const char c : whole) if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    for (const char c : fraction) if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    int64_t value = 0;
    for (const char c : whole) value = value * 10 + (c - '0');
    // Missing decimals count as zeros, so "24" gives 2400, "29.9" gives 2990 and "29.97" gives
    // 2997.
    for (size_t i = 0; i < 2; ++i) value = value * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
    *hundredths = negative ? -value : value;
    return true;
}

}  // namespace

FrameRate ParseFrameRate(std::string_view text) {
    const auto bad = [&](const std::string& why) {
        return ToolError("--fps: " + Quoted(text) + " " + why);
    };
    const size_t slash = text.find('/');
    int64_t scale = 0;
    int64_t denominator = 1;
    // Without a slash, substr(0, npos) is the whole text and the denominator stays 1.
    if (!ParseHundredths(text.substr(0, slash), &scale)) {
        throw bad("is not a rate (expected N or N/D, e.g. 24, 29.97 or 30000/1001)");
    }
    if (slash != std::string_view::npos && !ParseWhole(text.substr(slash + 1), &denominator)) {
        throw bad("has a bad denominator (expected a whole number, e.g. 30000/1001)");
    }
    if (scale <= 0 || denominator <= 0) throw bad("must be more than zero");
    // The denominator is bounded by a hundredth of the 32-bit limit because it is multiplied by
    // 100 next. 30000/1001 becomes 3000000 over 100100, the same ratio with both sides scaled.
    if (scale > kInt32Max || denominator > kInt32Max / 100) throw bad("is too large");
    return FrameRate{static_cast<int32_t>(scale), static_cast<int32_t>(denominator * 100)};
}

HostRational ParsePixelAspect(std::string_view text) {
    const auto bad = [&] {
        return ToolError("--pixel-aspect: " + Quoted(text) +
                         " is not a positive ratio (expected N/D or a decimal, e.g. 10/11 or 0.9)");
    };
    const size_t slash = text.find('/');
    if (slash != std::string_view::npos) {
        int64_t num = 0;
        int64_t den = 0;
        // The limits differ because the numerator is stored signed and the denominator unsigned,
        // both in 32 bits.
        if (!ParseWhole(text.substr(0, slash), &num) || !ParseWhole(text.substr(slash + 1), &den) ||
            num <= 0 || den <= 0 || num > kInt32Max || den > int64_t{std::numeric_limits<uint32_t>::max()}) {
            throw bad();
        }
        return HostRational{static_cast<int32_t>(num), static_cast<uint32_t>(den)};
    }
    double value = 0.0;
    // Written as !(value > 0.0) so that NaN is refused too. The upper bound is tested before
    // rounding, so lround never sees an infinite or oversized value.
    if (!ParseNumber(text, &value) || !(value > 0.0) || value * 10000.0 > double(kInt32Max)) throw bad();
    const long scaled = std::lround(value * 10000.0);
    // A positive value below 0.00005 rounds to zero and would make an empty ratio. For comparison,
    // 0.9 gives 9000/10000.
    if (scaled <= 0) throw bad();
    return HostRational{static_cast<int32_t>(scaled), 10000u};
}

Fixed16 ParseShutterDegrees(std::string_view text, std::string_view option, double minimum,
                            double maximum) {
    double degrees = 0.0;
    const std::string name(option);
    if (!ParseNumber(text, &degrees)) {
        throw ToolError(name + ": " + Quoted(text) + " is not a number of degrees");
    }
    if (degrees < minimum || degrees > maximum) {
        throw ToolError(name + ": " + Quoted(text) + " is outside " + std::to_string(int(minimum)) +
                        " to " + std::to_string(int(maximum)) + " degrees");
    }
    // A full turn is 65536, so 180 degrees gives 32768 and -90 gives -16384.
    return static_cast<Fixed16>(std::lround(degrees / 360.0 * 65536.0));
}

int32_t ParseTransferMode(std::string_view text) {
    const std::string lower = Lowercase(text);
    for (const TransferModeName& name : kTransferModeNames) {
        // Numbers are compared as text, so "2" matches mode 2 but "02" matches nothing.
        if (lower == name.keyword || lower == std::to_string(name.mode)) return name.mode;
    }
    throw ToolError("--mode: unknown transfer mode " + Quoted(text) + " (use " +
                    TransferModeKeywords() + " or 1-" + std::to_string(kTransferModeNames.size()) +
                    ")");
}

}  // namespace fendrolith::cli
