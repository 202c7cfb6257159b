// One render command built from arbitrary bytes and run on guarded worlds. Every byte around and
// between the worlds' pixels is watched (and poisoned under AddressSanitizer, so a stray read is
// caught too), the input layer and both world records are compared with copies, and the frame is
// rendered twice to see that it comes out the same. Shared by the render fuzzer and the
// regression tests that replay what the fuzzer found, so both check exactly the same things.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/frame_timing.h"
#include "api/host_api.h"

namespace fendrolith::fuzz {

// Codes our host answers with when a case asks a service to fail or to stop the render.
inline constexpr int32_t kFillFailCode = 1001;
inline constexpr int32_t kCopyFailCode = 1002;
inline constexpr int32_t kStopCode = 1003;
inline constexpr int32_t kMaxSide = 64;
inline constexpr int32_t kScatterLimit = 10000 * 65536;

struct WorldShape {
    int32_t width = 8;
    int32_t height = 8;
    int32_t padChannels = 0;  // unused channels at the end of every row
    bool bottomUp = false;    // negative row stride: data points at the last row in memory
};

// Everything a host puts into one render command.
struct RenderCase : host::FrameTiming {
    bool deep = false;           // output world (and so the pass) in 16 bits
    bool inputDepthDiffers = false;  // the layer's world carries the other depth flag
    bool rawDeepChannels = false;    // 16-bit channels may exceed 32768
    WorldShape input;
    WorldShape output;
    // values[s][i]: the first value word of parameter i (1 to 4) at the s-th distinct time asked.
    int32_t values[2][5] = {{0, 0, 0, 0, 1}, {0, 0, 0, 0, 1}};
    uint8_t checkoutFailMask = 0;  // bit i: check-out of parameter i fails
    bool fillFails = false;
    bool copyFails = false;
    int32_t stopRow = -1;  // progress answers kStopCode after this row; -1: never
    // Channel bytes of the input layer in scan order, repeated as needed; empty: a fixed pattern.
    std::vector<uint8_t> pixels;
};

// The byte layout the fuzzer's input follows (little endian; missing bytes read as 0):
//   u8 flags: 1 deep, 2 raw 16-bit channels, 4 input bottom-up, 8 output bottom-up,
//             16 output shaped as the input, 32 input depth differs,
//             64 fill fails, 128 copy fails
//   u8 input width, input height, output width, output height (each mod 65)
//   u8 input padding, output padding (channels, mod 16)
//   i32 current time, time step, time scale, shutter angle, shutter phase
//   i32 num, u32 den: downsample x, downsample y, pixel aspect
//   2 x (i32 scatter (reduced into +-10000), right twist, left twist, mode)
//   u8 check-out failure mask, u8 stop row (255: never)
//   the rest: input channel bytes
inline constexpr size_t kHeaderBytes = 1 + 4 + 2 + 5 * 4 + 3 * 8 + 2 * 16 + 2;

/// The case the bytes describe; missing bytes read as 0.
RenderCase DecodeRenderCase(const uint8_t* data, size_t size);

struct CaseResult {
    int32_t code = 0;
    std::string violation;           // empty when every check held
    std::vector<uint8_t> outputBytes;  // the whole guarded output buffer after the first render
};

/// Runs the case twice; the two renders must agree in result and in every output byte.
CaseResult RunGuardedRender(const RenderCase& c);

}  // namespace fendrolith::fuzz
