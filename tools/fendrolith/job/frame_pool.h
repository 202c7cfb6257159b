// The workers of a render: each takes the next frame in order, renders it and writes its file
// (or hands it to the movie being written), until every frame is done, one fails or a stop is
// asked for.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/effect_host.h"
#include "tools/fendrolith/files/output_file.h"
#include "tools/fendrolith/job/failure_log.h"
#include "tools/fendrolith/job/layer_source.h"
#include "tools/fendrolith/job/module_session.h"
#include "tools/fendrolith/movie/movie_output.h"
#include "tools/fendrolith/job/preflight.h"
#include "tools/fendrolith/job/progress_display.h"
#include "tools/fendrolith/job/render_request.h"

namespace fendrolith::cli {

/// Starts a thread that runs `work`; throws (std::system_error) when no thread can be started.
using ThreadStarter = std::function<std::thread(std::function<void()> work)>;

/// The ThreadStarter of a real run: a std::thread.
std::thread StartThread(std::function<void()> work);

class FramePool {
public:
    /// Keeps references to everything; all of it must outlive the pool. With `movie`, frames go
    /// into that movie instead of files of their own.
    FramePool(const RenderRequest& request, const ModuleSession& session, const RenderPlan& plan,
              const LayerSource& layers, const host::ParamValueSource& values,
              ProgressDisplay& display, MovieOutput* movie = nullptr);

    /// Renders every frame on plan.threads threads, the calling one among them, and returns once
    /// all are joined. A thread that cannot be started is a failure of the run (the threads
    /// already started stop after their frame); nothing escapes.
    void Run(const ThreadStarter& start = StartThread);

    const FailureLog& failures() const { return failures_; }

    /// Removes every file the run wrote and that is still its own. A failed run takes back what
    /// it wrote, so that it leaves no output at all; a frame range that fails is then simply
    /// rendered again. A file another run has since put under one of its names stays.
    void RemoveWritten();

private:
    bool Stopping() const;
    void Work(size_t slot);
    void RenderOne(size_t slot, size_t index);

    const RenderRequest& request_;
    const ModuleSession& session_;
    const RenderPlan& plan_;
    const LayerSource& layers_;
    const host::ParamValueSource& values_;
    ProgressDisplay& display_;
    MovieOutput* movie_;
    std::atomic<size_t> next_{0};
    FailureLog failures_;
    std::mutex writtenMutex_;
    struct WrittenFile {
        std::string path;
        FileId identity;
    };
    std::vector<WrittenFile> written_;
};

/// The code our progress service answers when the render is to stop.
inline constexpr int32_t kHostStopCode = 1;

}  // namespace fendrolith::cli
