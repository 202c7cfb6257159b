#include "render/worker_pool.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <sched.h>

#include <condition_variable>
#include <mutex>
#endif

#include "render/spin.h"

namespace fendrolith {
namespace {

// Rounds a worker keeps looking for the next task run before it sleeps: a render hands out its
// runs one after another, and a worker that slept between them would cost a wake-up each time.
// About 50 microseconds: longer only burns processors that other work could use.
constexpr int kSpinRounds = 1000;

#if defined(_WIN32)
// The loader lock is held while a module unloads, and a thread cannot end without it, so an
// unloading module cannot wait for its workers. Instead each worker holds a reference on the
// module while it runs and, after a second without work, drops it as it ends
// (FreeLibraryAndExitThread returns into no code of the module). A host's FreeLibrary then
// unloads the module once the last worker is gone.
constexpr DWORD kIdleExitMs = 1000;

class Monitor {
public:
    void Lock() { AcquireSRWLockExclusive(&lock_); }
    void Unlock() { ReleaseSRWLockExclusive(&lock_); }
    // False when the time ran out; spurious wake-ups are the caller's to handle.
    bool Wait(bool idleTimeout) {
        return SleepConditionVariableSRW(&condition_, &lock_, idleTimeout ? kIdleExitMs : INFINITE,
                                         0) != 0;
    }
    void NotifyAll() { WakeAllConditionVariable(&condition_); }

private:
    SRWLOCK lock_ = SRWLOCK_INIT;
    CONDITION_VARIABLE condition_ = CONDITION_VARIABLE_INIT;
};
#else
class Monitor {
public:
    void Lock() { mutex_.lock(); }
    void Unlock() { mutex_.unlock(); }
    bool Wait(bool /*idleTimeout*/) {
        std::unique_lock<std::mutex> held(mutex_, std::adopt_lock);
        condition_.wait(held);
        held.release();
        return true;
    }
    void NotifyAll() { condition_.notify_all(); }

private:
    std::mutex mutex_;
    std::condition_variable condition_;
};
#endif

struct Job {
    WorkerPool::ThreadTask task = nullptr;
    void* context = nullptr;
    std::atomic<bool> open{true};    // threads may still join
    std::atomic<int32_t> inside{0};  // workers working on it; the job outlives them
    Job* link = nullptr;

    void Work(int32_t slot) {
        task(context, slot);
        open.store(false, std::memory_order_relaxed);  // what was left is claimed
    }
    bool HasWork() const { return open.load(std::memory_order_relaxed); }
};

// Run's numbered tasks, claimed one by one by every thread of the job.
struct NumberedTasks {
    WorkerPool::Task task;
    void* context;
    int32_t count;
    std::atomic<int32_t> next{0};

    static void Claim(void* self, int32_t /*slot*/) {
        auto& tasks = *static_cast<NumberedTasks*>(self);
        for (int32_t i = tasks.next.fetch_add(1, std::memory_order_relaxed); i < tasks.count;
             i = tasks.next.fetch_add(1, std::memory_order_relaxed)) {
            tasks.task(tasks.context, i);
        }
    }
};

}  // namespace

struct WorkerPool::Shared {
    Monitor monitor;
    Job* jobs = nullptr;  // open jobs, guarded by the monitor
    int32_t wanted = 0;   // workers the pool may run
    int32_t alive = 0;    // workers started and not yet ended
    int32_t sleeping = 0;
    int32_t size = 1;                 // the most threads working at once, callers included
    std::atomic<int32_t> seated{0};   // renders' own threads (Seat)
    std::atomic<int32_t> busy{0};     // workers on a job; set under the monitor
    bool stopping = false;
    std::atomic<uint64_t> posted{0};  // jobs handed out so far, for the spinning workers
    std::atomic<int32_t> nextSlot{1};  // workers' slots; 0 is a job's calling thread
#if !defined(_WIN32)
    std::vector<pthread_t> threads;  // POSIX threads: std::thread would export its type info
#endif

    int32_t Working() const {
        return seated.load(std::memory_order_relaxed) + busy.load(std::memory_order_relaxed);
    }
    bool HasRoom() const { return Working() < size; }

    Job* OpenJob() const {
        for (Job* job = jobs; job != nullptr; job = job->link) {
            if (job->HasWork()) return job;
        }
        return nullptr;
    }

    // Spins a while for a new job, as long as there is room for this worker; true when one was
    // handed out.
    bool SpinForJob(uint64_t seen) const {
        for (int i = 0; i < kSpinRounds && HasRoom(); ++i) {
            if (posted.load(std::memory_order_acquire) != seen) return true;
            Relax();
        }
        return false;
    }

    void WorkerMain(int32_t slot) {
        monitor.Lock();
        for (;;) {
            if (stopping) break;
            // Joins only while the renders' own threads leave cores free: renders running at
            // once on host threads never have more threads working than the pool's size.
            Job* job = HasRoom() ? OpenJob() : nullptr;
            if (job != nullptr) {
                job->inside.fetch_add(1, std::memory_order_relaxed);
                busy.fetch_add(1, std::memory_order_relaxed);
                monitor.Unlock();
                job->Work(slot);
                monitor.Lock();
                busy.fetch_sub(1, std::memory_order_relaxed);
                job->inside.fetch_sub(1, std::memory_order_release);  // last touch of the job
                continue;
            }
            // Spins for the next job only while the renders leave room for this worker: one
            // kept out would otherwise spin through every job another render posts, a thread
            // working beyond the pool's size. It sleeps instead; every post wakes the sleepers.
            if (HasRoom()) {
                const uint64_t seen = posted.load(std::memory_order_acquire);
                monitor.Unlock();
                const bool handedOut = SpinForJob(seen);
                monitor.Lock();
                if (handedOut || stopping || (HasRoom() && OpenJob() != nullptr)) {
                    continue;
                }
            }
            ++sleeping;
            const bool woken = monitor.Wait(true);
            --sleeping;
#if defined(_WIN32)
            if (!woken && OpenJob() == nullptr) break;  // idle: end, and let the module go
#else
            (void)woken;
#endif
        }
        --alive;
        monitor.NotifyAll();  // a stopping pool waits for the last one
        monitor.Unlock();
    }

#if defined(_WIN32)
    static DWORD WINAPI ThreadStart(void* self) {
        auto* shared = static_cast<Shared*>(self);
        shared->WorkerMain(shared->nextSlot.fetch_add(1, std::memory_order_relaxed));
        HMODULE module = nullptr;
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                               GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(&ThreadStart), &module);
        FreeLibraryAndExitThread(module, 0);
    }

    bool StartWorker() {
        // The worker's own reference on the module, dropped as it ends.
        HMODULE module = nullptr;
        if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                reinterpret_cast<LPCWSTR>(&ThreadStart), &module)) {
            return false;
        }
        HANDLE thread = CreateThread(nullptr, 0, &ThreadStart, this, 0, nullptr);
        if (thread == nullptr) {
            FreeLibrary(module);
            return false;
        }
        CloseHandle(thread);
        return true;
    }
#else
    static void* ThreadStart(void* self) {
        auto* shared = static_cast<Shared*>(self);
        shared->WorkerMain(shared->nextSlot.fetch_add(1, std::memory_order_relaxed));
        return nullptr;
    }

    bool StartWorker() {
        // Reserved for every wanted worker when the pool was made: no allocation here.
        if (threads.size() >= threads.capacity()) return false;
        pthread_t thread;
        if (pthread_create(&thread, nullptr, &ThreadStart, this) != 0) {
            return false;  // the render goes on with the threads it has
        }
        threads.push_back(thread);
        return true;
    }
#endif

    // Called with the monitor held: starts workers for the room the seated renders leave, up to
    // the wanted number. Workers once started stay, so the most alive at once is the pool's
    // size less the fewest renders seated while one was posted: a host rendering as many frames
    // at once as the pool holds starts none.
    void StartMissingWorkers() {
        const int32_t room = std::min(wanted, size - seated.load(std::memory_order_relaxed));
        while (alive < room && !stopping) {
            if (!StartWorker()) {
                wanted = alive;  // no more threads to be had; do not try on every render
                return;
            }
            ++alive;
        }
    }
};

WorkerPool::WorkerPool(int32_t threads)
    : threads_(std::max<int32_t>(1, threads)), shared_(std::make_unique<Shared>()) {
    shared_->wanted = threads_ - 1;
    shared_->size = threads_;
#if !defined(_WIN32)
    shared_->threads.reserve(static_cast<std::size_t>(shared_->wanted));
#endif
}

WorkerPool::~WorkerPool() {
    Shared& s = *shared_;
    s.monitor.Lock();
    s.stopping = true;
    s.posted.fetch_add(1, std::memory_order_release);
    s.monitor.NotifyAll();
    while (s.alive > 0) s.monitor.Wait(false);
    s.monitor.Unlock();
#if !defined(_WIN32)
    for (const pthread_t thread : s.threads) pthread_join(thread, nullptr);
#endif
}

WorkerPool::Seat::Seat(WorkerPool& pool) : pool_(pool) {
    pool_.shared_->seated.fetch_add(1, std::memory_order_relaxed);
}

WorkerPool::Seat::~Seat() { pool_.shared_->seated.fetch_sub(1, std::memory_order_relaxed); }

void WorkerPool::Run(int32_t count, Task task, void* context) {
    if (count <= 0) return;
    if (threads_ == 1 || count == 1) {
        for (int32_t i = 0; i < count; ++i) task(context, i);
        return;
    }
    const Seat seat(*this);
    NumberedTasks tasks{task, context, count};
    RunOnThreads(&NumberedTasks::Claim, &tasks);
}

void WorkerPool::RunOnThreads(ThreadTask task, void* context) {
    if (threads_ == 1) {
        task(context, 0);
        return;
    }
    Shared& s = *shared_;
    Job job;
    job.task = task;
    job.context = context;

    s.monitor.Lock();
    s.StartMissingWorkers();
    job.link = s.jobs;
    s.jobs = &job;
    s.posted.fetch_add(1, std::memory_order_release);
    if (s.sleeping > 0) s.monitor.NotifyAll();
    s.monitor.Unlock();

    job.Work(0);

    s.monitor.Lock();
    for (Job** at = &s.jobs; *at != nullptr; at = &(*at)->link) {
        if (*at == &job) {
            *at = job.link;
            break;
        }
    }
    s.monitor.Unlock();
    // Nothing is left to claim; wait for the workers still finishing their share. On a busy
    // machine such a worker may be waiting for a processor: give it ours after a short spin.
    for (int round = 0; job.inside.load(std::memory_order_acquire) != 0; ++round) {
        if (round < kSpinRounds) {
            Relax();
        } else {
            std::this_thread::yield();
        }
    }
}

bool WorkerPool::HasIdleThreads() const {
    return threads_ > 1 && shared_->HasRoom();
}

bool WorkerPool::Crowded() const { return shared_->Working() > shared_->size; }

namespace {

int32_t CoresThisProcessMayUse() {
#if defined(_WIN32)
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        return static_cast<int32_t>(__builtin_popcountll(static_cast<unsigned long long>(process)));
    }
#else
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return count;
    }
#endif
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware > 0 ? static_cast<int32_t>(hardware) : 1;
}

// A whole number 1 ... 1024 and nothing else, or 0.
int32_t ParseThreadCount(const char* text) {
    if (text == nullptr || *text == '\0') return 0;
    int32_t value = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return 0;
        value = value * 10 + (*c - '0');
        if (value > 1024) return 0;
    }
    return value;
}

}  // namespace

int32_t DefaultRenderThreads() {
    static const int32_t threads = [] {
        const int32_t chosen = ParseThreadCount(std::getenv("FENDROLITH_THREADS"));
        return chosen > 0 ? chosen : CoresThisProcessMayUse();
    }();
    return threads;
}

}  // namespace fendrolith
