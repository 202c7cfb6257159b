// Worker threads shared by every render of a loaded module: a render hands the pool a run of
// numbered tasks and works on them itself alongside the workers; several renders at once share
// the same workers. Every render counts its own thread against the pool's size (a Seat), so
// frames rendered in parallel on host threads never have more threads working than the pool
// holds, and workers are started only while the renders leave room for them.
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

    /// `threads` counts the calling threads, so a pool of 1 has no workers and runs every task on
    /// the caller. Workers start as runs find room for them: never more than the pool's size
    /// less the renders seated when they start.
    explicit WorkerPool(int32_t threads);
    /// Stops the workers and waits for them (a module unloading must not leave one behind).
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    int32_t Threads() const { return threads_; }

    /// Counts the calling thread as working for the pool while it lives: a render holds one from
    /// start to end, whether it draws alone or with workers. Allocates nothing.
    class Seat {
    public:
        explicit Seat(WorkerPool& pool);
        ~Seat();
        Seat(const Seat&) = delete;
        Seat& operator=(const Seat&) = delete;

    private:
        WorkerPool& pool_;
    };

    /// Runs task(context, 0 ... count - 1), each once, on the calling thread and on any idle
    /// workers; returns when every task has finished. Allocates nothing once the workers run.
    /// Seats its caller for the run. The reference form that tests hold the pool to; renders
    /// divide their work themselves (RunOnThreads).
    void Run(int32_t count, Task task, void* context);

    /// Calls task(context, slot) on the calling thread and on each idle worker that joins; no
    /// thread joins after one has returned. Returns when all have returned. The task divides
    /// the work itself, so a thread can keep to the part it worked on before. The caller holds
    /// a Seat.
    void RunOnThreads(ThreadTask task, void* context);

    /// Whether a run begun now by a seated caller could have workers join it: fewer threads are
    /// working (seated callers and workers on a run) than the pool's size. A hint only; the
    /// answer may change at once.
    bool HasIdleThreads() const;

    /// Whether more threads are working (seated callers and workers on a run) than the pool's
    /// size, as when a render takes its seat while workers help another: a worker then leaves
    /// its share to the run's calling thread. A hint only.
    bool Crowded() const;

    struct Shared;  // the workers' side, kept out of the header

private:
    int32_t threads_;
    std::unique_ptr<Shared> shared_;
};

/// The threads a render uses by default: FENDROLITH_THREADS when it holds a whole number from 1
/// to 1024, else the cores the process may run on. Read once, at the first call.
int32_t DefaultRenderThreads();

}  // namespace fendrolith
