// Layer contents for measuring and checking renders, generated from a seed so that every build
// sees exactly the same pixels.
#pragma once

#include <cstdint>

#include "bench/bench_host.h"

namespace fendrolith::bench {

// A small, fast, exactly reproducible generator (splitmix64).
class SeededRandom {
public:
    explicit SeededRandom(uint64_t seed) : state_(seed) {}
    uint64_t Next();
    // Uniform in [low, high], both inclusive.
    int32_t Between(int32_t low, int32_t high);
    // True with probability percent / 100.
    bool Chance(int32_t percent) { return Between(0, 99) < percent; }

private:
    uint64_t state_;
};

// Like footage keyed over a background: opaque areas with colour gradients and grain, a band
// of soft alpha, feathered transparent holes and a transparent border.
void FillRealisticLayer(host::OwnedWorld* image, uint64_t seed);

// Pixels drawn one by one: transparent, opaque and partly transparent in random proportions,
// every channel within 0 ... full, or for 16 bits with `overRange` up to 65535 (as hosts may send).
void FillRandomLayer(host::OwnedWorld* image, SeededRandom* random, bool overRange = false);

}  // namespace fendrolith::bench
