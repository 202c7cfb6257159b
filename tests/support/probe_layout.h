// Where the probe module puts what it received: int32 word i is pixel i of the output's first
// row (an 8-bit world), its bytes in the world's channel order alpha, red, green, blue.
#pragma once

#include <cstdint>

namespace fendrolith::probe {

enum Word : int {
    kMagic,
    kCurrentTime,
    kTimeStep,
    kTimeScale,
    kShutterAngle,
    kShutterPhase,
    kDownsampleXNum,
    kDownsampleXDen,
    kDownsampleYNum,
    kDownsampleYDen,
    kAspectNum,
    kAspectDen,
    kLayerWidth,
    kLayerHeight,
    kOutputWidth,
    kOutputHeight,
    kOutputFlags,
    kListValue,               // 4 words: the value of parameters 1 to 4 in the parameter list
    kSampled = kListValue + 4,  // 4 x kSampleTimes words: each parameter checked out at times
};

// Check-out times: the frame's time, plus a third, a half and a whole time step.
inline constexpr int kSampleTimes = 4;
inline constexpr int kWordCount = kSampled + 4 * kSampleTimes;
inline constexpr int32_t kMagicValue = 0x50524F42;
inline constexpr int32_t kCheckoutFailed = INT32_MIN;
inline constexpr int32_t kProbeFailureCode = 1234;

}  // namespace fendrolith::probe
