// The texts of the filter's MLT properties as the effect takes them, and where a host time
// falls between whole positions. Plain functions, so they are tested without MLT.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace fendrolith::mlt {

/// Empty when `text` is a number or MLT keyframes (`POSITION[TYPE]=VALUE;...`, a position in
/// frames or as a time) whose values are all numbers; otherwise what is wrong, for one log
/// line.
std::string CheckNumericText(std::string_view text);

/// A time as a whole position and the fraction of a frame after it, in [0, 1).
struct SplitPosition {
    int64_t whole = 0;
    double fraction = 0.0;
};

/// The time `offset` host-time units after the start of frame `position`, whose frames are
/// `step` units long (step > 0). The fraction is the exact remainder over the step.
SplitPosition SplitTime(int64_t position, int64_t offset, int64_t step);

}  // namespace fendrolith::mlt
