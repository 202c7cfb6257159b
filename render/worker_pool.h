// Worker threads shared by every render of a loaded module: a render hands the pool a run of
// numbered tasks and works on them itself alongside the workers; several renders at once share
// the same workers, so frames rendered in parallel never run more threads than the pool holds
// plus their own calling threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace fendrolith {

class WorkerPool {
public:
    /// A task: `index` counts from 0; it must not throw.
    using Task = void (*)(void* context, int32_t index);
    /// A share of a job for one thread: `slot` is 0 on the calling thread and 1 + the worker's
    /// number on a worker, the same for a worker from job to job; it returns once it finds
    /// nothing left to claim. It must not throw.
    using ThreadTask = void (*)(void* context, int32_t slot);

    /// `threads` counts the calling thread, so a pool of 1 has no workers and runs every task on
    /// the caller. Workers start at the first Run that can use them.
    explicit WorkerPool(int32_t threads);
    /// Stops the workers and waits for them (a module unloading must not leave one behind).
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    int32_t Threads() const { return threads_; }

    /// Runs task(context, 0 ... count - 1), each once, on the calling thread and on any idle
    /// workers; returns when every task has finished. Allocates nothing once the workers run.
    void Run(int32_t count, Task task, void* context);

    /// Calls task(context, slot) on the calling thread and on each idle worker that joins; no
    /// thread joins after one has returned. Returns when all have returned. The task divides
    /// the work itself, so a thread can keep to the part it worked on before.
    void RunOnThreads(ThreadTask task, void* context);

    /// Whether a Run begun now could have workers join it: fewer threads are working on Runs
    /// than the pool's size. A hint only; the answer may change at once.
    bool HasIdleThreads() const;

    struct Shared;  // the workers' side, kept out of the header

private:
    int32_t threads_;
    std::unique_ptr<Shared> shared_;
};

/// The threads a render uses by default: FENDROLITH_THREADS when it holds a whole number from 1
/// to 1024, else the cores the process may run on. Read once, at the first call.
int32_t DefaultRenderThreads();

}  // namespace fendrolith
