// Everything a render checks before its first frame, so that a run that cannot finish fails
// at once and leaves nothing behind: output names, frame times, every input file, the depth
// and the thread count.
#pragma once

#include <cstddef>

#include "tools/fendrolith/parse/frame_pattern.h"
#include "tools/fendrolith/image/image_tags.h"
#include "tools/fendrolith/job/module_session.h"
#include "tools/fendrolith/movie/movie_reader.h"
#include "tools/fendrolith/job/render_request.h"

namespace fendrolith::cli {

/// What the checks establish for the run.
struct RenderPlan {
    bool deep = false;
    unsigned threads = 1;
    FramePattern output{""};
    /// The layer's size before any downsampling.
    int32_t layerWidth = 0;
    int32_t layerHeight = 0;
    /// The images of a still INPUT: more than one makes them the frames.
    int32_t inputImages = 1;
    /// What the outputs keep of the (first) input: display window corner and colour tags.
    ImageTags tags;
};

/// A still INPUT of several images (pages, frames) is a sequence: when the command line names
/// no frames, every image is rendered. Throws UsageError when OUTPUT cannot hold them.
void ApplyStillImages(RenderRequest* request);

/// The cores this process may run on (a CPU set or container limit counts), at least one.
unsigned AvailableCores();

/// Throws UsageError when a frame's time, with the shutter and one time step added as the module
/// does, does not fit the host's int32 times at this rate.
void CheckFrameTimes(const RenderRequest& request);

/// Several frames need a frame pattern in the output name, unless it is a movie. Throws
/// ToolError.
void CheckFramesHavePattern(size_t frameCount, const FramePattern& output);

/// Runs every check and plans the run. Throws ToolError naming the first problem, or the
/// stopped message when a stop is asked for while a sequence is looked over.
/// `movie` is INPUT opened as a movie, or null.
RenderPlan PlanRender(const RenderRequest& request, const ModuleSession& session,
                      const MovieReader* movie = nullptr);

}  // namespace fendrolith::cli
