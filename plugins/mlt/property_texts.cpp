/*
 * Checks a property's text before MLT parses it, and turns host times into a whole frame plus a
 * fraction for interpolating between frames. Both functions keep no state.
 */
#include "plugins/mlt/property_texts.h"

#include <algorithm>

#include "host/input_error.h"
#include "host/keyframes.h"

namespace fendrolith::mlt {

std::string CheckNumericText(std::string_view text) {
    double value = 0.0;
    if (text.find('=') == std::string_view::npos) {
        if (host::ParseNumber(text, &value)) return {};
        return host::Quoted(text) + " is not a number";
    }
    size_t start = 0;
    // The bound includes the size so that the empty entry after a final semicolon is visited:
    // "0=1;" has size 4 and its last pass starts at 4.
    while (start <= text.size()) {
        const size_t end = std::min(text.find(';', start), text.size());
        const std::string_view key = text.substr(start, end - start);
        // MLT ends a key list with an empty entry when the text ends in ';'.
        const bool lastAndEmpty = end == text.size() && key.find_first_not_of(" \t") == std::string_view::npos;
        if (!lastAndEmpty) {
            // Only the value is parsed; the position needs just one character.
            const size_t joint = key.find('=');
            if (joint == std::string_view::npos || joint == 0 ||
                !host::ParseNumber(key.substr(joint + 1), &value)) {
                return "bad keyframe " + host::Quoted(key) + " in " + host::Quoted(text) +
                       " (expected POSITION=NUMBER;...)";
            }
        }
        start = end + 1;
    }
    return {};
}

SplitPosition SplitTime(int64_t position, int64_t offset, int64_t step) {
    int64_t frames = offset / step;
    int64_t rest = offset % step;
    // Division truncates toward zero, so negative remainders are moved down a frame: offset -1
    // with step 4 gives position - 1 and 0.75.
    if (rest < 0) {
        rest += step;
        --frames;
    }
    return {position + frames, static_cast<double>(rest) / static_cast<double>(step)};
}

}  // namespace fendrolith::mlt
