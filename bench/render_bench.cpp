// Frame renders of a 1080p layer (or of the size `--size WxH` asks for) in 8 and 16 bits, driven
// through MainEntry, timed by the clock on the wall: the module draws a frame on as many threads
// as FENDROLITH_THREADS says (bench/thread_scaling.sh runs it at 1, 2, 4, ... threads).
// Counters: frames/s, MP (megapixels/s), ns_sample (nanoseconds per streak sample,
// the samples counted once per case outside the timed loop), GB (gigabytes copied per second).
// `--smoke` runs every case once, for CI.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_cases.h"
#include "bench/bench_host.h"
#include "bench/scenes.h"
#include "render/worker_pool.h"
#include "bench/streak_census.h"

namespace fendrolith::bench {
namespace {

bool gFailed = false;  // a case could not run: the run fails
int32_t gWidth = kWidth;
int32_t gHeight = kHeight;

const char* DepthName(bool deep) { return deep ? "16bit" : "8bit"; }

// One layer per depth, generated once.
const host::OwnedWorld& Layer(bool deep) {
    static std::map<bool, std::unique_ptr<host::OwnedWorld>> layers;
    auto& layer = layers[deep];
    if (!layer) {
        layer = std::make_unique<host::OwnedWorld>(gWidth, gHeight, deep);
        FillRealisticLayer(layer.get(), 20261222);  // as MakeFrameLayer at 1080p
    }
    return *layer;
}

double FrameBytes(bool deep) { return static_cast<double>(gWidth) * gHeight * (deep ? 8 : 4); }

void SetFrameCounters(benchmark::State& state) {
    using benchmark::Counter;
    state.counters["frames"] = Counter(1, Counter::kIsIterationInvariantRate);
    state.counters["MP"] =
        Counter(static_cast<double>(gWidth) * gHeight / 1e6, Counter::kIsIterationInvariantRate);
}

void SetCopyCounter(benchmark::State& state, bool deep) {
    using benchmark::Counter;
    state.counters["GB"] = Counter(FrameBytes(deep) / 1e9, Counter::kIsIterationInvariantRate);
}

void BenchMemcpy(benchmark::State& state, bool deep) {
    const host::OwnedWorld& layer = Layer(deep);
    host::OwnedWorld output(gWidth, gHeight, deep);
    for (auto _ : state) {
        std::memcpy(output.storage().data(), layer.storage().data(), layer.storage().size());
        benchmark::ClobberMemory();
    }
    SetFrameCounters(state);
    SetCopyCounter(state, deep);
}

void BenchRender(benchmark::State& state, bool deep, const FrameSetup& setup) {
    const host::OwnedWorld& layer = Layer(deep);
    host::OwnedWorld output(gWidth, gHeight, deep);

    // Count the samples once, and check that the count describes what the render does.
    const StreakCensus census = TakeStreakCensus(setup, layer.world(), output.world());
    HostCounters seen;
    if (RenderFrameThroughEntry(setup, layer.world(), &output.world(), &seen) != 0) {
        gFailed = true;
        state.SkipWithError("render failed");
        return;
    }
    // The host's counters follow the calling thread, so they see the whole render only when
    // it runs on one (FENDROLITH_THREADS=1); on several the output bytes are the same.
    const bool countsEverything = DefaultRenderThreads() == 1;
    if (countsEverything && (seen.squareRoots != census.host.squareRoots ||
                             seen.squareRootArguments != census.host.squareRootArguments)) {
        gFailed = true;
        state.SkipWithError("sample count does not follow the render's geometry");
        return;
    }

    for (auto _ : state) {
        benchmark::DoNotOptimize(RenderFrameThroughEntry(setup, layer.world(), &output.world()));
        benchmark::ClobberMemory();
    }
    SetFrameCounters(state);
    using benchmark::Counter;
    if (census.samples == 0) SetCopyCounter(state, deep);
    if (census.samples > 0) {
        state.counters["ns_sample"] = Counter(static_cast<double>(census.samples) * 1e-9,
                                              Counter::kIsIterationInvariantRate | Counter::kInvert);
        state.counters["Msamples"] = Counter(static_cast<double>(census.samples) / 1e6);
    }
}

}  // namespace
}  // namespace fendrolith::bench

int main(int argc, char** argv) {
    using namespace fendrolith::bench;
    bool smoke = false;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--smoke") == 0) {
            smoke = true;
        } else if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc &&
                   std::sscanf(argv[i + 1], "%dx%d", &gWidth, &gHeight) == 2 && gWidth > 0 &&
                   gHeight > 0) {
            ++i;
        } else {
            args.push_back(argv[i]);
        }
    }
    const std::vector<FrameCase> cases = FrameCases();
    for (bool deep : {false, true}) {
        const std::string depth = DepthName(deep);
        std::vector<benchmark::internal::Benchmark*> registered;
        registered.push_back(benchmark::RegisterBenchmark((depth + "/memcpy").c_str(),
                                                          [deep](benchmark::State& state) {
                                                              BenchMemcpy(state, deep);
                                                          }));
        for (const FrameCase& c : cases) {
            const FrameSetup setup = c.setup;
            registered.push_back(benchmark::RegisterBenchmark(
                (depth + "/" + c.name).c_str(),
                [deep, setup](benchmark::State& state) { BenchRender(state, deep, setup); }));
        }
        for (auto* b : registered) {
            b->Unit(benchmark::kMillisecond)->UseRealTime();
            if (smoke) b->Iterations(1);
        }
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return gFailed ? 1 : 0;
}
