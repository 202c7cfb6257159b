#include "tools/fendrolith/job/preflight.h"

#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "tools/fendrolith/parse/frame_list.h"
#include "tools/fendrolith/image/image_decode.h"
#include "tools/fendrolith/image/image_encode.h"
#include "tools/fendrolith/job/interrupt.h"
#include "tools/fendrolith/movie/movie_writer.h"
#include "tools/fendrolith/pixels/sample_layer.h"
#include "tools/fendrolith/parse/tool_error.h"

namespace fendrolith::cli {
namespace {

constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

// Device and inode: two names of one file compare equal.
using FileIdentity = std::pair<uint64_t, uint64_t>;

std::optional<FileIdentity> IdentityOf(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    return FileIdentity{static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
}

// A file of several images is a sequence: frame N is image N, and each must exist.
void CheckImagesAsFrames(const RenderRequest& request, const std::string& path, int32_t images) {
    for (const int32_t frame : request.frames) {
        if (Interrupted()) throw ToolError(kStoppedMessage);
        if (frame < 0 || frame >= images) {
            throw ToolError("input " + path + " holds " + std::to_string(images) + " images (frames 0 to " +
                            std::to_string(images - 1) + "); frame " + std::to_string(frame) +
                            " is not one of them");
        }
        if (frame != 0) ReadImageInfo(path, request.maxPixels, frame);
    }
}

// Every input file is looked at before anything renders, so a bad sequence leaves no output.
// Returns the identities of the input files; `first` is the first one's header.
std::set<FileIdentity> CheckInputs(const RenderRequest& request, const MovieReader* movie,
                                   ImageInfo* first) {
    std::set<FileIdentity> inputs;
    *first = ImageInfo{kSampleWidth, kSampleHeight, false};
    if (!request.input) return inputs;
    const FramePattern input(*request.input);
    if (movie != nullptr) {
        *first = ImageInfo{movie->info().width, movie->info().height, movie->info().deepFile};
        inputs.insert(IdentityOf(*request.input).value_or(FileIdentity{}));
        return inputs;
    }
    if (!input.HasFrameToken()) {
        const std::string path = input.PathOf(0);
        *first = ReadImageInfo(path, request.maxPixels);
        if (first->images > 1) CheckImagesAsFrames(request, path, first->images);
        inputs.insert(IdentityOf(path).value_or(FileIdentity{}));
        return inputs;
    }
    for (size_t i = 0; i < request.frames.size(); ++i) {
        // A long sequence takes a while to look over; Ctrl-C need not wait for it.
        if (Interrupted()) throw ToolError(kStoppedMessage);
        const std::string path = input.PathOf(request.frames[i]);
        std::error_code ec;
        if (!std::filesystem::exists(path, ec)) {
            throw ToolError("input sequence " + input.text() + " is missing frame " +
                            std::to_string(request.frames[i]) + " (" + path + ")");
        }
        const ImageInfo info = ReadImageInfo(path, request.maxPixels);
        if (info.images > 1) {
            throw ToolError("input " + path + " holds " + std::to_string(info.images) +
                            " images; each file of a sequence must hold one");
        }
        if (i == 0) *first = info;
        inputs.insert(IdentityOf(path).value_or(FileIdentity{}));
    }
    return inputs;
}

// Replacing an input with a result would lose the user's footage.
void CheckOutputsSpareInputs(const RenderRequest& request, const FramePattern& output,
                             const std::set<FileIdentity>& inputs) {
    if (IsMovieOutputPath(output.text())) {
        const std::optional<FileIdentity> existing = IdentityOf(output.PathOf(0));
        if (existing && inputs.count(*existing) != 0) {
            throw ToolError("output " + output.PathOf(0) + " would overwrite an input file; choose another name");
        }
        return;
    }
    for (const int32_t frame : request.frames) {
        const std::string path = output.PathOf(frame);
        const std::optional<FileIdentity> existing = IdentityOf(path);
        if (existing && inputs.count(*existing) != 0) {
            throw ToolError("output " + path + " would overwrite an input file; choose another name");
        }
    }
}

}  // namespace

unsigned AvailableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<unsigned>(count);
    }
    return std::max(std::thread::hardware_concurrency(), 1u);
}

namespace {

unsigned ThreadsFor(const RenderRequest& request, const ModuleSession& session) {
    unsigned threads = request.threads != 0 ? request.threads : AvailableCores();
    threads = std::max(threads, 1u);
    if (!session.ThreadedRendering()) threads = 1;
    return static_cast<unsigned>(std::min<size_t>(threads, request.frames.size()));
}

}  // namespace

// The module adds the shutter offsets and up to one time step to a frame's time in int32.
void CheckFrameTimes(const RenderRequest& request) {
    const int64_t step = request.rate.timeStep;
    const int64_t reach = step + std::abs((step * request.shutterPhase) >> 16) +
                          std::abs((step * request.shutterAngle) >> 16);
    for (const int32_t frame : request.frames) {
        if (std::abs(int64_t{frame} * step) + reach > kInt32Max) {
            throw UsageError("frame " + std::to_string(frame) +
                             " is too far from 0 for this frame rate (its time does not fit)");
        }
    }
}

void CheckFramesHavePattern(size_t frameCount, const FramePattern& output) {
    if (frameCount > 1 && !output.HasFrameToken() && !IsMovieOutputPath(output.text())) {
        throw ToolError("rendering " + std::to_string(frameCount) +
                        " frames needs a frame pattern in OUTPUT, e.g. out.####.png or out.%04d.png");
    }
}

void ApplyStillImages(RenderRequest* request) {
    if (!request->input || request->framesGiven) return;
    const FramePattern input(*request->input);
    if (input.HasFrameToken()) return;
    const std::string path = input.PathOf(0);
    const ImageInfo info = ReadImageInfo(path, request->maxPixels);
    if (info.images <= 1) return;
    const std::string holds = "input " + path + " holds " +
                              (info.images > kMaxFramesPerRun ? "more than " + std::to_string(kMaxFramesPerRun)
                                                              : std::to_string(info.images)) +
                              " images, a sequence";
    if (info.images > kMaxFramesPerRun) throw UsageError(holds + ": give --frames");
    if (!FramePattern(request->output).HasFrameToken() && !IsMovieOutputPath(request->output)) {
        throw UsageError(holds + ": give OUTPUT a frame pattern (e.g. out.####.png), or --frame N for "
                                 "one of them");
    }
    request->frames.clear();
    for (int32_t i = 0; i < info.images; ++i) request->frames.push_back(i);
}

RenderPlan PlanRender(const RenderRequest& request, const ModuleSession& session,
                      const MovieReader* movie) {
    RenderPlan plan;
    plan.output = FramePattern(request.output);
    CheckFramesHavePattern(request.frames.size(), plan.output);
    if (IsMovieOutputPath(request.output) && plan.output.HasFrameToken()) {
        throw ToolError("a movie is one file: OUTPUT " + request.output + " takes no frame pattern");
    }
    CheckOutputPath(plan.output.PathOf(request.frames.front()));
    CheckFrameTimes(request);

    ImageInfo first;
    const std::set<FileIdentity> inputs = CheckInputs(request, movie, &first);
    CheckOutputsSpareInputs(request, plan.output, inputs);
    plan.inputImages = request.input && !FramePattern(*request.input).HasFrameToken() && movie == nullptr
                           ? first.images
                           : 1;
    plan.tags = first.tags;
    // A smaller render keeps its window where the full-size one would be, in its own pixels.
    const auto scaled = [&](int32_t v) {
        return static_cast<int32_t>(std::floor(static_cast<double>(v) / request.downsample));
    };
    plan.tags.displayX = scaled(plan.tags.displayX);
    plan.tags.displayY = scaled(plan.tags.displayY);
    plan.layerWidth = first.width;
    plan.layerHeight = first.height;
    plan.deep = request.depth == 16 || (request.depth == 0 && first.deepFile);
    if (plan.deep && !session.DeepColourAware()) {
        throw ToolError("the module does not render 16-bit worlds; use --depth 8");
    }
    plan.threads = ThreadsFor(request, session);
    return plan;
}

}  // namespace fendrolith::cli
