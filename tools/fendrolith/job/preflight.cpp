/*
 * Settles and checks what a render needs before its first frame. PlanRender starts from the
 * command line, lets the input fill in what was left open, then checks output names, frame times
 * and input files, and ends with depth and thread count. The order matters: the frame list must be
 * final before names, times and inputs are checked against it, and size and depth must be known
 * before memory is weighed. Problems that stop the run are thrown as ToolError or UsageError,
 * while adjustments that let it go on are left as notes in the plan.
 */
#include "tools/fendrolith/job/preflight.h"

#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "tools/fendrolith/parse/frame_list.h"
#include "tools/fendrolith/image/image_decode.h"
#include "tools/fendrolith/image/image_encode.h"
#include "tools/fendrolith/image/image_tags.h"
#include "tools/fendrolith/job/interrupt.h"
#include "tools/fendrolith/movie/movie_input.h"
#include "tools/fendrolith/pixels/sample_layer.h"
#include "tools/fendrolith/parse/tool_error.h"

namespace fendrolith::cli {
namespace {

// Held in 64 bits, so that sums and products compared with it are computed in 64 bits too.
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

// Device and inode: two names of one file compare equal.
using FileIdentity = std::pair<uint64_t, uint64_t>;

// Follows symbolic links, as stat does, so a link to a file has that file's identity. A path that
// cannot be looked up, such as an output not written yet, gives nullopt.
std::optional<FileIdentity> IdentityOf(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    return FileIdentity{static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
}

// A file of several images is a sequence: frame N is image N, and each must exist.
void CheckImagesAsFrames(const RenderRequest& request, const std::vector<int32_t>& frames,
                         const std::string& path, int32_t images) {
    // In order, through one opening of the file: one pass, however many images it holds.
    std::vector<int32_t> ordered = frames;
    // Sorting a copy leaves the plan's own frame order alone.
    std::sort(ordered.begin(), ordered.end());
    ImagePages pages(path, request.maxPixels);
    for (const int32_t frame : ordered) {
        if (Interrupted()) throw ToolError(kStoppedMessage);
        // With 5 images, frames 0 to 4 pass; -1 and 5 are refused.
        if (frame < 0 || frame >= images) {
            throw ToolError("input " + path + " holds " + std::to_string(images) + " images (frames 0 to " +
                            std::to_string(images - 1) + "); frame " + std::to_string(frame) +
                            " is not one of them");
        }
        // The caller has already had ReadImageInfo look at the file, so only the later images
        // still need a look.
        if (frame != 0) pages.Info(frame);
    }
}

// Every input file is looked at before anything renders, so a bad sequence leaves no output.
// Returns the identities of the input files; `first` is the first one's header.
std::set<FileIdentity> CheckInputs(const RenderRequest& request, const std::vector<int32_t>& frames,
                                   const MovieReader* movie, ImageInfo* first, std::set<int32_t>* deepFrames) {
    std::set<FileIdentity> inputs;
    *first = ImageInfo{kSampleWidth, kSampleHeight, false};
    // The sample layer has no file to protect, so the set stays empty and `first` keeps the
    // sample's size.
    if (!request.input) return inputs;
    const FramePattern input(*request.input);
    if (movie != nullptr) {
        *first = ImageInfo{movie->info().width, movie->info().height, movie->info().deepFile};
        // A file whose identity cannot be had enters as the pair 0, 0 instead of ending the check.
        inputs.insert(IdentityOf(*request.input).value_or(FileIdentity{}));
        return inputs;
    }
    if (!input.HasFrameToken()) {
        const std::string path = input.PathOf(0);
        *first = ReadImageInfo(path, request.maxPixels);
        if (first->images > 1) CheckImagesAsFrames(request, frames, path, first->images);
        inputs.insert(IdentityOf(path).value_or(FileIdentity{}));
        return inputs;
    }
    for (size_t i = 0; i < frames.size(); ++i) {
        // A long sequence takes a while to look over; Ctrl-C need not wait for it.
        if (Interrupted()) throw ToolError(kStoppedMessage);
        const std::string path = input.PathOf(frames[i]);
        // With an error code, exists() reports failure as false instead of throwing, so a path
        // that cannot be examined counts as a missing frame.
        std::error_code ec;
        if (!std::filesystem::exists(path, ec)) {
            throw ToolError("input sequence " + input.text() + " is missing frame " +
                            std::to_string(frames[i]) + " (" + path + ")");
        }
        const ImageInfo info = ReadImageInfo(path, request.maxPixels);
        if (info.images > 1) {
            throw ToolError("input " + path + " holds " + std::to_string(info.images) +
                            " images; each file of a sequence must hold one");
        }
        // The first frame listed, not the lowest, gives the plan its size and tags: for frames 9,
        // 2 that is the file of frame 9.
        if (i == 0) *first = info;
        // PlanRender uses this set twice: to choose the depth of the whole plan, and to give each
        // file its own depth when the output is not a movie.
        if (info.deepFile) deepFrames->insert(frames[i]);
        inputs.insert(IdentityOf(path).value_or(FileIdentity{}));
    }
    return inputs;
}

// Replacing an input with a result would lose the user's footage.
void CheckOutputsSpareInputs(const OutputName& output, const std::vector<int32_t>& frames,
                             const std::set<FileIdentity>& inputs) {
    // All frames go into one file, so one lookup is enough.
    if (output.movie()) {
        const std::optional<FileIdentity> existing = IdentityOf(output.PathOf(0));
        if (existing && inputs.count(*existing) != 0) {
            throw ToolError("output " + output.PathOf(0) + " would overwrite an input file; choose another name");
        }
        return;
    }
    for (const int32_t frame : frames) {
        const std::string path = output.PathOf(frame);
        // Comparing identities instead of names also catches an input reached through another
        // spelling, a hard link or a symbolic link. An output that does not exist yet cannot be an
        // input and passes.
        const std::optional<FileIdentity> existing = IdentityOf(path);
        if (existing && inputs.count(*existing) != 0) {
            throw ToolError("output " + path + " would overwrite an input file; choose another name");
        }
    }
}

}  // namespace

// Counts the cores this process may run on, not those of the machine: a run held to 2 of 16 cores
// gets 2. If the affinity mask cannot be read, hardware_concurrency is used; it may answer 0 when
// it does not know, hence the floor of 1.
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

// A request of 0 means one thread per available core. A module without threaded rendering gets one
// thread whatever was asked, and there are never more threads than frames: 8 threads for 3 frames
// become 3.
unsigned ThreadsFor(const RenderRequest& request, size_t frameCount, const ModuleSession& session) {
    unsigned threads = request.threads != 0 ? request.threads : AvailableCores();
    threads = std::max(threads, 1u);
    if (!session.ThreadedRendering()) threads = 1;
    return static_cast<unsigned>(std::min<size_t>(threads, frameCount));
}

}  // namespace

// Estimates the memory one frame holds while it renders: 4 bytes a pixel, or 8 when deep, taken
// three times, or five times for a movie. An 8-bit 1920x1080 frame comes to 8,294,400 x 3 =
// 24,883,200 bytes, or 41,472,000 for a movie. Negative sizes count as 0, and widening before the
// product keeps large layers from overflowing 32 bits.
uint64_t FrameBytesInFlight(int32_t layerWidth, int32_t layerHeight, bool deep, bool movie) {
    const uint64_t frame = uint64_t(std::max(layerWidth, 0)) * uint64_t(std::max(layerHeight, 0)) * (deep ? 8u : 4u);
    return frame * (movie ? 5u : 3u);
}

// Gives as many threads as whole frames fit in the budget, never more than `threads` but at least
// one, even when not a single frame fits. With 8 threads, 24,883,200 bytes a frame and a budget of
// 100,000,000, the result is 4. A frame size of 0 sets no limit, which also avoids dividing by it.
unsigned ThreadsWithinMemory(unsigned threads, uint64_t frameBytes, uint64_t budget) {
    if (frameBytes == 0) return threads;
    return static_cast<unsigned>(std::clamp<uint64_t>(budget / frameBytes, 1, std::max(threads, 1u)));
}

// Answers three quarters of the memory Linux reports as available, leaving the rest to other
// processes. 8,000,000 kB available gives 6,144,000,000 bytes. An answer of 0 means the figure
// could not be found, and HoldThreadsToMemory then sets no limit.
uint64_t MachineMemoryBudget() {
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    uint64_t kilobytes = 0;
    std::string unit;
    // Takes three words at a time, which fits lines made of a name, a number and a unit. The lines
    // without a unit come after MemAvailable, so they do not upset the search.
    while (meminfo >> key >> kilobytes >> unit) {
        if (key == "MemAvailable:") return kilobytes * 1024 / 4 * 3;
    }
    return 0;
}

namespace {

// Below 1 MiB it rounds up to whole KiB, so a single byte reads as 1 KiB and not 0. From there on
// it rounds to the nearest MiB: 24,883,200 bytes read as 24 MiB.
std::string Mebibytes(uint64_t bytes) {
    if (bytes < (1u << 20)) return std::to_string((bytes + 1023) >> 10) + " KiB";
    return std::to_string((bytes + (1u << 19)) >> 20) + " MiB";
}

// Fewer threads when the frames in flight would take more memory than there is.
void HoldThreadsToMemory(const RenderRequest& request, RenderPlan* plan) {
    const uint64_t frameBytes =
        FrameBytesInFlight(plan->layerWidth, plan->layerHeight, plan->deep, request.output.movie());
    const bool given = request.memory != 0;
    const uint64_t budget = given ? request.memory : MachineMemoryBudget();
    // Only the machine's figure can be 0 here, since a request of 0 means that --memory was not
    // given.
    if (budget == 0) return;
    const std::string frameOf = "a " + std::to_string(plan->layerWidth) + "x" + std::to_string(plan->layerHeight) +
                                (plan->deep ? " 16-bit" : " 8-bit") + " frame takes ";
    const std::string frame = frameOf + "about " + Mebibytes(frameBytes);
    // Only a budget the user gave can refuse the run. Against the machine's free memory, a frame
    // that is too large still renders, on one thread.
    if (given && frameBytes > budget) {
        // Rounded, the two may look equal; then the bytes themselves say it.
        if (Mebibytes(frameBytes) == Mebibytes(budget)) {
            throw ToolError(frameOf + std::to_string(frameBytes) + " bytes while it renders, more than --memory " +
                            std::to_string(budget) + " bytes");
        }
        throw ToolError(frame + " while it renders, more than --memory " + Mebibytes(budget));
    }
    const unsigned fitting = ThreadsWithinMemory(plan->threads, frameBytes, budget);
    if (fitting >= plan->threads) return;
    // The note is set only when the count drops, so an empty note means that memory held nothing
    // back.
    plan->memoryNote = std::to_string(fitting) + (fitting == 1 ? " frame renders" : " frames render") +
                       " at once instead of " + std::to_string(plan->threads) + ": " + frame + " and " +
                       (given ? "--memory allows " + Mebibytes(budget)
                              : Mebibytes(budget) + " are free (--memory sets another budget)");
    plan->threads = fitting;
}

}  // namespace

// The module adds the shutter offsets and up to one time step to a frame's time in int32.
void CheckFrameTimes(const RenderRequest& request, const std::vector<int32_t>& frames, const FrameRate& rate) {
    const int64_t step = rate.timeStep;
    // Phase and angle are in 65536ths of a step. With a step of 1000, a phase of -16384 and an
    // angle of 32768, the reach is 1000 + 250 + 500 = 1750.
    const int64_t reach = step + std::abs((step * request.shutterPhase) >> 16) +
                          std::abs((step * request.shutterAngle) >> 16);
    for (const int32_t frame : frames) {
        // Taking the absolute value holds negative frames to the same limit. With a step of 1000
        // and a reach of 1750, frame 2147481 is the last that fits.
        if (std::abs(int64_t{frame} * step) + reach > kInt32Max) {
            throw UsageError("frame " + std::to_string(frame) +
                             " is too far from 0 for this frame rate (its time does not fit)");
        }
    }
}

// Without a pattern every frame would get the same name and replace the one before. A single frame
// needs none, and a movie takes all frames in one file.
void CheckFramesHavePattern(size_t frameCount, const OutputName& output) {
    if (frameCount > 1 && !output.sequence() && !output.movie()) {
        throw ToolError("rendering " + std::to_string(frameCount) +
                        " frames needs a frame pattern in OUTPUT, e.g. out.####.png or out.%04d.png");
    }
}

// When no frames were asked for and the input is one file of several images, the list becomes all
// of them: 3 images give frames 0, 1, 2. A list the user gave is left as it is, and
// CheckImagesAsFrames later tests it against the file.
void ApplyStillImages(const RenderRequest& request, std::vector<int32_t>* frames) {
    if (!request.input || request.framesGiven) return;
    const FramePattern input(*request.input);
    if (input.HasFrameToken()) return;
    const std::string path = input.PathOf(0);
    const ImageInfo info = ReadImageInfo(path, request.maxPixels);
    if (info.images <= 1) return;
    const std::string holds = "input " + path + " holds " +
                              (info.images > kMaxFramesPerRun ? "more than " + std::to_string(kMaxFramesPerRun)
                                                              : std::to_string(info.images)) +
                              " images, a sequence";
    if (info.images > kMaxFramesPerRun) throw UsageError(holds + ": give --frames");
    // Tested here, ahead of CheckFramesHavePattern, because the user named no frames and must be
    // told that the input brought them.
    if (!request.output.sequence() && !request.output.movie()) {
        throw UsageError(holds + ": give OUTPUT a frame pattern (e.g. out.####.png), or --frame N for "
                                 "one of them");
    }
    frames->clear();
    for (int32_t i = 0; i < info.images; ++i) frames->push_back(i);
}

// A null result means that INPUT is not a movie: there is none, it is a sequence, or IsMovieFile
// turned it down. PlanRender then treats it as images. The caller owns the reader.
std::unique_ptr<MovieReader> OpenMovieInput(const RenderRequest& request, unsigned threads) {
    if (!request.input) return nullptr;
    const FramePattern input(*request.input);
    if (input.HasFrameToken()) return nullptr;
    const std::string path = input.PathOf(0);
    if (!IsMovieFile(path)) return nullptr;
    return std::make_unique<MovieReader>(path, MovieReadOptions{threads, request.maxPixels, request.autorotate});
}

// Fills in frames, rate and pixel aspect only where the command line left them open; a given value
// is never replaced.
void ApplyMovieInput(const MovieReader& movie, const RenderRequest& request, std::vector<int32_t>* frames,
                     FrameRate* rate, HostRational* pixelAspect) {
    const MovieInfo& info = movie.info();
    if (!request.framesGiven) {
        // Keeps the cast to int32_t below from changing a frame number.
        if (info.frameCount > std::numeric_limits<int32_t>::max()) {
            throw ToolError("movie " + movie.path() + " has more frames than one run renders; give --frames");
        }
        frames->clear();
        for (int64_t i = 0; i < info.frameCount; ++i) frames->push_back(static_cast<int32_t>(i));
    }
    // Matters for frames the user gave, since a list made above is in range already.
    for (const int32_t frame : *frames) {
        if (frame < 0 || frame >= info.frameCount) {
            throw ToolError("movie " + movie.path() + " has " + std::to_string(info.frameCount) + " frames (0 to " +
                            std::to_string(info.frameCount - 1) + "); frame " + std::to_string(frame) +
                            " is beyond its end");
        }
    }
    if (!request.pixelAspectGiven && info.pixelAspect.known()) *pixelAspect = HostAspectOf(info.pixelAspect);
    if (!request.rateGiven) {
        // Exactly the movie's fraction, in the host's units: 100 x N per 100 x D.
        constexpr int64_t kLargest = std::numeric_limits<int32_t>::max() / 100;
        // Either part may be at most 21474836, so that 100 times it still fits in int32_t. A rate
        // of 30000/1001 becomes 3000000/100100, the same fraction.
        if (!info.rate.known() || info.rate.num > kLargest || info.rate.den > kLargest) {
            throw ToolError("movie " + movie.path() + " states no usable frame rate (" +
                            std::to_string(info.rate.num) + "/" + std::to_string(info.rate.den) +
                            "); give one with --fps");
        }
        *rate = FrameRate{static_cast<int32_t>(info.rate.num * 100), static_cast<int32_t>(info.rate.den * 100)};
    }
}

namespace {

// A file's pixel aspect as the fraction rendered, held in the range --pixel-aspect takes
// (0.0001 to 10000, with a note in `note` when it was outside): its own pixel counts where it
// states them, else the simplest fraction of at most ten-thousandths that reads back as the
// same number, else the number in ten-thousandths.
HostRational ImageAspectOf(const ImageTags& tags, const std::string& path, std::string* note) {
    constexpr int64_t kSteps = 10000;
    // Brings 1440/1080 down to 4/3. Both parts must be positive, which the callers below see to,
    // so the divisor is never 0.
    const auto reduced = [](int64_t num, int64_t den) {
        const int64_t common = std::gcd(num, den);
        return std::pair<int64_t, int64_t>{num / common, den / common};
    };
    const double aspect = tags.aspectNum > 0 && tags.aspectDen > 0
                              ? static_cast<double>(tags.aspectNum) / static_cast<double>(tags.aspectDen)
                              : tags.pixelAspect;
    // Past this test the aspect lies between 0.0001 and 10000, which the rounding to
    // ten-thousandths below relies on.
    if (aspect < 1.0 / kSteps || aspect > kSteps) {
        const bool low = aspect < 1.0 / kSteps;
        char stated[32];
        std::snprintf(stated, sizeof stated, "%.3g", aspect);
        *note = "input " + path + " states a pixel aspect of " + stated +
                ", outside 0.0001 to 10000: rendered and tagged at " + (low ? "0.0001" : "10000") +
                " (--pixel-aspect sets another)";
        return low ? HostRational{1, kSteps} : HostRational{kSteps, 1};
    }
    // A denominator of 0 marks that no fraction has been found yet; it keeps the search going and,
    // if still there at the end, selects the fallback.
    std::pair<int64_t, int64_t> fraction{0, 0};
    if (tags.aspectNum > 0 && tags.aspectDen > 0) {
        fraction = reduced(tags.aspectNum, tags.aspectDen);
    } else {
        // Compared as float, so a ratio that was once stored as one is recognised. For 4/3 kept
        // that way, denominator 1 gives 1/1 and 2 gives 3/2, which differ, and 3 gives 4/3, which
        // matches and ends the search.
        const auto asRead = static_cast<float>(tags.pixelAspect);
        for (int64_t den = 1; den <= kSteps && fraction.second == 0; ++den) {
            const int64_t num = std::llround(tags.pixelAspect * static_cast<double>(den));
            if (num > 0 && static_cast<float>(static_cast<double>(num) / static_cast<double>(den)) == asRead) {
                fraction = reduced(num, den);
            }
        }
    }
    // Also taken when the file's own counts do not fit in 32 bits: 3000000000/2999999999 becomes
    // 10000/10000, reduced to 1/1. The clamp keeps the numerator at 1 or more.
    if (fraction.second == 0 || fraction.first > kInt32Max || fraction.second > kInt32Max) {
        fraction = reduced(std::clamp<int64_t>(std::llround(aspect * kSteps), 1, kSteps * kSteps), kSteps);
    }
    return HostRational{static_cast<int32_t>(fraction.first), static_cast<uint32_t>(fraction.second)};
}

}  // namespace

RenderPlan PlanRender(const RenderRequest& request, const ModuleSession& session,
                      const MovieReader* movie) {
    RenderPlan plan;
    plan.frames = request.frames;
    plan.rate = request.rate;
    plan.pixelAspect = request.pixelAspect;
    // A movie INPUT fills in the frames, rate and pixel aspect the command line leaves open.
    if (movie != nullptr) ApplyMovieInput(*movie, request, &plan.frames, &plan.rate, &plan.pixelAspect);
    if (movie == nullptr) ApplyStillImages(request, &plan.frames);
    const OutputName& output = request.output;
    // Comes after the input has had its say, since a movie or a file of several images may have
    // made one frame into many.
    CheckFramesHavePattern(plan.frames.size(), output);
    if (output.movie() && output.sequence()) {
        throw ToolError("a movie is one file: OUTPUT " + output.text() + " takes no frame pattern");
    }
    CheckOutputPath(output.PathOf(plan.frames.front()), output.kind());
    CheckFrameTimes(request, plan.frames, plan.rate);

    ImageInfo first;
    std::set<int32_t> deepFrames;
    // Opens the input files, which can take long for a sequence, so it follows the checks that
    // need only names and numbers.
    const std::set<FileIdentity> inputs = CheckInputs(request, plan.frames, movie, &first, &deepFrames);
    CheckOutputsSpareInputs(output, plan.frames, inputs);
    // Only a still file can hold several: a sequence's files must each hold one, and a movie or
    // the sample layer is one image.
    plan.inputImages = first.images;
    // A smaller render keeps its window where the full-size one would be, in its own pixels.
    const auto scaled = [&](int32_t v) {
        // Rounds down on both sides of 0, so the window shifts the same way everywhere: at a
        // factor of 2, 3 becomes 1 and -3 becomes -2, where a plain cast would give -1.
        return static_cast<int32_t>(std::floor(static_cast<double>(v) / request.downsample));
    };
    // Only the tags are moved out of `first`; its size and depth are still read below.
    auto tags = std::make_shared<ImageTags>(std::move(first.tags));
    tags->displayX = scaled(tags->displayX);
    tags->displayY = scaled(tags->displayY);
    // An image's pixel aspect, as a movie's, unless the command line gives one; the outputs
    // are tagged with the aspect rendered.
    if (movie == nullptr && !request.pixelAspectGiven && tags->pixelAspect > 0) {
        plan.pixelAspect = ImageAspectOf(*tags, FramePattern(*request.input).PathOf(plan.frames.front()), &plan.aspectNote);
    }
    // The number and the two counts are set together, so the tags cannot state two different
    // aspects.
    tags->pixelAspect = static_cast<double>(plan.pixelAspect.num) / static_cast<double>(plan.pixelAspect.den);
    tags->aspectNum = plan.pixelAspect.num;
    tags->aspectDen = plan.pixelAspect.den;
    plan.tags = std::move(tags);
    plan.layerWidth = first.width;
    plan.layerHeight = first.height;
    // A depth of 0 follows the input, and one 16-bit file is enough: if only frame 40 of 100 is
    // deep, the whole plan counts as deep, for the module check and the memory estimate as well.
    plan.deep = request.depth == 16 || (request.depth == 0 && (first.deepFile || !deepFrames.empty()));
    // A movie is one stream of one depth; files each take their own.
    if (request.depth == 0 && request.input && FramePattern(*request.input).HasFrameToken() && !output.movie()) {
        // Moved only now, because the choice of depth above still asks whether the set is empty.
        plan.deepFrames = std::move(deepFrames);
    }
    // Tests the depth settled on, so a 16-bit input is refused here even when no --depth was
    // given.
    if (plan.deep && !session.DeepColourAware()) {
        throw ToolError("the module does not render 16-bit worlds; use --depth 8");
    }
    plan.threads = ThreadsFor(request, plan.frames.size(), session);
    // Needs the layer size, depth and thread count set above, and can only lower the count. The
    // size is the input's, before any scaling down.
    HoldThreadsToMemory(request, &plan);
    return plan;
}

}  // namespace fendrolith::cli
