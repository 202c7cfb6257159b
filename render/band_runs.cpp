#include "render/band_runs.h"

namespace fendrolith {

RenderWorkers* ModuleRenderWorkers() {
    if (DefaultRenderThreads() <= 1) return nullptr;
#if defined(_WIN32)
    // Never destroyed: at process exit Windows ends the workers before the module's
    // destructors run, and an unloading module's workers have already ended (worker_pool.cpp).
    static RenderWorkers* const workers = new RenderWorkers(DefaultRenderThreads());
    return workers;
#else
    // Destroyed as the module unloads (dlclose) or the process ends: the workers are stopped
    // and waited for, so none runs on in unloaded code.
    static RenderWorkers workers(DefaultRenderThreads());
    return &workers;
#endif
}

}  // namespace fendrolith
