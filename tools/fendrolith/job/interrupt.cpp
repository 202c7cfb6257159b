#include "tools/fendrolith/job/interrupt.h"

#include <unistd.h>

#include <atomic>

#include "tools/fendrolith/files/temporary_names.h"

namespace fendrolith::cli {
namespace {

// Set from the signal handler; read by every progress call.
std::atomic<bool> gInterrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);
// Set once the run's last line is written: a second stop after it adds none.
std::atomic<bool> gLastLineWritten{false};

constexpr char kForcedMessage[] = "fendrolith: stopped at once; unfinished files were removed\n";

extern "C" void OnInterrupt(int signal) {
    if (gInterrupted.exchange(true)) {
        // A second Ctrl-C does not wait for the workers: what they were writing goes, then the
        // default action ends the process, as the shell expects of a stop.
        RemoveTemporaryFiles();
        if (!gLastLineWritten.load()) {
            [[maybe_unused]] const ssize_t said = ::write(STDERR_FILENO, kForcedMessage, sizeof kForcedMessage - 1);
        }
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    }
}

constexpr char kEndedMessage[] = "fendrolith: ended by a signal; unfinished files were removed\n";

// A signal that ends the process anyway: what is half-written goes first.
extern "C" void OnEndingSignal(int signal) {
    RemoveTemporaryFiles();
    if (!gLastLineWritten.exchange(true)) {
        [[maybe_unused]] const ssize_t said = ::write(STDERR_FILENO, kEndedMessage, sizeof kEndedMessage - 1);
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

}  // namespace

InterruptGuard::InterruptGuard() {
    gInterrupted.store(false);
    gLastLineWritten.store(false);
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < kSignals.size(); ++i) {
        sigaction(kSignals[i], nullptr, &old_[i]);
        // A signal we were started with ignored (a background job of a script, nohup) stays
        // ignored for the whole run, as shells expect.
        if (old_[i].sa_handler == SIG_IGN && (old_[i].sa_flags & SA_SIGINFO) == 0) continue;
        sigaction(kSignals[i], &action, nullptr);
    }
    struct sigaction ending {};
    ending.sa_handler = OnEndingSignal;
    sigfillset(&ending.sa_mask);
    for (size_t i = 0; i < kEndingSignals.size(); ++i) {
        sigaction(kEndingSignals[i], nullptr, &oldEnding_[i]);
        // Left alone when ignored or caught already: only the default action ends the process.
        if (oldEnding_[i].sa_handler != SIG_DFL || (oldEnding_[i].sa_flags & SA_SIGINFO) != 0) continue;
        sigaction(kEndingSignals[i], &ending, nullptr);
    }
    // Progress piped into a reader that goes away (| head) must not kill a render in the middle
    // of writing a file: the lines are then simply lost.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &oldPipe_);
    // A file-size limit then fails the write (EFBIG), which removes its file and says so,
    // instead of killing the process with the file half-written.
    sigaction(SIGXFSZ, &ignore, &oldFileSize_);
}

InterruptGuard::~InterruptGuard() {
    for (size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &old_[i], nullptr);
    for (size_t i = 0; i < kEndingSignals.size(); ++i) sigaction(kEndingSignals[i], &oldEnding_[i], nullptr);
    sigaction(SIGPIPE, &oldPipe_, nullptr);
    sigaction(SIGXFSZ, &oldFileSize_, nullptr);
}

bool Interrupted() { return gInterrupted.load(); }

void WritingLastLine() { gLastLineWritten.store(true); }

}  // namespace fendrolith::cli
