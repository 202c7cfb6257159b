// A minimal in-process host for measuring and checking renders: it calls the effect's MainEntry
// directly, serves parameters from two-key linear tracks, and allocates nothing per render, so
// the effect's own cost and allocations are all that a render adds.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/frame_timing.h"
#include "api/host_api.h"
#include "host/owned_world.h"
#include "api/world.h"

namespace fendrolith::bench {

// A parameter's Fixed16 (or popup) value: `from` up to `fromTime`, `to` from `toTime` on, and a
// straight line in between. A constant track has from == to.
struct ParamTrack {
    int32_t from = 0;
    int32_t to = 0;
    int32_t fromTime = 0;
    int32_t toTime = 0;

    static ParamTrack Constant(int32_t value) { return {value, value, 0, 0}; }
    int32_t At(int32_t time) const;
};

using host::ToFixed16;

// Everything the input record and the parameter list carry for one frame.
struct FrameSetup : host::FrameTiming {
    ParamTrack scatter;
    ParamTrack rightTwist;
    ParamTrack leftTwist;
    ParamTrack transferMode = ParamTrack::Constant(1);
};

// A world for measuring: `padBytes` extra bytes per row, rows optionally stored bottom up, and
// one spare byte after the rows; padding, spare byte and pixels all start as `fill`. Exactness
// hashes cover the whole storage, so this layout is pinned.
host::OwnedWorld BenchWorld(int32_t width, int32_t height, bool deep, int32_t padBytes = 0,
                            bool bottomUp = false, unsigned char fill = 0);

// What the host saw during a render; counted only when the caller asks for it.
struct HostCounters {
    int64_t squareRoots = 0;
    // Every square-root argument, in any order: a sum of each one's mixed bits. The render
    // asks for a run's roots in stages (directions, then segments), so only the count and the
    // arguments themselves are the render's to keep, not their interleaving.
    uint64_t squareRootArguments = 0;
    int64_t progressCalls = 0;
};

// Renders one frame through MainEntry; returns its code. `stopAfterRow` >= 0 makes the
// progress service stop the render after that row.
int32_t RenderFrameThroughEntry(const FrameSetup& setup, const PixelWorld& input,
                                PixelWorld* output, HostCounters* counters = nullptr,
                                int32_t stopAfterRow = -1);

// Folds the bytes into an order-sensitive 64-bit hash.
uint64_t HashBytes(const void* data, size_t size, uint64_t hash = 0xcbf29ce484222325ull);
// One double's bit pattern mixed into 64 bits, to be summed: an order-free hash of a multiset.
uint64_t MixDouble(double value);

}  // namespace fendrolith::bench
