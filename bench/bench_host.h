// A minimal in-process host for measuring and checking renders: it calls the effect's MainEntry
// directly, serves parameters from two-key linear tracks, and allocates nothing per render, so
// the effect's own cost and allocations are all that a render adds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/frame_timing.h"
#include "host/host_api.h"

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

inline constexpr Fixed16 ToFixed(double value) { return static_cast<Fixed16>(value * 65536.0); }

// Everything the input record and the parameter list carry for one frame.
struct FrameSetup : host::FrameTiming {
    ParamTrack scatter;
    ParamTrack rightTwist;
    ParamTrack leftTwist;
    ParamTrack transferMode = ParamTrack::Constant(1);
};

// An owned pixel buffer with any row stride, including a negative one (rows stored bottom up).
class Image {
public:
    // `padBytes` extra bytes per row; the padding and the pixels start as `fill`.
    Image(int32_t width, int32_t height, bool deep, int32_t padBytes = 0,
          bool bottomUp = false, unsigned char fill = 0);
    // The world points into the storage: moving keeps it valid, copying would not.
    Image(Image&&) = default;
    Image& operator=(Image&&) = default;
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    PixelWorld& world() { return world_; }
    const PixelWorld& world() const { return world_; }
    unsigned char* Row(int32_t y) const;
    // The whole allocation, padding included.
    const std::vector<unsigned char>& storage() const { return storage_; }
    std::vector<unsigned char>& storage() { return storage_; }
    size_t RowPixelBytes() const;

private:
    std::vector<unsigned char> storage_;
    PixelWorld world_{};
};

// What the host saw during a render; counted only when the caller asks for it.
struct HostCounters {
    int64_t squareRoots = 0;
    uint64_t squareRootTrace = 0;  // order-sensitive hash of every square-root argument
    int64_t progressCalls = 0;
};

// Renders one frame through MainEntry; returns its code. `stopAfterRow` >= 0 makes the
// progress service stop the render after that row.
int32_t RenderFrameThroughEntry(const FrameSetup& setup, const PixelWorld& input,
                                PixelWorld* output, HostCounters* counters = nullptr,
                                int32_t stopAfterRow = -1);

// Folds the bytes into an order-sensitive 64-bit hash.
uint64_t HashBytes(const void* data, size_t size, uint64_t hash = 0xcbf29ce484222325ull);
// Folds one double's bit pattern into the hash.
uint64_t HashDouble(double value, uint64_t hash);

}  // namespace fendrolith::bench
