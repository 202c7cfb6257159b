// A frame's time, shutter and scales as the input record carries them. Header-only, so that
// in-process hosts (the benchmarks, the fuzzer) share it without the module loader.
#pragma once

#include <cstdint>

#include "api/host_api.h"

namespace fendrolith::host {

struct FrameTiming {
    int32_t currentTime = 0;
    int32_t timeStep = 100;
    int32_t timeScale = 2400;
    Fixed16 shutterAngle = 0;
    Fixed16 shutterPhase = 0;
    HostRational downsampleX{1, 1};
    HostRational downsampleY{1, 1};
    HostRational pixelAspect{1, 1};
};

/// Writes the timing into the input record's time, shutter and scale fields.
inline void ApplyFrameTiming(const FrameTiming& timing, HostInData& in) {
    in.currentTime = timing.currentTime;
    in.timeStep = timing.timeStep;
    in.timeScale = timing.timeScale;
    in.shutterAngle = timing.shutterAngle;
    in.shutterPhase = timing.shutterPhase;
    in.downsampleX = timing.downsampleX;
    in.downsampleY = timing.downsampleY;
    in.pixelAspectRatio = timing.pixelAspect;
}

}  // namespace fendrolith::host
