// A small stand-in host for the render tests: maths services that can log their calls,
// parameter values per index and time, recorded progress/copy/fill, and pixel worlds with
// guard bytes around them and a choice of padded or bottom-up (negative) strides.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "host/host_api.h"
#include "params/params.h"
#include "render/render_frame.h"

namespace render_test {

enum class MathCall { Sine, Cosine, SquareRoot };

struct MathLog {
    bool enabled = false;
    std::vector<std::pair<MathCall, double>> calls;
};

// Per thread, so that renders on several threads keep their own logs.
inline thread_local MathLog tMathLog;

inline double Log(MathCall call, double argument, double result) {
    if (tMathLog.enabled) tMathLog.calls.emplace_back(call, argument);
    return result;
}
inline double TestSine(double v) { return Log(MathCall::Sine, v, std::sin(v)); }
inline double TestCosine(double v) { return Log(MathCall::Cosine, v, std::cos(v)); }
inline double TestSquareRoot(double v) { return Log(MathCall::SquareRoot, v, std::sqrt(v)); }

inline int64_t PixelSizeOf(const PixelWorld& world) {
    return (world.flags & HOST_WORLD_FLAG_DEEP) != 0 ? 8 : 4;
}

inline unsigned char* RowOf(const PixelWorld& world, int32_t y) {
    return static_cast<unsigned char*>(world.data) +
           static_cast<std::ptrdiff_t>(y) * world.rowBytes;
}

inline int32_t ToFixed(double value) { return static_cast<int32_t>(std::lround(value * 65536.0)); }

struct TestHost {
    HostInData in{};
    HostOutData out{};
    HostParamServices paramServices{};
    HostUtilServices utilServices{};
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
    int copies = 0;
    int fills = 0;
    int32_t fillCode = 0;

    TestHost() {
        paramServices.checkoutParam = &Checkout;
        paramServices.checkinParam = &Checkin;
        utilServices.progress = &Progress;
        utilServices.copyWorld = &Copy;
        utilServices.fillWorld = &Fill;
        utilServices.sine = &TestSine;
        utilServices.cosine = &TestCosine;
        utilServices.squareRoot = &TestSquareRoot;
        in.effectRef = this;
        in.currentTime = 0;
        in.timeStep = 1;
        in.timeScale = 24;
        in.shutterAngle = 0;
        in.shutterPhase = 0;
        in.downsampleX = {1, 1};
        in.downsampleY = {1, 1};
        in.pixelAspectRatio = {1, 1};
        in.params = &paramServices;
        in.utils = &utilServices;
    }
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    void SetValue(fendrolith::ParamIndex index, double value) { values[index] = ToFixed(value); }
    void SetValueAt(fendrolith::ParamIndex index, int32_t time, double value) {
        valuesAtTime[{index, time}] = ToFixed(value);
    }
    void SetMode(int32_t mode) { values[fendrolith::ParamTransferMode] = mode; }

    int32_t Render(const PixelWorld& input, PixelWorld& output) {
        layer.u.layer = input;
        return fendrolith::RenderFrame(&in, paramList, &output);
    }

    static TestHost& From(void* ref) { return *static_cast<TestHost*>(ref); }

    static int32_t Checkout(void* ref, int32_t index, int32_t time, int32_t, int32_t,
                            ParamDefinition* def) {
        TestHost& host = From(ref);
        host.checkouts.emplace_back(index, time);
        std::memset(def, 0, sizeof *def);
        int32_t word = host.values[index];
        const auto found = host.valuesAtTime.find({index, time});
        if (found != host.valuesAtTime.end()) word = found->second;
        std::memcpy(&def->u, &word, sizeof word);
        return HostErrNone;
    }
    static int32_t Checkin(void* ref, ParamDefinition*) {
        ++From(ref).checkins;
        return HostErrNone;
    }
    static int32_t Progress(void* ref, int32_t done, int32_t total) {
        TestHost& host = From(ref);
        host.progressCalls.emplace_back(done, total);
        return done == host.stopAtRow ? host.stopCode : HostErrNone;
    }
    static int32_t Copy(void* ref, const PixelWorld* source, PixelWorld* destination, const void*,
                        const void*) {
        ++From(ref).copies;
        const int32_t rows = std::min(source->height, destination->height);
        const int32_t columns = std::min(source->width, destination->width);
        for (int32_t y = 0; y < rows; ++y) {
            std::memcpy(RowOf(*destination, y), RowOf(*source, y),
                        static_cast<std::size_t>(columns * PixelSizeOf(*source)));
        }
        return HostErrNone;
    }
    static int32_t Fill(void* ref, const Pixel8*, const void*, PixelWorld* destination) {
        TestHost& host = From(ref);
        ++host.fills;
        if (host.fillCode != HostErrNone) return host.fillCode;
        for (int32_t y = 0; y < destination->height; ++y) {
            std::memset(RowOf(*destination, y), 0,
                        static_cast<std::size_t>(destination->width * PixelSizeOf(*destination)));
        }
        return HostErrNone;
    }
};

inline constexpr std::size_t kGuardBytes = 64;
inline constexpr unsigned char kGuardByte = 0xCD;

// A pixel world in its own buffer, with guard bytes before and after it and `padding` spare
// pixels at the end of every row (also guarded). Bottom-up worlds have a negative stride: the
// data pointer points at the last row in memory.
template <class Pixel>
struct TestWorld {
    std::vector<unsigned char> bytes;
    PixelWorld world{};
    int32_t padding = 0;

    TestWorld(int32_t width, int32_t height, int32_t padding_ = 0, bool bottomUp = false)
        : padding(padding_) {
        const std::ptrdiff_t stride =
            static_cast<std::ptrdiff_t>(width + padding) * static_cast<std::ptrdiff_t>(sizeof(Pixel));
        const std::size_t body = static_cast<std::size_t>(stride * std::max(height, 0));
        bytes.assign(body + 2 * kGuardBytes, kGuardByte);
        unsigned char* first = bytes.data() + kGuardBytes;
        world.flags = sizeof(Pixel) == 8 ? HOST_WORLD_FLAG_DEEP : 0;
        world.width = width;
        world.height = height;
        world.rowBytes = static_cast<int32_t>(bottomUp ? -stride : stride);
        world.data = bottomUp && height > 0 ? first + stride * (height - 1) : first;
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) Set(x, y, Pixel{});
        }
    }

    unsigned char* Address(int32_t x, int32_t y) const {
        return RowOf(world, y) + static_cast<std::ptrdiff_t>(x) * static_cast<std::ptrdiff_t>(sizeof(Pixel));
    }
    Pixel Get(int32_t x, int32_t y) const {
        Pixel p;
        std::memcpy(&p, Address(x, y), sizeof p);
        return p;
    }
    void Set(int32_t x, int32_t y, const Pixel& p) { std::memcpy(Address(x, y), &p, sizeof p); }
    void FillWith(const Pixel& p) {
        for (int32_t y = 0; y < world.height; ++y) {
            for (int32_t x = 0; x < world.width; ++x) Set(x, y, p);
        }
    }

    // The pixels row by row, as the picture shows them whatever the memory order.
    std::vector<Pixel> Pixels() const {
        std::vector<Pixel> all;
        for (int32_t y = 0; y < world.height; ++y) {
            for (int32_t x = 0; x < world.width; ++x) all.push_back(Get(x, y));
        }
        return all;
    }

    // Whether every byte outside the pixels (guards and row padding) is as it was made.
    bool GuardsIntact() const {
        std::vector<bool> inside(bytes.size(), false);
        for (int32_t y = 0; y < world.height; ++y) {
            for (int32_t x = 0; x < world.width; ++x) {
                const std::size_t at = static_cast<std::size_t>(Address(x, y) - bytes.data());
                for (std::size_t b = 0; b < sizeof(Pixel); ++b) inside[at + b] = true;
            }
        }
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (!inside[i] && bytes[i] != kGuardByte) return false;
        }
        return true;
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
