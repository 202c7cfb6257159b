#include "bench/bench_host.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "shell/main_entry.h"

namespace fendrolith::bench {
namespace {

struct CallState {
    const FrameSetup* setup = nullptr;
    const PixelWorld* layer = nullptr;
    int32_t stopAfterRow = -1;
    HostCounters* counters = nullptr;
};

// The square-root service has no effect reference, so counting goes through the thread.
thread_local HostCounters* tCounters = nullptr;

CallState& StateOf(void* effectRef) { return *static_cast<CallState*>(effectRef); }

unsigned char* WorldRow(const PixelWorld& world, int32_t y) {
    return static_cast<unsigned char*>(world.data) +
           static_cast<std::ptrdiff_t>(y) * static_cast<std::ptrdiff_t>(world.rowBytes);
}

size_t PixelSize(const PixelWorld& world) {
    return (world.flags & HOST_WORLD_FLAG_DEEP) != 0 ? sizeof(Pixel16) : sizeof(Pixel8);
}

const ParamTrack* TrackOf(const FrameSetup& setup, int32_t index) {
    switch (index) {
        case 1: return &setup.scatter;
        case 2: return &setup.rightTwist;
        case 3: return &setup.leftTwist;
        case 4: return &setup.transferMode;
        default: return nullptr;
    }
}

// The parameter definition as the host keeps it, holding its value at `time`.
ParamDefinition DefinitionAt(const CallState& state, int32_t index, int32_t time) {
    ParamDefinition definition{};
    definition.identifier = index;
    if (index == 0) {
        definition.type = ParamTypeLayer;
        definition.u.layer = *state.layer;
        return definition;
    }
    static constexpr int32_t kTypes[] = {ParamTypeLayer, ParamTypeFixedSlider, ParamTypeAngle,
                                         ParamTypeAngle, ParamTypePopup};
    definition.type = kTypes[index];
    const int32_t word = TrackOf(*state.setup, index)->At(time);
    std::memcpy(&definition.u, &word, sizeof word);
    return definition;
}

int32_t CheckoutParam(void* effectRef, int32_t index, int32_t time, int32_t, int32_t,
                      ParamDefinition* definition) {
    if (definition == nullptr || index < 0 || index > 4) return HostErrGeneric;
    *definition = DefinitionAt(StateOf(effectRef), index, time);
    return HostErrNone;
}

int32_t CheckinParam(void*, ParamDefinition*) { return HostErrNone; }
int32_t AddParam(void*, int32_t, const ParamDefinition*) { return HostErrGeneric; }

int32_t Progress(void* effectRef, int32_t rowsDone, int32_t) {
    CallState& state = StateOf(effectRef);
    if (state.counters != nullptr) ++state.counters->progressCalls;
    return state.stopAfterRow >= 0 && rowsDone >= state.stopAfterRow ? 1 : HostErrNone;
}

int32_t CopyWorld(void*, const PixelWorld* source, PixelWorld* destination, const void*,
                  const void*) {
    if (source == nullptr || destination == nullptr) return HostErrGeneric;
    if (PixelSize(*source) != PixelSize(*destination)) return HostErrGeneric;
    const int32_t rows = std::min(source->height, destination->height);
    const int32_t columns = std::min(source->width, destination->width);
    if (rows <= 0 || columns <= 0) return HostErrNone;
    const size_t bytes = static_cast<size_t>(columns) * PixelSize(*source);
    for (int32_t y = 0; y < rows; ++y) std::memcpy(WorldRow(*destination, y), WorldRow(*source, y), bytes);
    return HostErrNone;
}

int32_t FillWorld(void*, const Pixel8*, const void*, PixelWorld* destination) {
    if (destination == nullptr) return HostErrGeneric;
    if (destination->width <= 0 || destination->height <= 0) return HostErrNone;
    const size_t bytes = static_cast<size_t>(destination->width) * PixelSize(*destination);
    for (int32_t y = 0; y < destination->height; ++y) std::memset(WorldRow(*destination, y), 0, bytes);
    return HostErrNone;
}

double Sine(double radians) { return std::sin(radians); }
double Cosine(double radians) { return std::cos(radians); }
double SquareRoot(double value) {
    if (tCounters != nullptr) {
        ++tCounters->squareRoots;
        tCounters->squareRootTrace = HashDouble(value, tCounters->squareRootTrace);
    }
    return std::sqrt(value);
}

int32_t FormatText(char* buffer, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int written = std::vsprintf(buffer, format, args);
    va_end(args);
    return written;
}

int32_t AcquireSuite(const char*, int32_t, const void** suite) {
    if (suite != nullptr) *suite = nullptr;
    return HostErrGeneric;
}
int32_t ReleaseSuite(const char*, int32_t) { return HostErrNone; }

constexpr HostParamServices kParamServices{CheckoutParam, CheckinParam, AddParam};
constexpr HostUtilServices kUtilServices{Progress, CopyWorld,  FillWorld, Sine,
                                         Cosine,   SquareRoot, FormatText};
constexpr HostBasicSuite kBasicSuite{AcquireSuite, ReleaseSuite};

}  // namespace

int32_t ParamTrack::At(int32_t time) const {
    if (time <= fromTime || toTime <= fromTime) return from;
    if (time >= toTime) return to;
    const int64_t span = static_cast<int64_t>(toTime) - fromTime;
    const int64_t offset = static_cast<int64_t>(time) - fromTime;
    return static_cast<int32_t>(from + (static_cast<int64_t>(to) - from) * offset / span);
}

Image::Image(int32_t width, int32_t height, bool deep, int32_t padBytes, bool bottomUp,
             unsigned char fill) {
    world_.flags = deep ? HOST_WORLD_FLAG_DEEP : 0;
    world_.width = width;
    world_.height = height;
    const size_t stride = static_cast<size_t>(width) * (deep ? 8u : 4u) + static_cast<size_t>(padBytes);
    storage_.assign(stride * static_cast<size_t>(height > 0 ? height : 0) + 1, fill);
    const auto signedStride = static_cast<int32_t>(stride);
    if (bottomUp && height > 0) {
        world_.data = storage_.data() + stride * static_cast<size_t>(height - 1);
        world_.rowBytes = -signedStride;
    } else {
        world_.data = storage_.data();
        world_.rowBytes = signedStride;
    }
}

unsigned char* Image::Row(int32_t y) const { return WorldRow(world_, y); }

size_t Image::RowPixelBytes() const { return static_cast<size_t>(world_.width) * PixelSize(world_); }

int32_t RenderFrameThroughEntry(const FrameSetup& setup, const PixelWorld& input,
                                PixelWorld* output, HostCounters* counters,
                                int32_t stopAfterRow) {
    CallState state{&setup, &input, stopAfterRow, counters};
    HostInData in{};
    in.effectRef = &state;
    host::ApplyFrameTiming(setup, in);
    in.basicSuite = &kBasicSuite;
    in.params = &kParamServices;
    in.utils = &kUtilServices;
    HostOutData out{};

    ParamDefinition list[5];
    ParamDefinition* pointers[5];
    for (int32_t i = 0; i < 5; ++i) {
        list[i] = DefinitionAt(state, i, setup.currentTime);
        pointers[i] = &list[i];
    }
    tCounters = counters;
    const int32_t code = MainEntry(HostCmdRender, &in, &out, pointers, output, nullptr);
    tCounters = nullptr;
    return code;
}

uint64_t HashBytes(const void* data, size_t size, uint64_t hash) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t word;
        std::memcpy(&word, bytes + i, sizeof word);
        hash = (hash ^ word) * 0x100000001b3ull;
        hash ^= hash >> 29;
    }
    for (; i < size; ++i) hash = (hash ^ bytes[i]) * 0x100000001b3ull;
    return hash ^ (hash >> 32);
}

uint64_t HashDouble(double value, uint64_t hash) { return HashBytes(&value, sizeof value, hash); }

}  // namespace fendrolith::bench
