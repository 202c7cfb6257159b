// `fendrolith render`: the frames of one run, from the checks to the last file.
#pragma once

#include "tools/fendrolith/job/frame_pool.h"
#include "tools/fendrolith/job/render_request.h"

namespace fendrolith::cli {

/// Exit codes of a render.
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitInterrupted = 130;

/// Renders every frame. Returns 0, or prints one line on stderr and returns kExitFailure,
/// kExitUsage for a value outside its range, or kExitInterrupted after Ctrl-C. No unfinished output file remains in any case. `start`
/// starts the worker threads.
int RunRender(const RenderRequest& request, const ThreadStarter& start = StartThread);

}  // namespace fendrolith::cli
