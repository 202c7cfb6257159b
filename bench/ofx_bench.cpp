// One 1080p frame through the OpenFX bundle in our OFX host against the module's own render of
// the same frame, in one run: the plug-in's cost is its conversions (host image to layer and
// back), its two worlds and its parameter reads. Both load the module in the bundle. Run with
// --benchmark_repetitions and --benchmark_enable_random_interleaving so the two alternate.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "api/effect_params.h"
#include "bench/scenes.h"
#include "host/module_session.h"
#include "host/owned_world.h"
#include "host/param_binding.h"
#include "tests/plugins/ofx/ofx_test_host.h"

namespace {

using namespace fendrolith;

constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;
// The twists and the shutter are in degrees.
constexpr double kScatter = 40.0, kRightTwist = 25.0, kLeftTwist = -15.0, kShutterAngle = 180.0;

// Generated on the first call and kept for the life of the process, so both benchmarks read the
// same pixels.
const host::OwnedWorld& Layer() {
    static const auto layer = [] {
        auto world = std::make_unique<host::OwnedWorld>(kWidth, kHeight, false);
        bench::FillRealisticLayer(world.get(), 20261222);
        return world;
    }();
    return *layer;
}

std::string ModulePath() {
    return std::string(FENDROLITH_OFX_BUNDLE) + "/Contents/Linux-x86-64/Fendrolith.so";
}

void BM_Module(benchmark::State& state) {
    const host::ModuleSession session = host::OpenModuleSession(ModulePath());
    // The order of these names sets the slot numbers that the source below answers to: 0 scatter,
    // 1 right twist, 2 left twist, 3 transfer mode. Reordering them means changing values and the
    // test for slot 3 too.
    const host::ParamBinding binding(session.definitions, {kScatterRow.name, kRightTwistRow.name,
                                                           kLeftTwistRow.name, kTransferModeRow.name});
    const double values[] = {kScatter, kRightTwist, kLeftTwist};
    // Slot 3 is a plain integer and must be caught before the lookup, since values has three
    // entries. The others go over as 16.16 fixed point, so 40.0 becomes 2621440.
    const host::ParamValueSource source = binding.Source([&](std::size_t slot, int32_t, int32_t, int32_t) {
        return slot == 3 ? int32_t{ModeComposite} : host::ToFixed16(values[slot]);
    });
    host::FrameTiming timing;
    // Three whole steps, to match the time of 3 that BM_Plugin renders.
    timing.currentTime = 3 * timing.timeStep;
    // The module takes the shutter as a fraction of a full turn: 180 degrees give 0.5, or 32768 in
    // fixed point.
    timing.shutterAngle = host::ToFixed16(kShutterAngle / 360.0);
    host::OwnedWorld output(kWidth, kHeight, false);
    for (auto _ : state) {
        PixelWorld target = output.world();
        if (session.host->Render(timing, binding.definitions(), source, Layer().world(), &target, {}) != 0) {
            state.SkipWithError("the module failed");
            break;
        }
    }
}

// Instance, images and call are set up once, so the loop times host.Render alone.
void BM_Plugin(benchmark::State& state) {
    ofxtest::TestHost host(FENDROLITH_OFX_BUNDLE);
    ofxtest::Effect* instance = host.CreateInstance(kOfxImageEffectContextFilter, {0, 0, kWidth, kHeight},
                                                    kOfxBitDepthByte);
    if (instance == nullptr) {
        state.SkipWithError("no instance");
        return;
    }
    // Transfer mode is not set here, while BM_Module passes ModeComposite, so the two draw the
    // same frame only while the instance starts out in that mode.
    ofxtest::SetKeys(instance, kScatterRow.ofxName, {{0.0, kScatter}});
    ofxtest::SetKeys(instance, kRightTwistRow.ofxName, {{0.0, kRightTwist}});
    ofxtest::SetKeys(instance, kLeftTwistRow.ofxName, {{0.0, kLeftTwist}});
    ofxtest::SetKeys(instance, kShutterAngleRow.ofxName, {{0.0, kShutterAngle}});
    ofxtest::HostImage source(kOfxBitDepthByte, {0, 0, kWidth, kHeight});
    std::vector<unsigned char> rgba;
    rgba.reserve(static_cast<std::size_t>(kWidth) * kHeight * 4);
    for (int32_t y = 0; y < kHeight; ++y) {
        for (int32_t x = 0; x < kWidth; ++x) {
            // Channels are picked by name because Pixel8 does not store them in RGBA order.
            const Pixel8& p = Layer().Row<Pixel8>(y)[x];
            rgba.insert(rgba.end(), {p.red, p.green, p.blue, p.alpha});
        }
    }
    source.SetTopDownBytes(rgba);
    ofxtest::HostImage output(kOfxBitDepthByte, {0, 0, kWidth, kHeight});
    ofxtest::RenderCall call;
    call.time = 3;
    call.source = &source;
    call.output = &output;
    for (auto _ : state) {
        if (host.Render(instance, call) != kOfxStatOK) {
            state.SkipWithError("the plug-in failed");
            break;
        }
    }
}

// Wall time, because a render may spread its work over several threads.
BENCHMARK(BM_Module)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Plugin)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
