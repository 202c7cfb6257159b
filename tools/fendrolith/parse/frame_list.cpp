/*
 * A comma-separated list becomes distinct frame numbers in the order first written. Each item is
 * parsed whole or refused, then its size is added to a running total before it is expanded, so a
 * huge range is rejected without filling memory.
 */
#include "tools/fendrolith/parse/frame_list.h"

#include <charconv>
#include <string>
#include <unordered_set>

#include "tools/fendrolith/parse/text.h"
#include "tools/fendrolith/parse/tool_error.h"

namespace fendrolith::cli {
namespace {

// A frame number with an optional minus sign; advances `text` past it.
bool TakeFrame(std::string_view* text, int32_t* frame) {
    const char* begin = text->data();
    const char* end = begin + text->size();
    // A number too large for 32 bits fails here too, as does a leading plus or space.
    const auto [ptr, ec] = std::from_chars(begin, end, *frame);
    if (ec != std::errc() || ptr == begin) return false;
    text->remove_prefix(static_cast<size_t>(ptr - begin));
    return true;
}

struct FrameRange {
    int32_t first = 0;
    int32_t last = 0;
    int32_t step = 1;
};

FrameRange ParseRange(std::string_view item) {
    const auto bad = [&] {
        return ToolError("--frames: bad frame list item " + Quoted(item) +
                         " (expected F, A-B or A-BxN, e.g. 1-10,15,20-30x5)");
    };
    FrameRange range;
    std::string_view rest = item;
    if (!TakeFrame(&rest, &range.first)) throw bad();
    range.last = range.first;
    // The first number has already taken its own minus sign, so this dash is the separator:
    // "-5--2" gives -5 to -2.
    if (!rest.empty() && rest.front() == '-') {
        rest.remove_prefix(1);
        if (!TakeFrame(&rest, &range.last)) throw bad();
        if (!rest.empty() && rest.front() == 'x') {
            rest.remove_prefix(1);
            if (!TakeFrame(&rest, &range.step)) throw bad();
            // A step of 0 would divide by zero in the caller's count.
            if (range.step < 1) throw ToolError("--frames: the step in " + Quoted(item) + " must be 1 or more");
        }
    }
    if (!rest.empty()) throw bad();
    if (range.last < range.first) {
        throw ToolError("--frames: reversed frame range " + Quoted(item) + " (the first frame comes first)");
    }
    return range;
}

}  // namespace

std::vector<int32_t> ParseFrameList(std::string_view text) {
    std::vector<int32_t> frames;
    std::unordered_set<int32_t> seen;
    int64_t count = 0;
    size_t start = 0;
    // The <= lets empty text or a trailing comma yield an empty item, which ParseRange refuses.
    while (start <= text.size()) {
        const size_t comma = std::min(text.find(',', start), text.size());
        const FrameRange range = ParseRange(text.substr(start, comma - start));
        // Widened because the span of two 32-bit numbers may not fit 32 bits. 20-30x5 counts 10 /
        // 5 + 1 = 3; repeated frames count each time.
        count += (int64_t{range.last} - range.first) / range.step + 1;
        if (count > kMaxFramesPerRun) {
            throw ToolError("--frames: more than " + std::to_string(kMaxFramesPerRun) +
                            " frames in one run");
        }
        // The 64-bit counter can step past the largest 32-bit frame and so end the loop.
        for (int64_t f = range.first; f <= range.last; f += range.step) {
            const auto frame = static_cast<int32_t>(f);
            if (seen.insert(frame).second) frames.push_back(frame);
        }
        start = comma + 1;
    }
    return frames;
}

}  // namespace fendrolith::cli
