/*
 * Drives the effect's MainEntry in process for one frame and supplies what a render asks of its
 * host. RenderFrameThroughEntry evaluates the frame's tracks into a parameter list at the current
 * time, then issues the render command; values at other times come from the same tracks through
 * CheckoutParam. Progress can end a render early, and a caller that passes counters also gets
 * progress calls and square roots recorded. The hashing functions at the end reduce storage or
 * doubles to 64 bits for comparing results.
 */
#include "bench/bench_host.h"

#include <cstring>

#include "host/host_kit.h"
#include "shell/main_entry.h"

namespace fendrolith::bench {
namespace {

// Index 0, the layer, has no track and yields null like any unknown index. DefinitionAt
// dereferences the result unchecked, so it must handle the layer first and be given only 0 to 4.
const ParamTrack* TrackOf(const FrameSetup& setup, int32_t index) {
    switch (index) {
        case 1: return &setup.scatter;
        case 2: return &setup.rightTwist;
        case 3: return &setup.leftTwist;
        case 4: return &setup.transferMode;
        default: return nullptr;
    }
}

// The benchmarks' configuration of the host kit: parameters from the frame's tracks, a
// progress call that can stop the render, and counts when asked for.
class BenchServices final : public host::HostServices {
public:
    BenchServices(const FrameSetup& setup, const PixelWorld& layer, int32_t stopAfterRow,
                  HostCounters* counters)
        : setup_(setup), layer_(layer), stopAfterRow_(stopAfterRow), counters_(counters) {}

    // The parameter definition as the host keeps it, holding its value at `time`.
    ParamDefinition DefinitionAt(int32_t index, int32_t time) const {
        ParamDefinition definition{};
        definition.identifier = index;
        if (index == 0) {
            definition.type = ParamTypeLayer;
            definition.u.layer = layer_;
            return definition;
        }
        static constexpr int32_t kTypes[] = {ParamTypeLayer, ParamTypeFixedSlider, ParamTypeAngle,
                                             ParamTypeAngle, ParamTypePopup};
        definition.type = kTypes[index];
        const int32_t word = TrackOf(setup_, index)->At(time);
        // One copy serves slider, angle and popup alike, because each keeps its value in the
        // block's first 32 bits.
        std::memcpy(&definition.u, &word, sizeof word);
        return definition;
    }

    int32_t CheckoutParam(int32_t index, int32_t time, int32_t, int32_t,
                          ParamDefinition* definition) override {
        // The range check protects both the kTypes lookup and the track dereference in
        // DefinitionAt.
        if (definition == nullptr || index < 0 || index > 4) return HostErrGeneric;
        *definition = DefinitionAt(index, time);
        return HostErrNone;
    }

    int32_t Progress(int32_t rowsDone, int32_t) override {
        if (counters_ != nullptr) ++counters_->progressCalls;
        // A negative stopAfterRow turns stopping off; 0 stops at the first call, since rowsDone >=
        // 0 already holds.
        return stopAfterRow_ >= 0 && rowsDone >= stopAfterRow_ ? 1 : HostErrNone;
    }

private:
    // Held by reference: the setup and the layer record must outlive this object.
    const FrameSetup& setup_;
    const PixelWorld& layer_;
    int32_t stopAfterRow_;
    HostCounters* counters_;
};

// Square roots carry no effect reference; they are counted on the rendering thread.
class SquareRootCounter final : public host::ServiceObserver {
public:
    explicit SquareRootCounter(HostCounters* counters) : counters_(counters) {}
    void OnMath(host::MathService service, double argument) override {
        if (service != host::MathService::SquareRoot) return;
        ++counters_->squareRoots;
        // Unsigned addition wraps and ignores order, so the same arguments give the same sum in
        // any sequence.
        counters_->squareRootArguments += MixDouble(argument);
    }

private:
    HostCounters* counters_;
};

}  // namespace

int32_t ParamTrack::At(int32_t time) const {
    // The second test catches constant tracks, whose times are both 0, and keeps span above zero
    // for the division below.
    if (time <= fromTime || toTime <= fromTime) return from;
    if (time >= toTime) return to;
    const int64_t span = static_cast<int64_t>(toTime) - fromTime;
    const int64_t offset = static_cast<int64_t>(time) - fromTime;
    // Multiplying before dividing keeps the precision, and the division truncates toward zero:
    // from 10 to 0 over times 0 to 3, time 1 gives 10 + (-10 / 3) = 7.
    return static_cast<int32_t>(from + (static_cast<int64_t>(to) - from) * offset / span);
}

host::OwnedWorld BenchWorld(int32_t width, int32_t height, bool deep, int32_t padBytes,
                            bool bottomUp, unsigned char fill) {
    host::WorldLayout layout;
    layout.width = width;
    layout.height = height;
    layout.deep = deep;
    layout.paddingBytes = padBytes;
    layout.order = bottomUp ? host::RowOrder::BottomUp : host::RowOrder::TopDown;
    layout.guardAfter = 1;
    layout.outsideByte = fill;
    layout.pixelByte = fill;
    return host::OwnedWorld(layout);
}

int32_t RenderFrameThroughEntry(const FrameSetup& setup, const PixelWorld& input,
                                PixelWorld* output, HostCounters* counters,
                                int32_t stopAfterRow) {
    BenchServices services(setup, input, stopAfterRow, counters);
    HostInData in = services.MakeInData(setup);
    HostOutData out{};

    ParamDefinition list[5];
    ParamDefinition* pointers[5];
    for (int32_t i = 0; i < 5; ++i) {
        list[i] = services.DefinitionAt(i, setup.currentTime);
        pointers[i] = &list[i];
    }
    // Leaves before any observer is installed, as SquareRootCounter needs non-null counters.
    if (counters == nullptr) return MainEntry(HostCmdRender, &in, &out, pointers, output, nullptr);
    SquareRootCounter counter(counters);
    const host::ObserveServices observing(&counter);
    return MainEntry(HostCmdRender, &in, &out, pointers, output, nullptr);
}

uint64_t HashBytes(const void* data, size_t size, uint64_t hash) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t word;
        // Copying avoids any alignment demand on the data; the word takes the machine's byte
        // order, and so does the hash.
        std::memcpy(&word, bytes + i, sizeof word);
        hash = (hash ^ word) * 0x100000001b3ull;
        // Multiplication carries differences only upward, so the shift brings high bits back down.
        hash ^= hash >> 29;
    }
    // Takes the last 0 to 7 bytes singly: 20 bytes make two words and four single steps.
    for (; i < size; ++i) hash = (hash ^ bytes[i]) * 0x100000001b3ull;
    return hash ^ (hash >> 32);
}

uint64_t MixDouble(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    bits = (bits ^ (bits >> 30)) * 0xbf58476d1ce4e5b9ull;  // every bit reaches every bit of the sum
    bits = (bits ^ (bits >> 27)) * 0x94d049bb133111ebull;
    return bits ^ (bits >> 31);
}

}  // namespace fendrolith::bench
