// Loads a module, renders frames on its worker threads from several host threads at once,
// unloads it, and does that again: a worker left running in unloaded code would crash the
// process, one waited for under the loader's lock would hang it (the test's time limit). At the
// end the module must really be gone from the process.
//
//   unload_probe MODULE [ROUNDS]
//
// Built natively (dlclose) and for Windows (FreeLibrary, run under wine). Exit 0 on success.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "host/effect_host.h"
#include "host/module_loader.h"

namespace {

using fendrolith::host::EffectHost;
using fendrolith::host::EffectModule;

constexpr int32_t kWidth = 160;
constexpr int32_t kHeight = 120;

bool RenderFrames(const EffectHost& host, const std::vector<ParamDefinition>& definitions,
                  int frames) {
    std::vector<Pixel8> layer(static_cast<size_t>(kWidth) * kHeight);
    for (size_t i = 0; i < layer.size(); ++i) {
        layer[i] = Pixel8{static_cast<uint8_t>(i % 3 == 0 ? 0 : 200 + i % 50),
                          static_cast<uint8_t>(i), static_cast<uint8_t>(i * 7),
                          static_cast<uint8_t>(i * 13)};
    }
    std::vector<Pixel8> pixels(layer.size());
    const PixelWorld input{0, layer.data(), kWidth * 4, kWidth, kHeight};
    PixelWorld output{0, pixels.data(), kWidth * 4, kWidth, kHeight};
    fendrolith::host::FrameTiming timing;
    timing.shutterAngle = 1 << 15;
    for (int frame = 0; frame < frames; ++frame) {
        timing.currentTime = frame * timing.timeStep;
        const auto values = [frame](int32_t index, int32_t time, int32_t, int32_t) -> int32_t {
            if (index == 1) return (5 + frame) * 65536 + time * 40;  // Scatter
            if (index == 2) return 30 * 65536;                     // Right Twist
            return index == 4 ? 1 : 0;
        };
        const auto progress = [](int32_t, int32_t) { return int32_t{0}; };
        if (host.Render(timing, definitions, values, input, &output, progress) != 0) return false;
    }
    return true;
}

bool StillLoaded(const std::string& path) {
#if defined(_WIN32)
    const size_t slash = path.find_last_of("/\\");
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return GetModuleHandleA(name.c_str()) != nullptr;
#else
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) dlclose(handle);
    return handle != nullptr;
#endif
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s MODULE [ROUNDS]\n", argv[0]);
        return 2;
    }
    const std::string path = argv[1];
    const int rounds = argc == 3 ? std::atoi(argv[2]) : 3;
    for (int round = 0; round < rounds; ++round) {
        std::string error;
        std::unique_ptr<EffectModule> module = EffectModule::Load(path, &error);
        if (module == nullptr) {
            std::fprintf(stderr, "unload_probe: %s\n", error.c_str());
            return 1;
        }
        const EffectHost host(*module);
        HostOutData out{};
        std::vector<ParamDefinition> definitions;
        int32_t count = 0;
        if (host.GlobalSetup(&out) != 0 || host.SetupParams(&definitions, &count) != 0) {
            std::fprintf(stderr, "unload_probe: setup failed\n");
            return 1;
        }
        // Two host threads rendering at once share the module's workers.
        bool ok[2] = {false, false};
        std::thread second([&] { ok[1] = RenderFrames(host, definitions, 3); });
        ok[0] = RenderFrames(host, definitions, 3);
        second.join();
        if (!ok[0] || !ok[1]) {
            std::fprintf(stderr, "unload_probe: a render failed\n");
            return 1;
        }
        module.reset();  // dlclose / FreeLibrary right after the renders
    }
    // Windows lets an idle worker end (and so the module go) about a second after its last
    // render; in that time a worker left in unloaded code would bring the process down.
    for (int wait = 0; wait < 40 && StillLoaded(path); ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (StillLoaded(path)) {
        std::fprintf(stderr, "unload_probe: the module is still loaded after its unload\n");
        return 1;
    }
    std::printf("unload_probe: %d rounds loaded, rendered on threads and unloaded\n", rounds);
    return 0;
}
