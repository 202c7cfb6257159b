// A small stand-in host for the render tests, configured from the host kit: parameter values
// per index and time, recorded check-outs, progress, copy and fill, a scoped log of the maths
// services' calls, and the tests' guarded worlds (support/test_world.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "api/host_api.h"
#include "host/host_kit.h"
#include "api/world.h"
#include "params/params.h"
#include "render/render_frame.h"
#include "support/test_world.h"

namespace render_test {

using MathCall = fendrolith::host::MathService;
using fendrolith::test::RowOrder;
using fendrolith::test::TestWorld;

// A test world whose row padding is counted in whole pixels, as the render tests' layouts are.
template <class Pixel>
TestWorld<Pixel> PaddedWorld(int32_t width, int32_t height, int32_t paddingPixels,
                             bool bottomUp = false) {
    return TestWorld<Pixel>(width, height, paddingPixels * static_cast<int32_t>(sizeof(Pixel)),
                            bottomUp ? RowOrder::BottomUp : RowOrder::TopDown);
}

// Records the maths services' calls made on this thread while it lives.
class MathLog final : public fendrolith::host::ServiceObserver {
public:
    std::vector<std::pair<MathCall, double>> calls;
    void OnMath(MathCall call, double argument) override { calls.emplace_back(call, argument); }

private:
    fendrolith::host::ObserveServices observing_{this};
};

struct TestHost final : fendrolith::host::HostServices {
    HostInData in{};
    HostOutData out{};
    ParamDefinition layer{};
    ParamDefinition* paramList[5] = {&layer, nullptr, nullptr, nullptr, nullptr};

    // First value word per parameter index, unless a value for that index and time is set.
    int32_t values[5] = {0, 0, 0, 0, 1};
    std::map<std::pair<int32_t, int32_t>, int32_t> valuesAtTime;

    std::vector<std::pair<int32_t, int32_t>> checkouts;  // (index, time)
    int checkins = 0;
    std::vector<std::pair<int32_t, int32_t>> progressCalls;  // (rows done, rows total)
    int32_t stopAtRow = -1;  // progress answers stopCode after this row
    int32_t stopCode = 0;
    std::function<void(int32_t)> atRow;  // called with each row done, before the answer
    int copies = 0;
    int fills = 0;
    int32_t fillCode = 0;
    fendrolith::RenderWorkers* workers = nullptr;  // the threads Render draws with; none: one

    TestHost() {
        fendrolith::host::FrameTiming timing;
        timing.timeStep = 1;
        timing.timeScale = 24;
        in = MakeInData(timing);
    }

    void SetValue(fendrolith::ParamIndex index, double value) {
        values[index] = fendrolith::host::ToFixed16(value);
    }
    void SetValueAt(fendrolith::ParamIndex index, int32_t time, double value) {
        valuesAtTime[{index, time}] = fendrolith::host::ToFixed16(value);
    }
    void SetMode(int32_t mode) { values[fendrolith::ParamTransferMode] = mode; }

    int32_t Render(const PixelWorld& input, PixelWorld& output) {
        layer.u.layer = input;
        return fendrolith::RenderFrame(&in, paramList, &output, workers);
    }

    int32_t CheckoutParam(int32_t index, int32_t time, int32_t, int32_t,
                          ParamDefinition* def) override {
        checkouts.emplace_back(index, time);
        std::memset(def, 0, sizeof *def);
        int32_t word = values[index];
        const auto found = valuesAtTime.find({index, time});
        if (found != valuesAtTime.end()) word = found->second;
        std::memcpy(&def->u, &word, sizeof word);
        return HostErrNone;
    }
    int32_t CheckinParam(ParamDefinition*) override {
        ++checkins;
        return HostErrNone;
    }
    int32_t Progress(int32_t done, int32_t total) override {
        progressCalls.emplace_back(done, total);
        if (atRow) atRow(done);
        return done == stopAtRow ? stopCode : HostErrNone;
    }
    int32_t CopyWorld(const PixelWorld* source, PixelWorld* destination, const void* sourceRect,
                      const void* destinationRect) override {
        ++copies;
        return HostServices::CopyWorld(source, destination, sourceRect, destinationRect);
    }
    int32_t FillWorld(const Pixel8* colour, const void* rect, PixelWorld* destination) override {
        ++fills;
        if (fillCode != HostErrNone) return fillCode;
        return HostServices::FillWorld(colour, rect, destination);
    }
};

template <class Pixel>
bool SamePixel(const Pixel& a, const Pixel& b) {
    return a.alpha == b.alpha && a.red == b.red && a.green == b.green && a.blue == b.blue;
}

template <class Pixel>
bool SamePixels(const std::vector<Pixel>& a, const std::vector<Pixel>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!SamePixel(a[i], b[i])) return false;
    }
    return true;
}

// FNV-1a over the pixels' channels in picture order.
template <class Pixel>
uint64_t HashPixels(const std::vector<Pixel>& pixels) {
    uint64_t hash = 1469598103934665603ull;
    auto mix = [&hash](uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            hash ^= (v >> (8 * i)) & 0xFFu;
            hash *= 1099511628211ull;
        }
    };
    for (const Pixel& p : pixels) {
        mix(p.alpha);
        mix(p.red);
        mix(p.green);
        mix(p.blue);
    }
    return hash;
}

}  // namespace render_test
