// Per-render state built on MainEntry's stack for one render command.
#pragma once

#include <array>
#include <cstdint>

#include "api/host_api.h"

namespace fendrolith {

// Suites a command may acquire through the host's basic suite; whatever it holds is released
// when it goes out of scope, also when the command ends by an exception.
class SuiteCache {
public:
    static constexpr int kSlotCount = 147;

    // Throws HostErrGeneric when the host gave no basic suite.
    explicit SuiteCache(const HostBasicSuite* basicSuite);
    ~SuiteCache();
    SuiteCache(const SuiteCache&) = delete;
    SuiteCache& operator=(const SuiteCache&) = delete;

private:
    struct Slot {
        const char* name = nullptr;
        int32_t version = 0;
        const void* suite = nullptr;
    };
    const HostBasicSuite* basicSuite_;
    std::array<Slot, kSlotCount> slots_{};
};

struct RenderContext {
    HostInData* in = nullptr;
    HostOutData* out = nullptr;
    ParamDefinition** params = nullptr;
    PixelWorld* output = nullptr;
    SuiteCache* suites = nullptr;
};

}  // namespace fendrolith
