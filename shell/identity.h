// The module's identity in one place: the registration function, the property list and global
// setup all read it from here, so they cannot drift apart.
#pragma once

#include <cstdint>

#include "api/host_api.h"

namespace fendrolith::identity {

inline constexpr const char* kName = "QV Fendrolith";
inline constexpr const char* kMatchName = "QV Fendrolith";
inline constexpr const char* kCategory = "Simulation";
inline constexpr const char* kEntryPointName = "MainEntry";
inline constexpr const char* kProductFamily = "Quorvix 1.8.9";
// The platform the module was built for, as its about text names it.
#if defined(_WIN64)
inline constexpr const char* kPlatformText = "Win x64";
#elif defined(__linux__) && defined(__x86_64__)
inline constexpr const char* kPlatformText = "Linux x64";
#elif defined(__linux__) && defined(__aarch64__)
inline constexpr const char* kPlatformText = "Linux arm64";
#elif defined(__linux__)
inline constexpr const char* kPlatformText = "Linux";
#else
#error "no platform text for this target"
#endif
// One line of owner notice, two carriage returns, what the effect does.
inline constexpr const char* kDescription =
    "Copyright 2026 Fendrolith. All rights reserved.\r\rScatters layer pixels with streaks.";
// Where the host sends users looking for updates.
inline constexpr const char* kSupportUrl = "https://www.adobe.com/products/aftereffects.html";

inline constexpr int32_t kMajorVersion = 1;
inline constexpr int32_t kMinorVersion = 10;
// Version 1.10 in the host's packed format.
inline constexpr uint32_t kPackedVersion = 0x000D0600u;

// Effect kind 'eFKT' as a four-character code.
inline constexpr uint32_t kKindEffect = 0x65464B54u;
inline constexpr int32_t kInterfaceMajor = 13;
inline constexpr int32_t kInterfaceMinor = 28;
inline constexpr int32_t kRegistrationReserved = 8;
inline constexpr int16_t kPropertyListMajor = 2;
inline constexpr int16_t kPropertyListMinor = 0;

// What global setup announces and the property list repeats.
inline constexpr uint32_t kOutFlags = HOST_OUTFLAG_DEEP_COLOR_AWARE | HOST_OUTFLAG_USES_SHUTTER_ANGLE;
inline constexpr uint32_t kOutFlags2 = HOST_OUTFLAG2_THREADED_RENDERING;

}  // namespace fendrolith::identity
