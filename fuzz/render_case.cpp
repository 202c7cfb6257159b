/*
 * Turns arbitrary bytes into a render case, runs the module's render command on it twice and
 * reports the first rule it breaks. DecodeRenderCase reads the fields in a fixed order;
 * RunGuardedRender builds one input layer and passes it to RenderOnce for each render. RenderOnce
 * makes a new output between guard bytes, lets CaseServices answer the module's calls, and then
 * compares the layer, parameters and output record with copies taken beforehand. Both renders
 * share the layer, so it must stay unchanged for their results to be comparable.
 */
#include "fuzz/render_case.h"

#include <cstring>

#include "host/host_kit.h"
#include "host/owned_world.h"
#include "shell/main_entry.h"

namespace fendrolith::fuzz {
namespace {

constexpr std::size_t kGuardBytes = 64;
constexpr unsigned char kGuardByte = 0xCD;
constexpr unsigned char kStaleOutputByte = 0xA5;  // what an output holds before the render

// Reads past the end give zeros instead of failing, so an input of any length, even an empty one,
// decodes to a complete case.
class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t U8() { return pos_ < size_ ? data_[pos_++] : uint8_t{0}; }
    uint32_t U32() {
        uint32_t v = 0;
        // The first byte is the lowest, whatever the machine's own order: 01 02 00 00 reads as
        // 513. This keeps a saved input meaning the same case everywhere.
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

// Values within the limit pass unchanged, so an input can name them directly. Others are folded in
// by a remainder that keeps the sign: limit + 2 becomes 1 and -(limit + 2) becomes -1.
int32_t ReduceScatter(int32_t raw) {
    if (raw >= -kScatterLimit && raw <= kScatterLimit) return raw;
    return raw % (kScatterLimit + 1);
}

// A pixel world inside a larger buffer: guard bytes before and after it, padding between rows.
host::OwnedWorld GuardedWorld(const WorldShape& shape, bool deep, unsigned char pixelByte) {
    host::WorldLayout layout;
    layout.width = shape.width;
    layout.height = shape.height;
    layout.deep = deep;
    // Padding is counted in channels, so 3 means 3 bytes in an 8-bit world and 6 in a deep one,
    // which keeps deep rows on even offsets.
    layout.paddingBytes = shape.padChannels * (deep ? 2 : 1);
    layout.order = shape.bottomUp ? host::RowOrder::BottomUp : host::RowOrder::TopDown;
    layout.guardBefore = kGuardBytes;
    layout.guardAfter = kGuardBytes;
    layout.outsideByte = kGuardByte;
    layout.pixelByte = pixelByte;
    return host::OwnedWorld(layout);
}

// The fuzzer's configuration of the host kit for one render: services check how the module
// calls them and fail or stop where the case asks.
class CaseServices final : public host::HostServices {
public:
    // Keeps references to the case and the layer record, so both must outlive this object.
    CaseServices(const RenderCase& renderCase, const PixelWorld& layer)
        : case_(renderCase), layer_(layer) {}

    int checkedOut = 0;
    int checkedIn = 0;
    std::string violation;

    int32_t CheckoutParam(int32_t index, int32_t time, int32_t, int32_t,
                          ParamDefinition* def) override {
        if (def == nullptr) {
            Fail("check-out without a definition");
            return HostErrGeneric;
        }
        if (index < 0 || index > 4) {
            Fail("check-out of parameter " + std::to_string(index));
            return HostErrGeneric;
        }
        // A refused check-out returns before checkedOut is raised, so the module owes no check-in
        // for it. Bit 2 of the mask, for instance, refuses parameter 2.
        if ((case_.checkoutFailMask >> index) & 1) return HostErrGeneric;
        std::memset(def, 0, sizeof *def);
        if (index == 0) {
            def->u.layer = layer_;
        } else {
            // The first time asked for among the non-layer parameters stands for the first sample,
            // and any other time gets the second. The case can thus give a parameter two values
            // without knowing which times the module will use.
            if (!haveFirstTime_) {
                haveFirstTime_ = true;
                firstTime_ = time;
            }
            const int sample = time == firstTime_ ? 0 : 1;
            const int32_t word = case_.values[sample][index];
            std::memcpy(&def->u, &word, sizeof word);
        }
        ++checkedOut;
        return HostErrNone;
    }

    int32_t CheckinParam(ParamDefinition*) override {
        ++checkedIn;
        return HostErrNone;
    }

    int32_t AddParam(int32_t, const ParamDefinition*) override {
        Fail("parameter added during a render");
        return HostErrGeneric;
    }

    int32_t Progress(int32_t rowsDone, int32_t rowsTotal) override {
        // Rows must rise strictly from 0 and stay below the total: for a height of 3, the calls 0,
        // 1, 2 pass, but a repeated row or 3 of 3 is a violation. Skipping rows is allowed.
        if (rowsTotal != layer_.height || rowsDone <= lastRow_ || rowsDone >= rowsTotal) {
            Fail("progress " + std::to_string(rowsDone) + "/" + std::to_string(rowsTotal));
        }
        lastRow_ = rowsDone;
        return rowsDone == case_.stopRow ? kStopCode : HostErrNone;
    }

    // The kit's copy and fill touch pixel bytes only, as a real host's do.
    int32_t CopyWorld(const PixelWorld* source, PixelWorld* destination, const void* sourceRect,
                      const void* destinationRect) override {
        // Fails before touching a pixel, with a code of its own that RenderOnce accepts as a
        // result.
        if (case_.copyFails) return kCopyFailCode;
        return HostServices::CopyWorld(source, destination, sourceRect, destinationRect);
    }

    int32_t FillWorld(const Pixel8* colour, const void* rect, PixelWorld* destination) override {
        if (case_.fillFails) return kFillFailCode;
        return HostServices::FillWorld(colour, rect, destination);
    }

private:
    void Fail(const std::string& what) {
        if (violation.empty()) violation = what;
    }

    const RenderCase& case_;
    const PixelWorld& layer_;
    bool haveFirstTime_ = false;
    int32_t firstTime_ = 0;
    int32_t lastRow_ = -1;
};

// Fills the pixels from the case's bytes, repeated as often as needed, or from a fixed generated
// sequence when there are none. Both depend on the case alone, so a case always gets the same
// layer.
void FillLayer(const RenderCase& c, host::OwnedWorld& layer) {
    uint32_t lcg = 0x9E3779B9u;
    size_t next = 0;
    auto byte = [&]() -> uint8_t {
        if (c.pixels.empty()) {
            lcg = lcg * 1664525u + 1013904223u;
            // Takes the top byte, because the low bits of such a generator repeat after very few
            // steps.
            return static_cast<uint8_t>(lcg >> 24);
        }
        const uint8_t b = c.pixels[next];
        next = (next + 1) % c.pixels.size();
        return b;
    };
    for (int32_t y = 0; y < layer.height(); ++y) {
        uint8_t* row = layer.Row(y);
        // Follows the case's depth, which is not the layer's own when inputDepthDiffers is set.
        // Both loops stay within pixelRowBytes, so the mismatch changes the values and not the
        // area written.
        if (!c.deep) {
            for (size_t i = 0; i < layer.pixelRowBytes(); ++i) row[i] = byte();
            continue;
        }
        for (size_t i = 0; i + 1 < layer.pixelRowBytes(); i += 2) {
            uint16_t v = static_cast<uint16_t>(byte() | (byte() << 8));
            // Keeps channels within 0 to 32768: 32768 stays and 32769 becomes 0. rawDeepChannels
            // lets the whole 16-bit range through instead.
            if (!c.rawDeepChannels) v = static_cast<uint16_t>(v % 32769);
            std::memcpy(row + i, &v, sizeof v);
        }
    }
}

bool SameRecord(const PixelWorld& a, const PixelWorld& b) {
    // Compares the data pointer, not the pixels, which a render is meant to change.
    return a.flags == b.flags && a.data == b.data && a.rowBytes == b.rowBytes &&
           a.width == b.width && a.height == b.height;
}

// Renders once into a fresh output world; the layer stays as it is.
CaseResult RenderOnce(const RenderCase& c, host::OwnedWorld& layer,
                      const std::vector<uint8_t>& layerBefore) {
    CaseResult result;
    host::OwnedWorld output = GuardedWorld(c.output, c.deep, kStaleOutputByte);
    const PixelWorld outputRecord = output.world();

    CaseServices services(c, layer.world());
    HostInData in = services.MakeInData(c);
    HostOutData out{};

    ParamDefinition list[5];
    std::memset(list, 0, sizeof list);
    list[0].u.layer = layer.world();
    for (int i = 1; i < 5; ++i) std::memcpy(&list[i].u, &c.values[0][i], sizeof(int32_t));
    ParamDefinition listBefore[5];
    // Copied byte for byte after the list is filled, padding included, so the later memcmp sees
    // only what changed during the render.
    std::memcpy(listBefore, list, sizeof list);
    ParamDefinition* pointers[5] = {&list[0], &list[1], &list[2], &list[3], &list[4]};

    // Poisoning spans just the render call. The checks below read the whole buffers, guards
    // included, so both worlds have to be unpoisoned first.
    layer.PoisonOutside();
    output.PoisonOutside();
    result.code = MainEntry(HostCmdRender, &in, &out, pointers, &output.world(), nullptr);
    layer.Unpoison();
    output.Unpoison();

    // A violation seen during the render goes first, as the ones found afterwards may follow from
    // it.
    if (!services.violation.empty()) result.violation = services.violation;
    auto fail = [&](const std::string& what) {
        if (result.violation.empty()) result.violation = what;
    };
    if (services.checkedOut != services.checkedIn) {
        fail("check-outs " + std::to_string(services.checkedOut) + " but check-ins " +
             std::to_string(services.checkedIn));
    }
    if (const std::ptrdiff_t at = output.FirstChangedOutsideByte(); at >= 0) {
        fail("output byte written outside the world's pixels at buffer offset " +
             std::to_string(at));
    }
    if (layer.storage() != layerBefore) fail("input layer changed");
    if (std::memcmp(list, listBefore, sizeof list) != 0) fail("parameter list changed");
    if (!SameRecord(output.world(), outputRecord)) fail("output world record changed");
    const int32_t code = result.code;
    // Besides success and the general error, the codes returned by the host calls are accepted, as
    // the module may pass them on.
    const bool knownCode = code == HostErrNone || code == HostErrGeneric || code == kStopCode ||
                           code == kFillFailCode || code == kCopyFailCode;
    if (!knownCode) fail("unexpected result " + std::to_string(code));
    result.outputBytes = output.storage();
    return result;
}

}  // namespace

// The order of the reads is the input format: adding, removing or moving one shifts all later
// fields and changes what saved inputs mean.
RenderCase DecodeRenderCase(const uint8_t* data, size_t size) {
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
    // Sides run from 0 to kMaxSide, so empty worlds are among the cases.
    c.input.width = r.U8() % (kMaxSide + 1);
    c.input.height = r.U8() % (kMaxSide + 1);
    c.output.width = r.U8() % (kMaxSide + 1);
    c.output.height = r.U8() % (kMaxSide + 1);
    c.input.padChannels = r.U8() % 16;
    c.output.padChannels = r.U8() % 16;
    // Applied after the output's own bytes are read, so the flag does not shift the fields that
    // follow. Padding and row order may still differ.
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
        // Column 0 is left alone because index 0 is the layer. Of the other values only this one
        // is reduced; the rest keep the full int32 range.
        sample[1] = ReduceScatter(r.I32());
        sample[2] = r.I32();
        sample[3] = r.I32();
        sample[4] = r.I32();
    }
    c.checkoutFailMask = r.U8();
    const uint8_t stop = r.U8();
    // 255 means no stop, as -1 matches no valid row. An input that ends before this byte reads 0
    // and asks to stop at row 0.
    c.stopRow = stop == 255 ? -1 : stop;
    c.pixels = r.Rest();
    return c;
}

CaseResult RunGuardedRender(const RenderCase& c) {
    const bool layerDeep = c.inputDepthDiffers ? !c.deep : c.deep;
    host::OwnedWorld layer = GuardedWorld(c.input, layerDeep, kGuardByte);
    FillLayer(c, layer);
    // Taken once, before the first render, so the second is also checked against the original
    // layer.
    const std::vector<uint8_t> layerBefore = layer.storage();
    CaseResult first = RenderOnce(c, layer, layerBefore);
    if (!first.violation.empty()) return first;
    const CaseResult second = RenderOnce(c, layer, layerBefore);
    if (!second.violation.empty()) return second;
    // Both outputs start from the same fill byte, so a difference comes from the render itself,
    // for example from state kept between calls.
    if (second.code != first.code || second.outputBytes != first.outputBytes) {
        first.violation = "a second render of the same frame differs";
    }
    return first;
}

}  // namespace fendrolith::fuzz
