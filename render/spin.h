// Waiting for another thread without a lock: a pause while the wait is likely short, then
// giving the processor away, so that a thread waited for on a busy machine gets to run.
#pragma once

#include <thread>

namespace fendrolith {

/// One round of a spin: tells the processor the loop waits (it saves power and lets the other
/// hyperthread run); nothing on processors without such a hint.
inline void Relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

/// Rounds a thread told to wait spins before it gives its processor away between looks.
inline constexpr int kWaitSpins = 2000;

/// Round `round` of a wait, counted from 0: Relax for the first kWaitSpins, then a yield.
inline void WaitRound(int round) {
    if (round < kWaitSpins) {
        Relax();
    } else {
        std::this_thread::yield();
    }
}

}  // namespace fendrolith
