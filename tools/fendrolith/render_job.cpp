#include "tools/fendrolith/render_job.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <utility>
#include <thread>

#include "tools/fendrolith/downsample.h"
#include "tools/fendrolith/frame_pattern.h"
#include "tools/fendrolith/host_world.h"
#include "tools/fendrolith/image_file.h"
#include "tools/fendrolith/module_session.h"
#include "tools/fendrolith/progress_display.h"
#include "tools/fendrolith/sample_layer.h"
#include "tools/fendrolith/tool_error.h"

namespace fendrolith::cli {
namespace {

constexpr const char* kStoppedMessage = "stopped; unfinished frames were not written";

// Set from the signal handler; read by every progress call.
std::atomic<bool> gInterrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void OnInterrupt(int signal) {
    if (gInterrupted.exchange(true)) {
        // A second Ctrl-C does not wait for the workers: the default action ends the process.
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    }
}

// Ctrl-C, hang-up and termination ask the render to stop instead of killing the process, so
// the workers can remove what they have not finished.
class InterruptGuard {
public:
    InterruptGuard() {
        gInterrupted.store(false);
        struct sigaction action {};
        action.sa_handler = OnInterrupt;
        sigemptyset(&action.sa_mask);
        for (size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &action, &old_[i]);
        // Progress piped into a reader that goes away (| head) must not kill a render in the
        // middle of writing a file: the lines are then simply lost.
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGPIPE, &ignore, &oldPipe_);
    }
    ~InterruptGuard() {
        for (size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &old_[i], nullptr);
        sigaction(SIGPIPE, &oldPipe_, nullptr);
    }

private:
    struct sigaction oldPipe_ {};
    static constexpr std::array<int, 3> kSignals{SIGINT, SIGTERM, SIGHUP};
    std::array<struct sigaction, 3> old_{};
};

// Where each frame's layer comes from.
class LayerSource {
public:
    LayerSource(const RenderRequest& request, bool deep)
        : request_(request), pattern_(request.input.value_or("")), deep_(deep) {}

    bool IsSequence() const { return request_.input && pattern_.HasFrameToken(); }

    // A still (or the sample layer) is read once and shared by every frame.
    void LoadStill() {
        if (IsSequence()) return;
        HostWorld layer;
        if (request_.input) {
            layer = ReadImageWorld(*request_.input, deep_, request_.maxPixels);
        } else {
            layer = HostWorld(kSampleWidth, kSampleHeight, deep_);
            const std::vector<uint8_t> rgba = MakeSampleLayerRgba(kSampleWidth, kSampleHeight);
            FillWorldFromRgba8(rgba.data(), &layer);
        }
        still_ = Scaled(std::move(layer));
    }

    // The layer of `frame`: the shared still, or that frame's file of the sequence in `own`.
    const HostWorld& LayerOf(int32_t frame, HostWorld* own) const {
        if (!IsSequence()) return still_;
        *own = Scaled(ReadImageWorld(pattern_.PathOf(frame), deep_, request_.maxPixels));
        return *own;
    }

private:
    HostWorld Scaled(HostWorld layer) const {
        return request_.downsample > 1 ? Downsample(layer, request_.downsample) : std::move(layer);
    }

    const RenderRequest& request_;
    FramePattern pattern_;
    bool deep_;
    HostWorld still_;
};

// What every check before the first render establishes.
struct RenderPlan {
    bool deep = false;
    unsigned threads = 1;
    FramePattern output{""};
};

constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

// Device and inode: two names of one file compare equal.
using FileIdentity = std::pair<uint64_t, uint64_t>;

std::optional<FileIdentity> IdentityOf(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    return FileIdentity{static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
}

// The module adds the shutter offsets and up to one time step to a frame's time in int32.
void CheckFrameTimes(const RenderRequest& request) {
    const int64_t step = request.rate.timeStep;
    const int64_t reach = step + std::abs((step * request.shutterPhase) >> 16) +
                          std::abs((step * request.shutterAngle) >> 16);
    for (const int32_t frame : request.frames) {
        if (std::abs(int64_t{frame} * step) + reach > kInt32Max) {
            throw ToolError("frame " + std::to_string(frame) +
                            " is too far from 0 for this frame rate (its time does not fit)");
        }
    }
}

// The cores this process may run on (a CPU set or container limit counts), at least one.
unsigned AvailableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<unsigned>(count);
    }
    return std::max(std::thread::hardware_concurrency(), 1u);
}

RenderPlan PlanRender(const RenderRequest& request, const ModuleSession& session) {
    RenderPlan plan;
    plan.output = FramePattern(request.output);
    if (request.frames.size() > 1 && !plan.output.HasFrameToken()) {
        throw ToolError("rendering " + std::to_string(request.frames.size()) +
                        " frames needs a frame pattern in OUTPUT, e.g. out.####.png or out.%04d.png");
    }
    CheckOutputPath(plan.output.PathOf(request.frames.front()));
    CheckFrameTimes(request);

    // Every input file is looked at before anything renders, so a bad sequence leaves no output.
    bool deepFile = false;
    std::set<FileIdentity> inputs;
    if (request.input) {
        const FramePattern input(*request.input);
        if (input.HasFrameToken()) {
            for (size_t i = 0; i < request.frames.size(); ++i) {
                // A long sequence takes a while to look over; Ctrl-C need not wait for it.
                if (gInterrupted.load()) throw ToolError(kStoppedMessage);
                const std::string path = input.PathOf(request.frames[i]);
                std::error_code ec;
                if (!std::filesystem::exists(path, ec)) {
                    throw ToolError("input sequence " + input.text() + " is missing frame " +
                                    std::to_string(request.frames[i]) + " (" + path + ")");
                }
                const ImageInfo info = ReadImageInfo(path, request.maxPixels);
                if (i == 0) deepFile = info.deepFile;
                inputs.insert(IdentityOf(path).value_or(FileIdentity{}));
            }
        } else {
            deepFile = ReadImageInfo(*request.input, request.maxPixels).deepFile;
            inputs.insert(IdentityOf(*request.input).value_or(FileIdentity{}));
        }
    }
    // Replacing an input with a result would lose the user's footage.
    for (const int32_t frame : request.frames) {
        const std::string path = plan.output.PathOf(frame);
        const std::optional<FileIdentity> existing = IdentityOf(path);
        if (existing && inputs.count(*existing) != 0) {
            throw ToolError("output " + path + " would overwrite an input file; choose another name");
        }
    }
    plan.deep = request.depth == 16 || (request.depth == 0 && deepFile);
    if (plan.deep && !session.DeepColourAware()) {
        throw ToolError("the module does not render 16-bit worlds; use --depth 8");
    }

    unsigned threads = request.threads != 0 ? request.threads : AvailableCores();
    threads = std::max(threads, 1u);
    if (!session.ThreadedRendering()) threads = 1;
    plan.threads = static_cast<unsigned>(std::min<size_t>(threads, request.frames.size()));
    return plan;
}

// The first failure by frame order wins, so the message does not depend on the thread count.
class FailureLog {
public:
    void Record(size_t index, std::string message) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!failed_.load() || index < index_) {
            index_ = index;
            message_ = std::move(message);
        }
        failed_.store(true);
    }
    bool failed() const { return failed_.load(); }
    const std::string& message() const { return message_; }

private:
    std::mutex mutex_;
    std::atomic<bool> failed_{false};
    size_t index_ = 0;
    std::string message_;
};

class FrameRenderer {
public:
    FrameRenderer(const RenderRequest& request, const ModuleSession& session, const RenderPlan& plan,
                  const LayerSource& layers, const host::ParamValueSource& values,
                  ProgressDisplay& display)
        : request_(request), session_(session), plan_(plan), layers_(layers), values_(values),
          display_(display) {}

    void Run() {
        std::vector<std::thread> workers;
        for (unsigned slot = 1; slot < plan_.threads; ++slot) {
            workers.emplace_back([this, slot] { Work(slot); });
        }
        Work(0);
        for (std::thread& worker : workers) worker.join();
    }

    const FailureLog& failures() const { return failures_; }

private:
    bool Stopping() const { return gInterrupted.load() || failures_.failed(); }

    void Work(size_t slot) {
        while (!Stopping()) {
            const size_t index = next_.fetch_add(1);
            if (index >= request_.frames.size()) return;
            try {
                RenderOne(slot, request_.frames[index]);
            } catch (const ToolError& error) {
                failures_.Record(index, error.what());
            } catch (const std::bad_alloc&) {
                failures_.Record(index, "out of memory rendering frame " +
                                            std::to_string(request_.frames[index]) +
                                            " (try fewer --threads)");
            } catch (const std::exception& error) {
                failures_.Record(index, error.what());
            }
        }
    }

    void RenderOne(size_t slot, int32_t frame) {
        HostWorld own;
        const HostWorld& layer = layers_.LayerOf(frame, &own);
        if (Stopping()) return;
        HostWorld output(layer.width(), layer.height(), layer.deep());

        host::FrameTiming timing;
        timing.timeStep = request_.rate.timeStep;
        timing.timeScale = request_.rate.timeScale;
        timing.currentTime = frame * request_.rate.timeStep;
        timing.shutterAngle = request_.shutterAngle;
        timing.shutterPhase = request_.shutterPhase;
        timing.downsampleX = HostRational{1, static_cast<uint32_t>(request_.downsample)};
        timing.downsampleY = timing.downsampleX;
        timing.pixelAspect = request_.pixelAspect;

        const host::ProgressSink progress = [&](int32_t rowsDone, int32_t rowsTotal) {
            display_.RowsDone(slot, rowsDone, rowsTotal);
            return Stopping() ? kHostStopCode : HostErrNone;
        };
        // The module only reads the layer, but the record carries a plain pointer.
        PixelWorld input = const_cast<HostWorld&>(layer).View();
        PixelWorld target = output.View();
        const int32_t code =
            session_.host->Render(timing, session_.definitions, values_, input, &target, progress);
        if (Stopping()) return;
        if (code != HostErrNone) {
            throw ToolError("the module failed to render frame " + std::to_string(frame) + " (code " +
                            std::to_string(code) + ")");
        }
        const std::string path = plan_.output.PathOf(frame);
        WriteWorld(output, path);
        {
            std::lock_guard<std::mutex> lock(writtenMutex_);
            written_.push_back(path);
        }
        display_.FrameWritten(slot, frame, path);
    }

public:
    // A failed run takes back what it wrote, so that it leaves no output at all; a frame
    // range that fails is then simply rendered again.
    void RemoveWritten() {
        std::lock_guard<std::mutex> lock(writtenMutex_);
        for (const std::string& path : written_) std::remove(path.c_str());
        written_.clear();
    }

private:

    const RenderRequest& request_;
    const ModuleSession& session_;
    const RenderPlan& plan_;
    const LayerSource& layers_;
    const host::ParamValueSource& values_;
    ProgressDisplay& display_;
    std::atomic<size_t> next_{0};
    FailureLog failures_;
    std::mutex writtenMutex_;
    std::vector<std::string> written_;
};

ProgressStyle StyleFor(bool quiet) {
    if (quiet) return ProgressStyle::Quiet;
    return ::isatty(STDOUT_FILENO) != 0 ? ProgressStyle::Terminal : ProgressStyle::Lines;
}

}  // namespace

int RunRender(const RenderRequest& request) {
    InterruptGuard interruptGuard;
    try {
        if (request.frames.empty()) throw ToolError("no frames to render");
        KeepImageWorkOnCallingThreads();
        const ModuleSession session = OpenModuleSession(request.modulePath);
        const host::ParamValueSource values = BindParamValues(session.definitions, request.params);
        const RenderPlan plan = PlanRender(request, session);
        LayerSource layers(request, plan.deep);
        layers.LoadStill();

        ProgressDisplay display(StyleFor(request.quiet), request.frames.size(), plan.threads, stdout);
        FrameRenderer renderer(request, session, plan, layers, values, display);
        renderer.Run();
        const bool interrupted = gInterrupted.load();
        display.Finish(!interrupted && !renderer.failures().failed());
        if (renderer.failures().failed()) {
            renderer.RemoveWritten();
            throw ToolError(renderer.failures().message());
        }
        if (interrupted) {
            std::fprintf(stderr, "fendrolith: %s\n", kStoppedMessage);
            return kExitInterrupted;
        }
        return 0;
    } catch (const ToolError& error) {
        std::fprintf(stderr, "fendrolith: %s\n", error.what());
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "fendrolith: out of memory\n");
    }
    return gInterrupted.load() ? kExitInterrupted : kExitFailure;
}

}  // namespace fendrolith::cli
