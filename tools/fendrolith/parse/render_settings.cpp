/*
 * Turns the text of single render options into numbers in the units the host works with: byte
 * counts, ratios, shutter fractions, popup values and 16-bit colours. The parsers share no state
 * and can be called in any order; each checks the whole text before converting it and throws
 * ToolError, quoting what the user typed, instead of clamping or guessing. Range checks come
 * before the narrowing casts, so a cast cannot wrap.
 */
#include "tools/fendrolith/parse/render_settings.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "host/frame_rate.h"
#include "host/keyframes.h"
#include "api/effect_names.h"
#include "api/effect_params.h"
#include "tools/fendrolith/parse/text.h"
#include "tools/fendrolith/parse/tool_error.h"

namespace fendrolith::cli {
namespace {

// Held in 64 bits so that a parsed numerator is compared before it is narrowed to 32 bits.
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

}  // namespace

// Peels the suffix off from the right, first the optional B and then one unit letter, so 8GB and
// 8G give the same result and 512B is plain bytes. A text that is only a suffix leaves no digits
// and is refused.
uint64_t ParseMemorySize(std::string_view text, std::string_view option) {
    const auto bad = [&] {
        return ToolError(std::string(option) + ": " + Quoted(text) +
                         " is not a size (expected bytes, or a number with K, M, G or T, e.g. 512M or 8G)");
    };
    std::string_view number = text;
    if (!number.empty() && (number.back() == 'b' || number.back() == 'B')) number.remove_suffix(1);
    double unit = 1.0;
    if (!number.empty()) {
        const size_t at = std::string_view("kmgt").find(static_cast<char>(std::tolower(
            static_cast<unsigned char>(number.back()))));
        if (at != std::string_view::npos) {
            // The letter's position gives the power of 1024: M is at index 1, so the unit is 2^20
            // and 512M becomes 536870912.
            unit = std::ldexp(1.0, 10 * static_cast<int>(at + 1));
            number.remove_suffix(1);
        }
    }
    // Digits with at most one decimal point, nothing else (no sign, no exponent).
    const bool digits = !number.empty() && number.find_first_not_of("0123456789.") == std::string_view::npos &&
                        std::count(number.begin(), number.end(), '.') <= 1 && number != ".";
    if (!digits) throw bad();
    double value = 0.0;
    // A number too long for a double is not a size either (from_chars, unlike stod, says so).
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc{} || end != number.data() + number.size()) throw bad();
    const double bytes = value * unit;
    // Checked after scaling, so 0.5K passes as 512 bytes while 0.5 alone fails. The upper bound
    // keeps the cast below within 64 bits; the cast drops any fraction of a byte.
    if (!(bytes >= 1.0) || bytes > 0x1p62) throw bad();
    return static_cast<uint64_t>(bytes);
}

HostRational ParsePixelAspect(std::string_view text) {
    // One range for both forms: 0.0001 to 10000 (a decimal counts as rounded to 1/10000).
    constexpr int64_t kSteps = 10000;
    const auto bad = [&] {
        return ToolError("--pixel-aspect: " + Quoted(text) +
                         " is not a ratio from 0.0001 to 10000 (expected N/D or a decimal, e.g. "
                         "10/11 or 0.9)");
    };
    const size_t slash = text.find('/');
    if (slash != std::string_view::npos) {
        int64_t num = 0;
        int64_t den = 0;
        if (!host::ParseWholeNumber(text.substr(0, slash), &num) ||
            !host::ParseWholeNumber(text.substr(slash + 1), &den) ||
            num <= 0 || den <= 0 || num > kInt32Max || den > int64_t{std::numeric_limits<uint32_t>::max()}) {
            throw bad();
        }
        // Both below 2^32, so the products fit.
        if (num * kSteps < den || num > den * kSteps) throw bad();
        // The fraction is kept as written, not reduced: 20/22 stays 20/22.
        return HostRational{static_cast<int32_t>(num), static_cast<uint32_t>(den)};
    }
    double value = 0.0;
    // The first bound keeps the rounding in range; the second is the ratio's own.
    if (!host::ParseNumber(text, &value) || !(value > 0.0) || !(value <= 2.0 * kSteps)) throw bad();
    const long scaled = std::lround(value * double(kSteps));
    // Tested on the rounded value: 0.00006 rounds up to 1/10000 and passes, 0.00004 rounds to 0
    // and fails. The largest result, 100000000, fits the 32-bit numerator.
    if (scaled < 1 || scaled > kSteps * kSteps) throw bad();
    // 0.9 becomes 9000/10000.
    return HostRational{static_cast<int32_t>(scaled), static_cast<uint32_t>(kSteps)};
}

// Both bounds are themselves accepted. The caller supplies them with the option's name, so one
// parser serves options with different ranges.
Fixed16 ParseShutterDegrees(std::string_view text, std::string_view option, double minimum,
                            double maximum) {
    double degrees = 0.0;
    const std::string name(option);
    if (!host::ParseNumber(text, &degrees)) {
        throw ToolError(name + ": " + Quoted(text) + " is not a number of degrees");
    }
    if (degrees < minimum || degrees > maximum) {
        throw ToolError(name + ": " + Quoted(text) + " is outside " + std::to_string(int(minimum)) +
                        " to " + std::to_string(int(maximum)) + " degrees");
    }
    return host::ShutterFraction(degrees);
}

int32_t ParseTransferMode(std::string_view text) {
    const int32_t mode = TransferModeFromText(text);
    // Zero means the text matched no mode; the popup values start at 1, so it cannot be mistaken
    // for one.
    if (mode != 0) return mode;
    throw ToolError(std::string(kTransferModeRow.toolOption) + ": unknown transfer mode " + Quoted(text) + " (use " +
                    TransferModeKeywords() + " or 1-" + std::to_string(kTransferModeNames.size()) +
                    ")");
}

std::array<uint16_t, 3> ParseBackgroundColour(std::string_view text) {
    const std::string name = Lowercase(text);
    if (name == "black") return {0, 0, 0};
    if (name == "white") return {65535, 65535, 65535};
    if (name == "gray" || name == "grey") return {32896, 32896, 32896};  // 128 in 8 bits
    std::string hex = name;
    if (!hex.empty() && hex.front() == '#') hex.erase(0, 1);
    const bool hexDigits = !hex.empty() && std::all_of(hex.begin(), hex.end(), [](unsigned char c) {
        return std::isxdigit(c) != 0;
    });
    // Six digits give two per channel and twelve give four; the three-digit short form is refused.
    // Together with the digit test this means std::stoul below cannot throw.
    if (!hexDigits || (hex.size() != 6 && hex.size() != 12)) {
        throw ToolError("--background: " + Quoted(text) +
                        " is not a colour (expected #RRGGBB, #RRRRGGGGBBBB, black, white or gray)");
    }
    const size_t digits = hex.size() / 3;
    std::array<uint16_t, 3> colour{};
    for (size_t c = 0; c < 3; ++c) {
        const unsigned long value = std::stoul(hex.substr(c * digits, digits), nullptr, 16);
        // Multiplying by 257 repeats the byte in both halves, so the 8-bit range fills the 16-bit
        // one exactly: ff gives 65535 and 80 gives 32896, the same as the named gray. Four-digit
        // channels are used unchanged.
        colour[c] = static_cast<uint16_t>(digits == 2 ? value * 257u : value);
    }
    return colour;
}

}  // namespace fendrolith::cli
