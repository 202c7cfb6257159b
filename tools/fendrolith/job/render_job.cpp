#include "tools/fendrolith/job/render_job.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "tools/fendrolith/image/image_library.h"
#include "tools/fendrolith/image/image_tags.h"
#include "tools/fendrolith/job/interrupt.h"
#include "tools/fendrolith/job/layer_source.h"
#include "tools/fendrolith/job/module_session.h"
#include "tools/fendrolith/movie/movie_input.h"
#include "tools/fendrolith/movie/movie_output.h"
#include "tools/fendrolith/job/preflight.h"
#include "tools/fendrolith/job/progress_display.h"
#include "tools/fendrolith/parse/tool_error.h"

namespace fendrolith::cli {
namespace {

// Tests stdout because that is the stream the display is given; redirected to a file or a pipe, it
// gets plain lines without control codes.
ProgressStyle StyleFor(bool quiet) {
    if (quiet) return ProgressStyle::Quiet;
    return ::isatty(STDOUT_FILENO) != 0 ? ProgressStyle::Terminal : ProgressStyle::Lines;
}

void Note(const std::string& text) { std::fprintf(stderr, "fendrolith: note: %s\n", text.c_str()); }

// --threads counts every thread of the run, the module's own workers too. The module keeps one
// worker pool per process, sized from FENDROLITH_THREADS at its first render, and the host
// contract carries no thread count, so the count reaches the pool through the environment.
// Set before the module loads, while the process runs no other thread that could read it.
void HandThreadsToModule(unsigned threads) {
    // A count of 0 leaves the variable as the user's environment has it; any other count replaces
    // a value already set there.
    if (threads != 0) ::setenv("FENDROLITH_THREADS", std::to_string(threads).c_str(), 1);
}

// The movie OUTPUT. With one thread it is opened here, before anything renders, so that every
// refusal comes first; with several the writer opens on the output's encoding thread while the
// first frames render, and a refusal stops the run before any frame is written. Its frames are
// reported to `*display` as they are encoded.
std::unique_ptr<MovieOutput> OpenMovieOutput(const RenderRequest& request, const RenderPlan& plan,
                                             const MovieReader* input, ProgressDisplay* const* display) {
    if (!request.output.movie()) return nullptr;
    MovieOptions options;
    options.codec = request.codec;
    options.quality = request.quality;
    options.background = request.background;
    options.threads = plan.threads;
    options.sampleAspect = WholeRatio{plan.pixelAspect.num, plan.pixelAspect.den};
    const MovieRate rate{plan.rate.timeScale, plan.rate.timeStep};
    std::vector<std::string> notes;
    if (input != nullptr) {
        options.turned = input->info().displayMatrixKept;
        options.displayMatrix = input->info().keptDisplayMatrix;
        MovieTiming timing = TimeMovieOutput(*input, plan.frames, rate, request.rateGiven, &notes);
        options.audio = timing.audio;
        options.frameTimesMicros = std::move(timing.frameTimesMicros);
    }
    const int32_t factor = request.downsample;
    const int32_t width = (plan.layerWidth + factor - 1) / factor;
    const int32_t height = (plan.layerHeight + factor - 1) / factor;
    const std::string path = request.output.PathOf(0);
    const bool deep = plan.deep;
    return std::make_unique<MovieOutput>(
        [=] { return std::make_unique<MovieWriter>(path, width, height, deep, rate, options); },
        size_t{2} * plan.threads,
        [display, path](size_t slot, int32_t frame) { (*display)->FrameWritten(slot, frame, path); },
        plan.threads > 1,
        [notes](const MovieWriter& writer) {
            // Told once the movie is sure to be written.
            for (const std::string& note : notes) Note(note);
            for (const std::string& note : writer.notes()) Note(note);
        });
}

}  // namespace

int RunRender(const RenderRequest& request, const ThreadStarter& start) {
    InterruptGuard interruptGuard;
    try {
        if (request.frames.empty()) throw ToolError("no frames to render");
        HandThreadsToModule(request.threads);
        KeepImageWorkOnCallingThreads();
        const ModuleSession session = OpenToolModule(request.modulePath);
        const host::ParamValueSource values = BindParamValues(session.definitions, request.params);
        const std::unique_ptr<MovieReader> movie =
            OpenMovieInput(request, request.threads != 0 ? request.threads : AvailableCores());
        const RenderPlan plan = PlanRender(request, session, movie.get());
        if (!plan.memoryNote.empty()) Note(plan.memoryNote);
        if (!plan.aspectNote.empty()) Note(plan.aspectNote);
        ShareImageWork(plan.threads, request.threads != 0 ? request.threads : AvailableCores());
        if (movie && !movie->info().orientationNote.empty()) {
            Note("input " + movie->path() + ": " + movie->info().orientationNote);
        }
        if (request.input) {
            const std::string note = DroppedColourTagsNote(*plan.tags, *request.input, request.output.text(),
                                                           ImageLibraryFormat(request.output.kind()));
            if (!note.empty()) Note(note);
        }
        std::unique_ptr<MovieFrames> movieFrames;
        if (movie) movieFrames = std::make_unique<MovieFrames>(*movie, plan.frames);
        LayerSource layers(request, plan.deep, movieFrames.get(), plan.inputImages > 1,
                           plan.deepFrames ? &*plan.deepFrames : nullptr);
        layers.LoadStill();
        ProgressDisplay* displayed = nullptr;
        const std::unique_ptr<MovieOutput> movieOutput = OpenMovieOutput(request, plan, movie.get(), &displayed);

        ProgressDisplay display(StyleFor(request.quiet), plan.frames.size(), plan.threads, stdout);
        displayed = &display;
        FramePool pool(request, session, plan, layers, values, display, movieOutput.get());
        pool.Run(start);
        const bool interrupted = Interrupted();
        // A stopped run leaves no movie at all: it is one file, and it is not complete. A movie
        // that failed (a refusal of its writer above all) says why itself, as it would have
        // before the first frame.
        if (movieOutput && !interrupted && (movieOutput->failed() || !pool.failures().failed())) {
            try {
                movieOutput->Finish();
            } catch (...) {
                display.Finish(false);
                throw;
            }
        } else if (movieOutput) {
            // Its encoding thread reports to the display, which must outlast it.
            movieOutput->Abandon();
        }
        display.Finish(!interrupted && !pool.failures().failed());
        if (pool.failures().failed()) {
            pool.RemoveWritten();
            throw ToolError(pool.failures().message());
        }
        if (interrupted) WritingLastLine();
        if (interrupted && movieOutput) {
            std::fprintf(stderr, "fendrolith: stopped; the movie %s was not written\n",
                         request.output.text().c_str());
            return kExitInterrupted;
        }
        if (interrupted) {
            std::fprintf(stderr, "fendrolith: %s\n", kStoppedMessage);
            return kExitInterrupted;
        }
        return 0;
    } catch (const UsageError& error) {
        WritingLastLine();
        std::fprintf(stderr, "fendrolith: %s\n", error.what());
        return kExitUsage;
    } catch (const ToolError& error) {
        WritingLastLine();
        std::fprintf(stderr, "fendrolith: %s\n", error.what());
    } catch (const std::bad_alloc&) {
        WritingLastLine();
        std::fprintf(stderr, "fendrolith: out of memory\n");
    }
    return Interrupted() ? kExitInterrupted : kExitFailure;
}

}  // namespace fendrolith::cli
