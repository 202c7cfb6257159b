/*
 * Runs one render from start to exit status. Everything it needs is set up in order inside one try
 * block: module session, parameter values, plan, still layer, display and frame pool, each built
 * from the ones before. Setup errors and frame failures both end as a ToolError, printed as one
 * line on stderr.
 */
#include "tools/fendrolith/render_job.h"

#include <unistd.h>

#include <cstdio>
#include <new>

#include "tools/fendrolith/image_library.h"
#include "tools/fendrolith/interrupt.h"
#include "tools/fendrolith/layer_source.h"
#include "tools/fendrolith/module_session.h"
#include "tools/fendrolith/preflight.h"
#include "tools/fendrolith/progress_display.h"
#include "tools/fendrolith/tool_error.h"

namespace fendrolith::cli {
namespace {

ProgressStyle StyleFor(bool quiet) {
    if (quiet) return ProgressStyle::Quiet;
    return ::isatty(STDOUT_FILENO) != 0 ? ProgressStyle::Terminal : ProgressStyle::Lines;
}

}  // namespace

int RunRender(const RenderRequest& request, const ThreadStarter& start) {
    // Declared outside the try block, so it is still alive when the last return asks
    // Interrupted().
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
        FramePool pool(request, session, plan, layers, values, display);
        pool.Run(start);
        // Sampled once after the pool returns, so the display and the branch below agree even if
        // an interrupt arrives between them.
        const bool interrupted = Interrupted();
        display.Finish(!interrupted && !pool.failures().failed());
        // Failures are handled before interruption: a run with both removes the frames it wrote.
        // An interruption alone leaves them in place.
        if (pool.failures().failed()) {
            pool.RemoveWritten();
            throw ToolError(pool.failures().message());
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
    // Reached only after a caught error; an interrupted run keeps its own exit code even then.
    return Interrupted() ? kExitInterrupted : kExitFailure;
}

}  // namespace fendrolith::cli
