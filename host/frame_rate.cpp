/*
 * Reads rates with integer arithmetic, so decimals stay exact. The numerator is taken in
 * hundredths and the denominator multiplied by 100, which keeps the ratio: 29.97 gives 2997/100
 * and 30000/1001 gives 3000000/100100.
 */
#include "host/frame_rate.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "host/input_error.h"
#include "api/world.h"

namespace fendrolith::host {
namespace {

constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

// A rate's numerator times 100, from digits with at most two decimals; false when malformed.
bool ParseHundredths(std::string_view text, int64_t* hundredths) {
    // The sign is accepted here so that a negative rate is reported as not above zero instead of
    // malformed.
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    const size_t dot = text.find('.');
    const std::string_view whole = text.substr(0, dot);
    std::string_view fraction = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
    // One side of the dot may be empty, so "24." and ".5" read, but "." does not.
    if (whole.empty() && fraction.empty()) return false;
    // At most 14 digits are gathered, which cannot overflow 64 bits. A third decimal is refused,
    // not rounded.
    if (whole.size() > 12 || fraction.size() > 2) return false;
    for (const char c : whole) if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    for (const char c : fraction) if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    int64_t value = 0;
    for (const char c : whole) value = value * 10 + (c - '0');
    // Missing decimals count as zeros: "29.9" goes 29, 299, 2990.
    for (size_t i = 0; i < 2; ++i) value = value * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
    *hundredths = negative ? -value : value;
    return true;
}

}  // namespace

// The whole text must be consumed, so "1001x" fails; use the value only after a true result, since
// it may already have been written.
bool ParseWholeNumber(std::string_view text, int64_t* value) {
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, *value);
    return !text.empty() && ec == std::errc() && ptr == end;
}

// For example, 180 degrees gives 32768 and -90 gives -16384.
Fixed16 ShutterFraction(double degrees) {
    return ToFixed16(degrees / 360.0);
}

FrameRate ParseFrameRate(std::string_view text, std::string_view option) {
    const auto bad = [&](const std::string& why) {
        return InputError(std::string(option) + ": " + Quoted(text) + " " + why);
    };
    // Without a slash the whole text is the numerator and the denominator stays 1.
    const size_t slash = text.find('/');
    int64_t scale = 0;
    int64_t denominator = 1;
    if (!ParseHundredths(text.substr(0, slash), &scale)) {
        throw bad("is not a rate (expected N or N/D, e.g. 24, 29.97 or 30000/1001)");
    }
    if (slash != std::string_view::npos && !ParseWholeNumber(text.substr(slash + 1), &denominator)) {
        throw bad("has a bad denominator (expected a whole number, e.g. 30000/1001)");
    }
    if (scale <= 0 || denominator <= 0) throw bad("must be more than zero");
    // Dividing the limit keeps the multiplication below within 32 bits: the largest denominator is
    // 21474836.
    if (scale > kInt32Max || denominator > kInt32Max / 100) throw bad("is too large");
    return FrameRate{static_cast<int32_t>(scale), static_cast<int32_t>(denominator * 100)};
}

}  // namespace fendrolith::host
