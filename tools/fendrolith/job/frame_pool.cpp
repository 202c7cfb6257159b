/*
 * Renders a plan's frames on several threads, the calling one included, and either writes each to
 * its own file or hands it to a movie. Workers draw positions in the plan from one shared counter,
 * so a free worker takes the next frame and none is rendered twice. A failure goes into a shared
 * log that also tells the other workers to stop. Files written are remembered with their identity,
 * so that RemoveWritten can take them back.
 */
#include "tools/fendrolith/job/frame_pool.h"

#include <cstdio>
#include <exception>
#include <new>
#include <system_error>
#include <utility>

#include "tools/fendrolith/image/image_encode.h"
#include "tools/fendrolith/job/interrupt.h"
#include "tools/fendrolith/parse/tool_error.h"

namespace fendrolith::cli {

std::thread StartThread(std::function<void()> work) { return std::thread(std::move(work)); }

FramePool::FramePool(const RenderRequest& request, const ModuleSession& session,
                     const RenderPlan& plan, const LayerSource& layers,
                     const host::ParamValueSource& values, ProgressDisplay& display,
                     MovieOutput* movie)
    : request_(request), session_(session), plan_(plan), layers_(layers), values_(values),
      display_(display), movie_(movie) {}

void FramePool::Run(const ThreadStarter& start) {
    std::vector<std::thread> workers;
    // Room for every worker first: a started thread must never be dropped unjoined.
    workers.reserve(plan_.threads);
    // Slot 0 is the calling thread, so a plan of 4 threads starts 3 here.
    for (unsigned slot = 1; slot < plan_.threads; ++slot) {
        try {
            workers.push_back(start([this, slot] { Work(slot); }));
        } catch (const std::system_error& error) {
            // Recording the failure makes Stopping true, so Work(0) below takes no frame and the
            // workers already started wind down before they are joined.
            failures_.Record(0, "cannot start a rendering thread (" + error.code().message() +
                                    "); try fewer --threads");
            break;
        } catch (const std::exception& error) {
            failures_.Record(0, std::string("cannot start a rendering thread (") + error.what() +
                                    "); try fewer --threads");
            break;
        }
    }
    Work(0);
    for (std::thread& worker : workers) worker.join();
}

// A movie whose encoding failed stops the renders at once: their frames have nowhere to go.
bool FramePool::Stopping() const {
    // Asked between frames and also from the progress callback, so a stop can take effect in the
    // middle of a render.
    return Interrupted() || failures_.failed() || (movie_ != nullptr && movie_->failed());
}

void FramePool::Work(size_t slot) {
    while (!Stopping()) {
        // Each worker may draw one number past the end: with 3 frames and 2 workers, 3 and 4 are
        // the draws that end them.
        const size_t index = next_.fetch_add(1);
        if (index >= plan_.frames.size()) return;
        try {
            RenderOne(slot, index);
        } catch (const ToolError& error) {
            // Nothing may escape a thread's function, or the process would terminate. Recording is
            // enough to leave the loop, as the next Stopping call sees it.
            failures_.Record(index, error.what());
        } catch (const std::bad_alloc&) {
            failures_.Record(index, "out of memory rendering frame " +
                                        std::to_string(plan_.frames[index]) +
                                        " (try fewer --threads)");
        } catch (const std::exception& error) {
            failures_.Record(index, error.what());
        }
    }
}

void FramePool::RenderOne(size_t slot, size_t index) {
    const int32_t frame = plan_.frames[index];
    // Declared out here so that it outlives the render, since `layer` may refer to it.
    host::OwnedWorld own;
    const host::OwnedWorld& layer = layers_.LayerOf(frame, &own);
    if (Stopping()) return;
    host::OwnedWorld output(layer.width(), layer.height(), layer.deep());

    host::FrameTiming timing;
    timing.timeStep = plan_.rate.timeStep;
    timing.timeScale = plan_.rate.timeScale;
    // Uses the frame's number, not its position in the run: frame 10 with a timeStep of 1001 gets
    // 10010 even when it is rendered first.
    timing.currentTime = frame * plan_.rate.timeStep;
    timing.shutterAngle = request_.shutterAngle;
    timing.shutterPhase = request_.shutterPhase;
    timing.downsampleX = HostRational{1, static_cast<uint32_t>(request_.downsample)};
    timing.downsampleY = timing.downsampleX;
    timing.pixelAspect = plan_.pixelAspect;

    // Captures by reference, so it is valid only during this call.
    const host::ProgressSink progress = [&](int32_t rowsDone, int32_t rowsTotal) {
        display_.RowsDone(slot, rowsDone, rowsTotal);
        return Stopping() ? kHostStopCode : HostErrNone;
    };
    // The module only reads the layer, but the record carries a plain pointer.
    PixelWorld input = layer.world();
    PixelWorld target = output.world();
    const int32_t code =
        session_.host->Render(timing, session_.definitions, values_, input, &target, progress);
    // Has to come before the code is checked: a render ended by our own stop code would otherwise
    // be reported as a module failure. A frame that finished just as the stop came is discarded
    // too.
    if (Stopping()) return;
    if (code == HostErrOutOfMemory) throw std::bad_alloc();  // said as the tool's own
    if (code != HostErrNone) {
        throw ToolError("the module failed to render frame " + std::to_string(frame) + " (code " +
                        std::to_string(code) + ")");
    }
    if (movie_ != nullptr) {
        // The movie reports each frame as it is encoded, in order.
        movie_->Put(index, slot, frame, output, [this] { return Stopping(); });
        // Movie frames never enter `written_`, so RemoveWritten does not touch the movie.
        return;
    }
    const std::string path = request_.output.PathOf(frame);
    const FileId identity = WriteWorld(output, path, request_.output.kind(), request_.exrFloat, plan_.tags.get());
    {
        // Reached only once the file is in place, as a failed write throws first. The lock covers
        // just the list, leaving workers free to write files at the same time.
        std::lock_guard<std::mutex> lock(writtenMutex_);
        written_.push_back({path, identity});
    }
    display_.FrameWritten(slot, frame, path);
}

void FramePool::RemoveWritten() {
    std::lock_guard<std::mutex> lock(writtenMutex_);
    // The identity distinguishes our file from one that has since taken the same path. Clearing
    // the list afterwards makes a second call do nothing.
    for (const WrittenFile& file : written_) RemoveIfStillOurs(file.path, file.identity);
    written_.clear();
}

}  // namespace fendrolith::cli
