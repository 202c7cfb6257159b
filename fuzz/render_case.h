// One render command built from arbitrary bytes and run on guarded worlds. Every byte around and
// between the worlds' pixels is watched (and poisoned under AddressSanitizer, so a stray read is
// caught too), the input layer and both world records are compared with copies, and the frame is
// rendered twice to see that it comes out the same. Shared by the render fuzzer and the
// regression tests that replay what the fuzzer found, so both check exactly the same things.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/frame_timing.h"
#include "host/host_api.h"
#include "shell/main_entry.h"

#if defined(__SANITIZE_ADDRESS__)
#define FENDROLITH_CASE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FENDROLITH_CASE_ASAN 1
#endif
#endif
#ifdef FENDROLITH_CASE_ASAN
#include <sanitizer/asan_interface.h>
#endif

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

class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t U8() { return pos_ < size_ ? data_[pos_++] : uint8_t{0}; }
    uint32_t U32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(U8()) << (8 * i);
        return v;
    }
    int32_t I32() { return static_cast<int32_t>(U32()); }
    std::vector<uint8_t> Rest() const {
        return pos_ < size_ ? std::vector<uint8_t>(data_ + pos_, data_ + size_)
                            : std::vector<uint8_t>{};
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

inline int32_t ReduceScatter(int32_t raw) {
    if (raw >= -kScatterLimit && raw <= kScatterLimit) return raw;
    return raw % (kScatterLimit + 1);
}

inline RenderCase DecodeRenderCase(const uint8_t* data, size_t size) {
    ByteReader r(data, size);
    RenderCase c;
    const uint8_t flags = r.U8();
    c.deep = (flags & 1) != 0;
    c.rawDeepChannels = (flags & 2) != 0;
    c.input.bottomUp = (flags & 4) != 0;
    c.output.bottomUp = (flags & 8) != 0;
    const bool sameShape = (flags & 16) != 0;
    c.inputDepthDiffers = (flags & 32) != 0;
    c.fillFails = (flags & 64) != 0;
    c.copyFails = (flags & 128) != 0;
    c.input.width = r.U8() % (kMaxSide + 1);
    c.input.height = r.U8() % (kMaxSide + 1);
    c.output.width = r.U8() % (kMaxSide + 1);
    c.output.height = r.U8() % (kMaxSide + 1);
    c.input.padChannels = r.U8() % 16;
    c.output.padChannels = r.U8() % 16;
    if (sameShape) {
        c.output.width = c.input.width;
        c.output.height = c.input.height;
    }
    c.currentTime = r.I32();
    c.timeStep = r.I32();
    c.timeScale = r.I32();
    c.shutterAngle = r.I32();
    c.shutterPhase = r.I32();
    for (HostRational* q : {&c.downsampleX, &c.downsampleY, &c.pixelAspect}) {
        q->num = r.I32();
        q->den = r.U32();
    }
    for (auto& sample : c.values) {
        sample[1] = ReduceScatter(r.I32());
        sample[2] = r.I32();
        sample[3] = r.I32();
        sample[4] = r.I32();
    }
    c.checkoutFailMask = r.U8();
    const uint8_t stop = r.U8();
    c.stopRow = stop == 255 ? -1 : stop;
    c.pixels = r.Rest();
    return c;
}

inline void PoisonBytes(const void* p, size_t n) {
#ifdef FENDROLITH_CASE_ASAN
    ASAN_POISON_MEMORY_REGION(p, n);
#else
    (void)p, (void)n;
#endif
}

inline void UnpoisonBytes(const void* p, size_t n) {
#ifdef FENDROLITH_CASE_ASAN
    ASAN_UNPOISON_MEMORY_REGION(p, n);
#else
    (void)p, (void)n;
#endif
}

// A pixel world inside a larger buffer: guard bytes before and after it, padding between rows.
class GuardedWorld {
public:
    static constexpr size_t kGuard = 64;
    static constexpr uint8_t kGuardByte = 0xCD;

    GuardedWorld(const WorldShape& shape, bool deep, bool flagDeep)
        : shape_(shape),
          pixelBytes_(deep ? 8 : 4),
          rowSpan_(static_cast<size_t>(shape.width) * pixelBytes_ +
                   static_cast<size_t>(shape.padChannels) * (deep ? 2u : 1u)),
          storage_(2 * kGuard + rowSpan_ * static_cast<size_t>(shape.height), kGuardByte) {
        uint8_t* region = storage_.data() + kGuard;
        const size_t lastRow = shape.height > 0 ? static_cast<size_t>(shape.height - 1) : 0;
        world_.flags = flagDeep ? HOST_WORLD_FLAG_DEEP : 0;
        world_.data = shape.bottomUp ? region + lastRow * rowSpan_ : region;
        world_.rowBytes = static_cast<int32_t>(rowSpan_) * (shape.bottomUp ? -1 : 1);
        world_.width = shape.width;
        world_.height = shape.height;
        record_ = world_;
    }
    ~GuardedWorld() { UnpoisonBytes(storage_.data(), storage_.size()); }
    GuardedWorld(const GuardedWorld&) = delete;
    GuardedWorld& operator=(const GuardedWorld&) = delete;

    PixelWorld* world() { return &world_; }
    const PixelWorld& record() const { return record_; }
    size_t pixelRowBytes() const { return static_cast<size_t>(shape_.width) * pixelBytes_; }
    uint8_t* Row(int32_t y) {
        return static_cast<uint8_t*>(world_.data) +
               static_cast<std::ptrdiff_t>(y) * static_cast<std::ptrdiff_t>(world_.rowBytes);
    }
    const std::vector<uint8_t>& bytes() const { return storage_; }

    // Only the pixel bytes stay addressable while the module runs.
    void Poison() {
        PoisonBytes(storage_.data(), storage_.size());
        for (int32_t y = 0; y < shape_.height; ++y) UnpoisonBytes(Row(y), pixelRowBytes());
    }
    void Unpoison() { UnpoisonBytes(storage_.data(), storage_.size()); }

    // The first byte outside the pixels that no longer holds the guard value, or -1.
    std::ptrdiff_t FirstTouchedGuard() const {
        std::vector<bool> pixel(storage_.size(), false);
        for (int32_t y = 0; y < shape_.height; ++y) {
            const size_t memRow =
                shape_.bottomUp ? static_cast<size_t>(shape_.height - 1 - y) : static_cast<size_t>(y);
            const size_t start = kGuard + memRow * rowSpan_;
            std::fill(pixel.begin() + static_cast<std::ptrdiff_t>(start),
                      pixel.begin() + static_cast<std::ptrdiff_t>(start + pixelRowBytes()), true);
        }
        for (size_t i = 0; i < storage_.size(); ++i) {
            if (!pixel[i] && storage_[i] != kGuardByte) return static_cast<std::ptrdiff_t>(i);
        }
        return -1;
    }

private:
    WorldShape shape_;
    size_t pixelBytes_;
    size_t rowSpan_;
    std::vector<uint8_t> storage_;
    PixelWorld world_{};
    PixelWorld record_{};
};

// Our host for one render: services reach this through the effect reference.
struct CaseHost {
    const RenderCase* renderCase = nullptr;
    const PixelWorld* layer = nullptr;
    bool haveFirstTime = false;
    int32_t firstTime = 0;
    int checkedOut = 0;
    int checkedIn = 0;
    int32_t lastRow = -1;
    std::string violation;

    static CaseHost& Of(void* ref) { return *static_cast<CaseHost*>(ref); }
    void Fail(const std::string& what) {
        if (violation.empty()) violation = what;
    }
};

inline int32_t PixelBytesOf(const PixelWorld& w) {
    return (w.flags & HOST_WORLD_FLAG_DEEP) != 0 ? 8 : 4;
}

inline uint8_t* WorldRow(const PixelWorld& w, int32_t y) {
    return static_cast<uint8_t*>(w.data) +
           static_cast<std::ptrdiff_t>(y) * static_cast<std::ptrdiff_t>(w.rowBytes);
}

inline int32_t CaseCheckout(void* ref, int32_t index, int32_t time, int32_t, int32_t,
                            ParamDefinition* def) {
    CaseHost& host = CaseHost::Of(ref);
    if (def == nullptr) {
        host.Fail("check-out without a definition");
        return HostErrGeneric;
    }
    if (index < 0 || index > 4) {
        host.Fail("check-out of parameter " + std::to_string(index));
        return HostErrGeneric;
    }
    if ((host.renderCase->checkoutFailMask >> index) & 1) return HostErrGeneric;
    std::memset(def, 0, sizeof *def);
    if (index == 0) {
        def->u.layer = *host.layer;
    } else {
        if (!host.haveFirstTime) {
            host.haveFirstTime = true;
            host.firstTime = time;
        }
        const int sample = time == host.firstTime ? 0 : 1;
        const int32_t word = host.renderCase->values[sample][index];
        std::memcpy(&def->u, &word, sizeof word);
    }
    ++host.checkedOut;
    return HostErrNone;
}

inline int32_t CaseCheckin(void* ref, ParamDefinition*) {
    ++CaseHost::Of(ref).checkedIn;
    return HostErrNone;
}

inline int32_t CaseAddParam(void* ref, int32_t, const ParamDefinition*) {
    CaseHost::Of(ref).Fail("parameter added during a render");
    return HostErrGeneric;
}

inline int32_t CaseProgress(void* ref, int32_t rowsDone, int32_t rowsTotal) {
    CaseHost& host = CaseHost::Of(ref);
    if (rowsTotal != host.layer->height || rowsDone <= host.lastRow || rowsDone >= rowsTotal) {
        host.Fail("progress " + std::to_string(rowsDone) + "/" + std::to_string(rowsTotal));
    }
    host.lastRow = rowsDone;
    return rowsDone == host.renderCase->stopRow ? kStopCode : HostErrNone;
}

// Touches pixel bytes only, as a real host does.
inline int32_t CaseCopy(void* ref, const PixelWorld* source, PixelWorld* destination, const void*,
                        const void*) {
    CaseHost& host = CaseHost::Of(ref);
    if (host.renderCase->copyFails) return kCopyFailCode;
    if (source == nullptr || destination == nullptr) return HostErrGeneric;
    if (PixelBytesOf(*source) != PixelBytesOf(*destination)) return HostErrGeneric;
    const int32_t rows = std::min(source->height, destination->height);
    const int32_t columns = std::min(source->width, destination->width);
    if (rows <= 0 || columns <= 0) return HostErrNone;
    const size_t n = static_cast<size_t>(columns) * static_cast<size_t>(PixelBytesOf(*source));
    for (int32_t y = 0; y < rows; ++y) std::memcpy(WorldRow(*destination, y), WorldRow(*source, y), n);
    return HostErrNone;
}

inline int32_t CaseFill(void* ref, const Pixel8*, const void*, PixelWorld* destination) {
    CaseHost& host = CaseHost::Of(ref);
    if (host.renderCase->fillFails) return kFillFailCode;
    if (destination == nullptr) return HostErrGeneric;
    if (destination->width <= 0 || destination->height <= 0) return HostErrNone;
    const size_t n =
        static_cast<size_t>(destination->width) * static_cast<size_t>(PixelBytesOf(*destination));
    for (int32_t y = 0; y < destination->height; ++y) std::memset(WorldRow(*destination, y), 0, n);
    return HostErrNone;
}

inline double CaseSine(double a) { return std::sin(a); }
inline double CaseCosine(double a) { return std::cos(a); }
inline double CaseSquareRoot(double v) { return std::sqrt(v); }
inline int32_t CaseFormat(char* buffer, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = std::vsprintf(buffer, format, args);
    va_end(args);
    return n;
}
inline int32_t CaseAcquireSuite(const char*, int32_t, const void** suite) {
    if (suite != nullptr) *suite = nullptr;
    return HostErrGeneric;
}
inline int32_t CaseReleaseSuite(const char*, int32_t) { return HostErrNone; }

inline constexpr HostParamServices kCaseParams{CaseCheckout, CaseCheckin, CaseAddParam};
inline constexpr HostUtilServices kCaseUtils{CaseProgress, CaseCopy,       CaseFill, CaseSine,
                                             CaseCosine,   CaseSquareRoot, CaseFormat};
inline constexpr HostBasicSuite kCaseBasicSuite{CaseAcquireSuite, CaseReleaseSuite};

inline void FillLayer(const RenderCase& c, GuardedWorld& layer) {
    uint32_t lcg = 0x9E3779B9u;
    size_t next = 0;
    auto byte = [&]() -> uint8_t {
        if (c.pixels.empty()) {
            lcg = lcg * 1664525u + 1013904223u;
            return static_cast<uint8_t>(lcg >> 24);
        }
        const uint8_t b = c.pixels[next];
        next = (next + 1) % c.pixels.size();
        return b;
    };
    const PixelWorld& w = *layer.world();
    for (int32_t y = 0; y < w.height; ++y) {
        uint8_t* row = layer.Row(y);
        if (!c.deep) {
            for (size_t i = 0; i < layer.pixelRowBytes(); ++i) row[i] = byte();
            continue;
        }
        for (size_t i = 0; i + 1 < layer.pixelRowBytes(); i += 2) {
            uint16_t v = static_cast<uint16_t>(byte() | (byte() << 8));
            if (!c.rawDeepChannels) v = static_cast<uint16_t>(v % 32769);
            std::memcpy(row + i, &v, sizeof v);
        }
    }
}

struct CaseResult {
    int32_t code = 0;
    std::string violation;           // empty when every check held
    std::vector<uint8_t> outputBytes;  // the whole guarded output buffer after the first render
};

// Renders once into a fresh output world; the layer stays as it is.
inline CaseResult RenderOnce(const RenderCase& c, GuardedWorld& layer,
                             const std::vector<uint8_t>& layerBefore) {
    CaseResult result;
    GuardedWorld output(c.output, c.deep, c.deep);
    for (int32_t y = 0; y < c.output.height; ++y) {
        std::memset(output.Row(y), 0xA5, output.pixelRowBytes());
    }

    CaseHost host;
    host.renderCase = &c;
    host.layer = layer.world();

    HostInData in{};
    in.effectRef = &host;
    host::ApplyFrameTiming(c, in);
    in.basicSuite = &kCaseBasicSuite;
    in.params = &kCaseParams;
    in.utils = &kCaseUtils;
    HostOutData out{};

    ParamDefinition list[5];
    std::memset(list, 0, sizeof list);
    list[0].u.layer = *layer.world();
    for (int i = 1; i < 5; ++i) std::memcpy(&list[i].u, &c.values[0][i], sizeof(int32_t));
    ParamDefinition listBefore[5];
    std::memcpy(listBefore, list, sizeof list);
    ParamDefinition* pointers[5] = {&list[0], &list[1], &list[2], &list[3], &list[4]};

    layer.Poison();
    output.Poison();
    result.code = MainEntry(HostCmdRender, &in, &out, pointers, output.world(), nullptr);
    layer.Unpoison();
    output.Unpoison();

    if (!host.violation.empty()) result.violation = host.violation;
    auto fail = [&](const std::string& what) {
        if (result.violation.empty()) result.violation = what;
    };
    if (host.checkedOut != host.checkedIn) {
        fail("check-outs " + std::to_string(host.checkedOut) + " but check-ins " +
             std::to_string(host.checkedIn));
    }
    if (const std::ptrdiff_t at = output.FirstTouchedGuard(); at >= 0) {
        fail("output byte written outside the world's pixels at buffer offset " +
             std::to_string(at));
    }
    if (layer.bytes() != layerBefore) fail("input layer changed");
    if (std::memcmp(list, listBefore, sizeof list) != 0) fail("parameter list changed");
    const PixelWorld& o = *output.world();
    const PixelWorld& r = output.record();
    if (o.flags != r.flags || o.data != r.data || o.rowBytes != r.rowBytes || o.width != r.width ||
        o.height != r.height) {
        fail("output world record changed");
    }
    const int32_t code = result.code;
    const bool knownCode = code == HostErrNone || code == HostErrGeneric || code == kStopCode ||
                           code == kFillFailCode || code == kCopyFailCode;
    if (!knownCode) fail("unexpected result " + std::to_string(code));
    result.outputBytes = output.bytes();
    return result;
}

// Runs the case twice; the two renders must agree in result and in every output byte.
inline CaseResult RunGuardedRender(const RenderCase& c) {
    const bool layerDeep = c.inputDepthDiffers ? !c.deep : c.deep;
    GuardedWorld layer(c.input, layerDeep, layerDeep);
    FillLayer(c, layer);
    const std::vector<uint8_t> layerBefore = layer.bytes();
    CaseResult first = RenderOnce(c, layer, layerBefore);
    if (!first.violation.empty()) return first;
    const CaseResult second = RenderOnce(c, layer, layerBefore);
    if (!second.violation.empty()) return second;
    if (second.code != first.code || second.outputBytes != first.outputBytes) {
        first.violation = "a second render of the same frame differs";
    }
    return first;
}

}  // namespace fendrolith::fuzz
