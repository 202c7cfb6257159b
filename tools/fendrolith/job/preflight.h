// Everything a render checks before its first frame, so that a run that cannot finish fails
// at once and leaves nothing behind: output names, frame times, every input file, the depth
// and the thread count.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "tools/fendrolith/job/module_session.h"
#include "tools/fendrolith/job/render_request.h"
#include "tools/fendrolith/movie/movie_reader.h"
#include "tools/fendrolith/parse/output_name.h"

namespace fendrolith::cli {

struct ImageTags;

/// What the checks establish for the run.
struct RenderPlan {
    /// The frames rendered and the rate that times them: the request's, or what INPUT fills in
    /// where the command line leaves them open.
    std::vector<int32_t> frames;
    FrameRate rate;
    /// The pixels' aspect: --pixel-aspect, else what INPUT states, else square.
    HostRational pixelAspect{1, 1};
    /// 16-bit: --depth 16, or no --depth and an input file of 16 bits (any frame's, for a
    /// sequence; the first image's, for a file of several).
    bool deep = false;
    /// Each frame's own depth, for a sequence into files without --depth: the frames whose own
    /// file is 16-bit, so that a frame renders alike whichever frames the list holds.
    std::optional<std::set<int32_t>> deepFrames;
    unsigned threads = 1;
    /// The layer's size before any downsampling.
    int32_t layerWidth = 0;
    int32_t layerHeight = 0;
    /// The images of a still INPUT: more than one makes them the frames.
    int32_t inputImages = 1;
    /// What the outputs keep of the (first) input: display window corner and colour tags.
    std::shared_ptr<const ImageTags> tags;
    /// Why fewer frames render at once than asked for, to stay within the memory; or empty.
    std::string memoryNote;
    /// What the input's pixel aspect became when it was outside the range rendered; or empty.
    std::string aspectNote;
};

/// About how many bytes one frame in flight takes: its layer, its output and the copy it is
/// encoded from, and for a movie the two frames per thread that may wait for their turn.
uint64_t FrameBytesInFlight(int32_t layerWidth, int32_t layerHeight, bool deep, bool movie);

/// `threads`, held to as many frames of `frameBytes` as `budget` bytes hold; at least one.
unsigned ThreadsWithinMemory(unsigned threads, uint64_t frameBytes, uint64_t budget);

/// The memory a run may take when --memory does not say: three quarters of what the system
/// calls available (MemAvailable), leaving the rest to everything else; 0 when unknown.
uint64_t MachineMemoryBudget();

/// A still INPUT of several images (pages, frames) is a sequence: when the command line names
/// no frames, every image is rendered (into `frames`). Throws UsageError when OUTPUT cannot hold
/// them.
void ApplyStillImages(const RenderRequest& request, std::vector<int32_t>* frames);

/// The request's INPUT opened as a movie, or null when it is a still, a sequence or absent.
/// `threads` bounds the decoder's threads. Throws ToolError for a movie that cannot be read.
std::unique_ptr<MovieReader> OpenMovieInput(const RenderRequest& request, unsigned threads);

/// Without --frames every frame of the movie is rendered (into `frames`); without --fps the
/// movie's own rate is used (into `rate`), without --pixel-aspect its own pixel aspect (into
/// `pixelAspect`). A frame past the movie's end is an error here, before anything renders.
/// Throws ToolError.
void ApplyMovieInput(const MovieReader& movie, const RenderRequest& request, std::vector<int32_t>* frames,
                     FrameRate* rate, HostRational* pixelAspect);

/// The cores this process may run on (a CPU set or container limit counts), at least one.
unsigned AvailableCores();

/// Throws UsageError when a frame's time, with the request's shutter and one time step added as
/// the module does, does not fit the host's int32 times at `rate`.
void CheckFrameTimes(const RenderRequest& request, const std::vector<int32_t>& frames, const FrameRate& rate);

/// Several frames need a frame pattern in the output name, unless it is a movie. Throws
/// ToolError.
void CheckFramesHavePattern(size_t frameCount, const OutputName& output);

/// Fills in the frames and the rate from INPUT, runs every check and plans the run. Throws
/// ToolError naming the first problem, or the stopped message when a stop is asked for while a
/// sequence is looked over. `movie` is INPUT opened as a movie, or null.
RenderPlan PlanRender(const RenderRequest& request, const ModuleSession& session,
                      const MovieReader* movie = nullptr);

}  // namespace fendrolith::cli
