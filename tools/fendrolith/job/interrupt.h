// Ctrl-C, hang-up and termination ask a render to stop instead of killing the process, so the
// workers can remove what they have not finished.
#pragma once

#include <array>
#include <csignal>

namespace fendrolith::cli {

/// What the tool says when a render was asked to stop.
inline constexpr const char* kStoppedMessage = "stopped; unfinished frames were not written";

/// While it lives, SIGINT, SIGTERM and SIGHUP set the stop request (a second one removes the
/// temporary files and ends the process at once), and SIGPIPE and SIGXFSZ are ignored (a write
/// fails instead); it clears the request when made. The other signals that end a process
/// (SIGQUIT, SIGUSR1, SIGALRM, ...) remove the temporary files first and then end it as they
/// would have. A signal that the process was started with ignored stays ignored, from start
/// to end.
class InterruptGuard {
public:
    InterruptGuard();
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

private:
    static constexpr std::array<int, 3> kSignals{SIGINT, SIGTERM, SIGHUP};
    static constexpr std::array<int, 9> kEndingSignals{SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
                                                       SIGPROF, SIGPOLL, SIGPWR, SIGSTKFLT};
    struct sigaction oldPipe_ {};
    struct sigaction oldFileSize_ {};
    std::array<struct sigaction, 3> old_{};
    std::array<struct sigaction, 9> oldEnding_{};
};

/// True once a stop was asked for. Safe from any thread.
bool Interrupted();

/// Called as the run writes its last line (a stop or a failure): a second stop after it then
/// removes what is left without a line of its own, so the run still ends in one line.
void WritingLastLine();

}  // namespace fendrolith::cli
