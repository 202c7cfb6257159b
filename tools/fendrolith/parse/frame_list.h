// Frame lists as compositing and farm tools write them: `A-B`, `A-BxN`, and comma lists of those
// and single frames, e.g. `1-10,15,20-30x5`.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace fendrolith::cli {

/// More frames than one run renders; a list past it is surely a typing mistake.
inline constexpr int64_t kMaxFramesPerRun = 1000000;

/// The frames in the order written, each once. Throws ToolError on bad syntax, a reversed range,
/// a step below 1 or a list longer than kMaxFramesPerRun.
std::vector<int32_t> ParseFrameList(std::string_view text);

}  // namespace fendrolith::cli
