// The effect as an OpenFX image effect: one more host of the effect module, which it opens as a
// module session and drives through the parameter binding, like the tool. Describing needs no
// module (everything a host lists comes from the parameter table); an instance opens the
// module, which sits beside this binary in the bundle, and shares it with every other instance.
//
// A frame renders as `fendrolith render --fps N/D --frame t` does: the instance's rate N/D and
// the render time t give the effect's time record, and every check-out the module makes at its
// shutter's open and close times is answered with the host's own value at that (possibly
// fractional) frame. Render scale becomes the downsample factors, the source's pixel aspect the
// effect's. Byte images take the effect's 8-bit path, Short and Float its 16-bit path (Float
// clamped to 0-1). Premultiplied input is unpremultiplied first; the output is straight and
// says so. Render shares nothing mutable but once-only message flags (each render thread keeps
// its own two worlds), so it is fully safe.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "api/effect_params.h"
#include "api/world.h"
#include "host/frame_rate.h"
#include "host/keyframes.h"
#include "host/owned_world.h"
#include "host/param_binding.h"
#include "host/plugin_effect.h"
#include "host/sample_mapping.h"
#include "plugins/ofx/ofx_api.h"

#ifndef FENDROLITH_BUNDLED_MODULE
#define FENDROLITH_BUNDLED_MODULE "Fendrolith.so"
#endif

#if defined(_WIN32)
#define FENDROLITH_OFX_EXPORT extern "C" __declspec(dllexport)
#else
#define FENDROLITH_OFX_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

using namespace fendrolith;

constexpr const char* kPluginIdentifier = "org.fendrolith.qv.Fendrolith";
constexpr const char* kPluginGrouping = "Simulation";  // the module's category (a test holds them together)
// What the plug-in adds to the effect's summary: how OFX images meet the effect's two depths.
constexpr const char* kPluginPixels =
    " 8-bit images render in 8 bits; 16-bit and float images in 16 bits, float values held to "
    "0-1. The output is straight (unpremultiplied) alpha.";
constexpr const char* kSourceClip = kOfxImageEffectSimpleSourceClipName;
constexpr const char* kOutputClip = kOfxImageEffectOutputClipName;

// The module parameters the plug-in binds, in the binding's slots; a slot is also the row's
// place in the table, so one index serves both.
consteval bool ModuleRowsLeadTheTable() {
    for (std::size_t slot = 0; slot < kModuleRows.size(); ++slot) {
        if (kModuleRows[slot] != &kParamRows[slot]) return false;
    }
    return true;
}
static_assert(ModuleRowsLeadTheTable());

// ---- the host's suites ----

OfxHost* gHost = nullptr;
const OfxPropertySuiteV1* gProps = nullptr;
const OfxImageEffectSuiteV1* gEffects = nullptr;
const OfxParameterSuiteV1* gParams = nullptr;
const OfxMessageSuiteV1* gMessages = nullptr;

void Post(const void* effect, const char* type, const std::string& text) {
    if (gMessages != nullptr) {
        gMessages->message(const_cast<void*>(effect), type, nullptr, "%s",
                           host::OneLine(text).c_str());
    }
}

std::string StringProp(OfxPropertySetHandle set, const char* name, int index = 0) {
    char* value = nullptr;
    if (gProps->propGetString(set, name, index, &value) != kOfxStatOK || value == nullptr) return {};
    return value;
}

double DoubleProp(OfxPropertySetHandle set, const char* name, int index, double otherwise) {
    double value = otherwise;
    if (gProps->propGetDouble(set, name, index, &value) != kOfxStatOK) return otherwise;
    return value;
}

// ---- the loaded effect module, shared by every instance of the process ----

std::shared_ptr<const host::PluginEffect> SharedEffect(std::string* why) {
    host::PluginEffectFailure failure;
    std::shared_ptr<const host::PluginEffect> effect = host::SharedPluginEffect(
        reinterpret_cast<const void*>(&SharedEffect), FENDROLITH_BUNDLED_MODULE, FENDROLITH_BUNDLED_MODULE, &failure);
    if (!effect) *why = failure.message;
    return effect;
}

// ---- time ----

/// The instance's rate as the tool's --fps N/D would give it: N in hundredths over a whole D,
/// the simplest such fraction within a part in 10^12 (24, 29.97, 30000/1001 ...).
bool RateOf(double fps, host::FrameRate* rate) {
    if (!(fps > 0.0) || !std::isfinite(fps)) return false;
    const double target = fps * 100.0;
    // Continued fraction of the rate in hundredths.
    int64_t h0 = 1, h1 = 0, k0 = 0, k1 = 1;
    double x = target;
    for (int i = 0; i < 40; ++i) {
        const double whole = std::floor(x);
        if (whole > 4e9) return false;
        const auto a = static_cast<int64_t>(whole);
        const int64_t h = a * h0 + h1, k = a * k0 + k1;
        if (k > std::numeric_limits<int32_t>::max() / 100) return false;
        h1 = h0, h0 = h, k1 = k0, k0 = k;
        if (std::fabs(static_cast<double>(h) / static_cast<double>(k) - target) <= target * 1e-12) {
            if (h <= 0 || h > std::numeric_limits<int32_t>::max()) return false;
            *rate = host::FrameRate{static_cast<int32_t>(h), static_cast<int32_t>(k * 100)};
            return true;
        }
        const double rest = x - whole;
        if (rest <= 0.0) return false;
        x = 1.0 / rest;
    }
    return false;
}

/// The simplest fraction within a part in 10^12 of a positive scale or aspect; 1/1 when none
/// fits.
HostRational RationalOf(double value) {
    if (!(value > 0.0) || !std::isfinite(value)) return {1, 1};
    int64_t h0 = 1, h1 = 0, k0 = 0, k1 = 1;
    double x = value;
    for (int i = 0; i < 40; ++i) {
        const double whole = std::floor(x);
        if (whole > 2e9) break;
        const auto a = static_cast<int64_t>(whole);
        const int64_t h = a * h0 + h1, k = a * k0 + k1;
        if (h > std::numeric_limits<int32_t>::max() || k > std::numeric_limits<int32_t>::max()) break;
        h1 = h0, h0 = h, k1 = k0, k0 = k;
        if (h > 0 && std::fabs(static_cast<double>(h) / static_cast<double>(k) - value) <= value * 1e-12) {
            return {static_cast<int32_t>(h), static_cast<uint32_t>(k)};
        }
        const double rest = x - whole;
        if (rest <= 0.0) break;
        x = 1.0 / rest;
    }
    return {1, 1};
}

/// Where the module's times sit: frame t is at t x step on the record, as the tool puts a
/// frame; a time too far out for the record keeps its whole frames here and the record only
/// the fraction (the module adds only offsets to the current time).
struct TimeOrigin {
    double wholeFrames = 0.0;
    int32_t currentTime = 0;
    int32_t timeStep = 100;

    double FrameAt(int32_t time) const { return wholeFrames + host::FramePosition(time, timeStep); }
};

TimeOrigin OriginOf(double t, const host::FrameTiming& timing) {
    const int64_t step = timing.timeStep;
    const int64_t reach = step + std::abs((step * timing.shutterPhase) >> 16) +
                          std::abs((step * timing.shutterAngle) >> 16);
    const double limit = static_cast<double>(std::numeric_limits<int32_t>::max() - reach);
    const double at = t * static_cast<double>(step);
    if (std::fabs(at) <= limit) return {0.0, static_cast<int32_t>(std::llround(at)), timing.timeStep};
    const double whole = std::floor(t);
    return {whole, static_cast<int32_t>(std::llround((t - whole) * static_cast<double>(step))),
            timing.timeStep};
}

/// The module's two sample times, as it forms them from the record.
std::array<int32_t, 2> SampleTimes(const host::FrameTiming& timing) {
    const int64_t step = timing.timeStep;
    const int64_t t0 = int64_t{timing.currentTime} + ((step * timing.shutterPhase) >> 16);
    const int64_t t1 = t0 + ((step * timing.shutterAngle) >> 16);
    return {static_cast<int32_t>(t0), static_cast<int32_t>(t1 != t0 ? t1 : t0 + step)};
}

// ---- one instance ----

class Instance {
public:
    Instance(OfxImageEffectHandle effect, std::shared_ptr<const host::PluginEffect> module)
        : effect_(effect), module_(std::move(module)) {
        OfxPropertySetHandle clipProps = nullptr;
        gEffects->clipGetHandle(effect, kSourceClip, &source_, &clipProps);
        gEffects->clipGetHandle(effect, kOutputClip, &output_, &clipProps);
        gEffects->getPropertySet(effect, &props_);
        OfxParamSetHandle set = nullptr;
        gEffects->getParamSet(effect, &set);
        for (std::size_t row = 0; row < RowCount; ++row) {
            OfxPropertySetHandle paramProps = nullptr;
            if (gParams->paramGetHandle(set, kParamRows[row].ofxName, &params_[row], &paramProps) !=
                kOfxStatOK) {
                throw std::runtime_error(std::string("the host has no parameter ") +
                                         kParamRows[row].ofxName);
            }
        }
    }

    OfxStatus Render(OfxPropertySetHandle in);
    OfxStatus IsIdentity(OfxPropertySetHandle in, OfxPropertySetHandle out);
    OfxStatus RegionsOfInterest(OfxPropertySetHandle in, OfxPropertySetHandle out);
    OfxStatus RegionOfDefinition(OfxPropertySetHandle in, OfxPropertySetHandle out);
    OfxStatus ClipPreferences(OfxPropertySetHandle out);

private:
    /// The host's value of a double row at `frame`, held to the row's range (NaN at its
    /// default), told once per row.
    double Value(std::size_t row, double frame) const;
    int32_t Mode(double frame) const;
    host::FrameTiming TimingAt(double t, TimeOrigin* origin) const;
    void Warn(std::size_t row, const std::string& text) const {
        if (!heldTold_[row].exchange(true)) Post(effect_, kOfxMessageWarning, text);
    }

    OfxImageEffectHandle effect_;
    std::shared_ptr<const host::PluginEffect> module_;
    OfxImageClipHandle source_ = nullptr;
    OfxImageClipHandle output_ = nullptr;
    OfxPropertySetHandle props_ = nullptr;
    std::array<OfxParamHandle, RowCount> params_{};
    mutable std::array<std::atomic<bool>, RowCount> heldTold_{};
    mutable std::atomic<bool> rateTold_{false};
};

double Instance::Value(std::size_t row, double frame) const {
    const ParamRow& r = kParamRows[row];
    double value = r.defaultValue;
    gParams->paramGetValueAtTime(params_[row], frame, &value);
    if (value >= r.minimum && value <= r.maximum) return value;
    const double held = std::isnan(value) ? r.defaultValue : std::clamp(value, r.minimum, r.maximum);
    char text[200];
    std::snprintf(text, sizeof text, "%s: %g is outside %g to %g; held at %g", r.name, value,
                  r.minimum, r.maximum, held);
    Warn(row, text);
    return held;
}

int32_t Instance::Mode(double frame) const {
    int choice = static_cast<int>(kTransferModeRow.defaultValue) - 1;
    gParams->paramGetValueAtTime(params_[RowTransferMode], frame, &choice);
    const int32_t count = static_cast<int32_t>(kTransferModeRow.maximum);
    if (choice >= 0 && choice < count) return choice + 1;
    const int32_t held = std::clamp<int32_t>(choice, 0, count - 1) + 1;
    Warn(RowTransferMode, std::string(kTransferModeRow.name) + ": choice " + std::to_string(choice) +
                              " is not one of the " + std::to_string(count) + "; held at " +
                              kTransferModeNames[static_cast<std::size_t>(held - 1)].title);
    return held;
}

host::FrameTiming Instance::TimingAt(double t, TimeOrigin* origin) const {
    host::FrameTiming timing;
    host::FrameRate rate;
    if (!RateOf(DoubleProp(props_, kOfxImageEffectPropFrameRate, 0, 24.0), &rate)) {
        if (!rateTold_.exchange(true)) {
            Post(effect_, kOfxMessageWarning, "the project's frame rate cannot be read; 24 is used");
        }
    }
    timing.timeScale = rate.timeScale;
    timing.timeStep = rate.timeStep;
    timing.shutterAngle = host::ShutterFraction(Value(RowShutterAngle, t));
    timing.shutterPhase = host::ShutterFraction(Value(RowShutterPhase, t));
    *origin = OriginOf(t, timing);
    timing.currentTime = origin->currentTime;
    return timing;
}

OfxStatus Instance::IsIdentity(OfxPropertySetHandle in, OfxPropertySetHandle out) {
    const double t = DoubleProp(in, kOfxPropTime, 0, 0.0);
    TimeOrigin origin;
    const host::FrameTiming timing = TimingAt(t, &origin);
    for (const int32_t time : SampleTimes(timing)) {
        const double frame = origin.FrameAt(time);
        for (const std::size_t row : {RowScatter, RowRightTwist, RowLeftTwist}) {
            if (host::ToFixed16(Value(row, frame)) != 0) return kOfxStatReplyDefault;
        }
    }
    gProps->propSetString(out, kOfxPropName, 0, kSourceClip);
    gProps->propSetDouble(out, kOfxPropTime, 0, t);
    return kOfxStatOK;
}

OfxStatus Instance::RegionsOfInterest(OfxPropertySetHandle in, OfxPropertySetHandle out) {
    // Every pixel's streak may reach anywhere: the whole source, whatever the window.
    OfxRectD rod{};
    if (gEffects->clipGetRegionOfDefinition(source_, DoubleProp(in, kOfxPropTime, 0, 0.0), &rod) !=
        kOfxStatOK) {
        return kOfxStatReplyDefault;
    }
    gProps->propSetDoubleN(out, kOfxImageClipPropRoI_ "Source", 4, &rod.x1);
    return kOfxStatOK;
}

OfxStatus Instance::RegionOfDefinition(OfxPropertySetHandle in, OfxPropertySetHandle out) {
    OfxRectD rod{};
    if (gEffects->clipGetRegionOfDefinition(source_, DoubleProp(in, kOfxPropTime, 0, 0.0), &rod) !=
        kOfxStatOK) {
        return kOfxStatReplyDefault;
    }
    gProps->propSetDoubleN(out, kOfxImageEffectPropRegionOfDefinition, 4, &rod.x1);
    return kOfxStatOK;
}

OfxStatus Instance::ClipPreferences(OfxPropertySetHandle out) {
    gProps->propSetString(out, kOfxImageClipPropComponents_ "Source", 0, kOfxImageComponentRGBA);
    gProps->propSetString(out, kOfxImageClipPropComponents_ "Output", 0, kOfxImageComponentRGBA);
    OfxPropertySetHandle sourceProps = nullptr;
    if (gEffects->clipGetPropertySet(source_, &sourceProps) == kOfxStatOK) {
        const std::string depth = StringProp(sourceProps, kOfxImageEffectPropPixelDepth);
        if (!depth.empty()) {
            gProps->propSetString(out, kOfxImageClipPropDepth_ "Output", 0, depth.c_str());
        }
        gProps->propSetDouble(out, kOfxImageClipPropPAR_ "Output", 0,
                              DoubleProp(sourceProps, kOfxImagePropPixelAspectRatio, 0, 1.0));
    }
    // The effect draws in straight colour and writes it so.
    gProps->propSetString(out, kOfxImageEffectPropPreMultiplication, 0, kOfxImageUnPreMultiplied);
    return kOfxStatOK;
}

// ---- pixels ----

enum class Depth { Byte, Short, Float, Unknown };

Depth DepthOf(const std::string& name) {
    if (name == kOfxBitDepthByte) return Depth::Byte;
    if (name == kOfxBitDepthShort) return Depth::Short;
    if (name == kOfxBitDepthFloat) return Depth::Float;
    return Depth::Unknown;
}

/// An image fetched from a clip, released when it goes.
class Image {
public:
    Image(OfxImageClipHandle clip, double t) {
        if (gEffects->clipGetImage(clip, t, nullptr, &handle_) != kOfxStatOK) handle_ = nullptr;
        if (handle_ == nullptr) return;
        void* data = nullptr;
        gProps->propGetPointer(handle_, kOfxImagePropData, 0, &data);
        data_ = static_cast<unsigned char*>(data);
        gProps->propGetIntN(handle_, kOfxImagePropBounds, 4, &bounds_.x1);
        gProps->propGetInt(handle_, kOfxImagePropRowBytes, 0, &rowBytes_);
        depth_ = DepthOf(StringProp(handle_, kOfxImageEffectPropPixelDepth));
        rgba_ = StringProp(handle_, kOfxImageEffectPropComponents) == kOfxImageComponentRGBA;
        premultiplied_ = StringProp(handle_, kOfxImageEffectPropPreMultiplication) == kOfxImagePreMultiplied;
    }
    ~Image() {
        if (handle_ != nullptr) gEffects->clipReleaseImage(handle_);
    }
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    bool Usable() const {
        return handle_ != nullptr && data_ != nullptr && rgba_ && depth_ != Depth::Unknown &&
               bounds_.x2 >= bounds_.x1 && bounds_.y2 >= bounds_.y1 &&
               int64_t{bounds_.x2} - bounds_.x1 <= 1 << 16 && int64_t{bounds_.y2} - bounds_.y1 <= 1 << 16;
    }
    Depth depth() const { return depth_; }
    bool premultiplied() const { return premultiplied_; }
    const OfxRectI& bounds() const { return bounds_; }
    int32_t width() const { return bounds_.x2 - bounds_.x1; }
    int32_t height() const { return bounds_.y2 - bounds_.y1; }
    /// The first byte of image row y (bottom up, in the image's own coordinates).
    unsigned char* Row(int32_t y) const {
        return data_ + static_cast<std::ptrdiff_t>(y - bounds_.y1) * rowBytes_;
    }

private:
    OfxPropertySetHandle handle_ = nullptr;
    unsigned char* data_ = nullptr;
    OfxRectI bounds_{};
    int rowBytes_ = 0;
    Depth depth_ = Depth::Unknown;
    bool rgba_ = false;
    bool premultiplied_ = false;
};

/// A host sample as the effect's 16-bit scale of a host image: 0 ... 65535.
template <class Sample>
uint16_t Sample16(Sample s) {
    if constexpr (std::is_same_v<Sample, uint16_t>) {
        return s;
    } else {
        return host::FloatToFile16(s);
    }
}

/// One RGBA pixel of a host image in straight colour, unpremultiplied when `premultiplied`.
template <class Sample>
std::array<Sample, 4> Straight(const Sample* p, bool premultiplied) {
    std::array<Sample, 4> c{p[0], p[1], p[2], p[3]};
    if (!premultiplied) return c;
    if constexpr (std::is_same_v<Sample, float>) {
        if (!(c[3] > 0.0f)) return {0.0f, 0.0f, 0.0f, c[3]};
        for (int i = 0; i < 3; ++i) c[i] = c[i] / c[3];
    } else {
        constexpr uint32_t full = std::numeric_limits<Sample>::max();
        const uint32_t a = c[3];
        for (int i = 0; i < 3; ++i) {
            c[i] = a == 0 ? Sample{0}
                          : static_cast<Sample>(std::min<uint32_t>(full, (uint32_t{c[i]} * full + a / 2) / a));
        }
    }
    return c;
}

/// The source image as the effect's layer: world row 0 is the image's top row.
/// Runs `convert(first, end)` over the rows [0, rows) in bands on several threads: a frame's
/// conversions are bound by memory, and on one thread they cost a tenth of the render on all
/// cores. One band runs on the calling thread; a thread that cannot start leaves its band to it.
template <class Convert>
void InBands(int32_t rows, const Convert& convert) {
    constexpr int32_t kRowsPerBand = 64;
    const auto cores = static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
    const int32_t bands = std::clamp(rows / kRowsPerBand, 1, std::min(cores, 8));
    std::vector<std::thread> threads;
    std::vector<int32_t> inlineBands;
    const auto first = [&](int32_t band) { return static_cast<int32_t>(int64_t{rows} * band / bands); };
    for (int32_t band = 1; band < bands; ++band) {
        try {
            threads.emplace_back([&convert, from = first(band), to = first(band + 1)] { convert(from, to); });
        } catch (const std::system_error&) {
            inlineBands.push_back(band);
        }
    }
    convert(0, first(1));
    for (const int32_t band : inlineBands) convert(first(band), first(band + 1));
    for (std::thread& thread : threads) thread.join();
}

/// Layer rows [firstRow, endRow) from the source image.
template <class Sample>
void ReadRows(const Image& image, host::OwnedWorld& layer, int32_t firstRow, int32_t endRow) {
    for (int32_t row = firstRow; row < endRow; ++row) {
        const auto* from = reinterpret_cast<const Sample*>(image.Row(image.bounds().y2 - 1 - row));
        if constexpr (std::is_same_v<Sample, uint8_t>) {
            Pixel8* to = layer.Row<Pixel8>(row);
            if (!image.premultiplied()) {  // the common case, as a plain reorder
                for (int32_t x = 0; x < layer.width(); ++x, from += 4) {
                    to[x] = Pixel8{from[3], from[0], from[1], from[2]};
                }
                continue;
            }
            for (int32_t x = 0; x < layer.width(); ++x, from += 4) {
                const auto c = Straight(from, image.premultiplied());
                to[x] = Pixel8{c[3], c[0], c[1], c[2]};
            }
        } else {
            Pixel16* to = layer.Row<Pixel16>(row);
            for (int32_t x = 0; x < layer.width(); ++x, from += 4) {
                const auto c = Straight(from, image.premultiplied());
                to[x] = Pixel16{host::File16ToWorld16(Sample16(c[3])), host::File16ToWorld16(Sample16(c[0])),
                                host::File16ToWorld16(Sample16(c[1])), host::File16ToWorld16(Sample16(c[2]))};
            }
        }
    }
}

template <class Sample>
void ReadLayer(const Image& image, host::OwnedWorld& layer) {
    InBands(layer.height(), [&](int32_t first, int32_t end) { ReadRows<Sample>(image, layer, first, end); });
}

template <class Sample>
void Store(const Pixel8& p, Sample* to) {
    to[0] = p.red, to[1] = p.green, to[2] = p.blue, to[3] = p.alpha;
}
template <class Sample>
void Store(const Pixel16& p, Sample* to) {
    if constexpr (std::is_same_v<Sample, uint16_t>) {
        to[0] = host::World16ToFile16(p.red), to[1] = host::World16ToFile16(p.green);
        to[2] = host::World16ToFile16(p.blue), to[3] = host::World16ToFile16(p.alpha);
    } else {
        // As the tool writes float files: v / 32768.
        to[0] = static_cast<float>(p.red / 32768.0), to[1] = static_cast<float>(p.green / 32768.0);
        to[2] = static_cast<float>(p.blue / 32768.0), to[3] = static_cast<float>(p.alpha / 32768.0);
    }
}

/// Rows [y1, y2) of the output in columns [x1, x2), from the rendered layer.
template <class Sample, class Pixel>
void WriteRows(const host::OwnedWorld& result, const OfxRectI& sourceBounds, const Image& output, int32_t x1,
               int32_t x2, int32_t y1, int32_t y2) {
    const OfxRectI& b = output.bounds();
    for (int32_t y = y1; y < y2; ++y) {
        auto* to = reinterpret_cast<Sample*>(output.Row(y)) + static_cast<std::ptrdiff_t>(x1 - b.x1) * 4;
        const int32_t row = sourceBounds.y2 - 1 - y;
        const bool rowInside = row >= 0 && row < result.height();
        const Pixel* from = rowInside ? result.Row<Pixel>(row) : nullptr;
        // The columns of the source, which most windows lie within, without a test per pixel.
        const int32_t inside1 = rowInside ? std::clamp(sourceBounds.x1, x1, x2) : x2;
        const int32_t inside2 = rowInside ? std::clamp(sourceBounds.x1 + result.width(), inside1, x2) : x2;
        for (int32_t x = x1; x < inside1; ++x, to += 4) to[0] = to[1] = to[2] = to[3] = Sample{0};
        for (int32_t x = inside1; x < inside2; ++x, to += 4) Store(from[x - sourceBounds.x1], to);
        for (int32_t x = inside2; x < x2; ++x, to += 4) to[0] = to[1] = to[2] = to[3] = Sample{0};
    }
}

/// The render window of the output image from the rendered layer, whose pixel (0, 0) is the
/// source's top-left; what lies outside the source is transparent black.
template <class Sample, class Pixel>
void WriteWindow(const host::OwnedWorld& result, const OfxRectI& sourceBounds, const Image& output,
                 const OfxRectI& window) {
    const OfxRectI& b = output.bounds();
    const int32_t x1 = std::max(window.x1, b.x1), x2 = std::min(window.x2, b.x2);
    const int32_t y1 = std::max(window.y1, b.y1), y2 = std::min(window.y2, b.y2);
    if (x2 <= x1 || y2 <= y1) return;
    InBands(y2 - y1, [&](int32_t first, int32_t end) {
        WriteRows<Sample, Pixel>(result, sourceBounds, output, x1, x2, y1 + first, y1 + end);
    });
}
/// The layer (0) or the result (1) world of the frames this thread renders, kept from frame to
/// frame at its last size: a fresh pair costs more than the conversions (every page is touched
/// anew). Each render thread has its own, so render shares nothing mutable.
host::OwnedWorld& ThreadWorld(std::size_t which, int32_t width, int32_t height, bool deep) {
    thread_local std::array<host::OwnedWorld, 2> worlds;
    host::OwnedWorld& world = worlds[which];
    if (world.width() != width || world.height() != height || world.deep() != deep) {
        world = host::OwnedWorld();  // the old one goes before the new one is made
        world = host::OwnedWorld(width, height, deep);
    }
    return world;
}

OfxStatus Instance::Render(OfxPropertySetHandle in) {
    const double t = DoubleProp(in, kOfxPropTime, 0, 0.0);
    OfxRectI window{};
    gProps->propGetIntN(in, kOfxImageEffectPropRenderWindow, 4, &window.x1);
    const double scaleX = DoubleProp(in, kOfxImageEffectPropRenderScale, 0, 1.0);
    const double scaleY = DoubleProp(in, kOfxImageEffectPropRenderScale, 1, 1.0);

    const Image source(source_, t);
    const Image output(output_, t);
    if (!source.Usable() || !output.Usable() || source.depth() != output.depth()) {
        Post(effect_, kOfxMessageError,
             "cannot render: the host gave no RGBA source and output images of one depth");
        return kOfxStatFailed;
    }
    OfxPropertySetHandle sourceProps = nullptr;
    gEffects->clipGetPropertySet(source_, &sourceProps);

    TimeOrigin origin;
    host::FrameTiming timing = TimingAt(t, &origin);
    timing.downsampleX = RationalOf(scaleX);
    timing.downsampleY = RationalOf(scaleY);
    timing.pixelAspect = RationalOf(DoubleProp(sourceProps, kOfxImagePropPixelAspectRatio, 0, 1.0));
    const int32_t mode = Mode(t);

    const bool deep = source.depth() != Depth::Byte;
    host::OwnedWorld& layer = ThreadWorld(0, source.width(), source.height(), deep);
    switch (source.depth()) {
        case Depth::Byte: ReadLayer<uint8_t>(source, layer); break;
        case Depth::Short: ReadLayer<uint16_t>(source, layer); break;
        default: ReadLayer<float>(source, layer); break;
    }
    host::OwnedWorld& result = ThreadWorld(1, layer.width(), layer.height(), deep);
    const host::ParamValueSource values =
        module_->binding.Source([&](std::size_t slot, int32_t time, int32_t, int32_t) -> int32_t {
            if (slot == RowTransferMode) return mode;
            return host::ToFixed16(Value(slot, origin.FrameAt(time)));
        });
    PixelWorld target = result.world();
    const int32_t code = module_->session.host->Render(timing, module_->binding.definitions(), values,
                                                       layer.world(), &target, {});
    if (code != HostErrNone) {
        Post(effect_, kOfxMessageError,
             "the effect module failed to render frame " + std::to_string(t) + " (code " +
                 std::to_string(code) + ")");
        return code == HostErrOutOfMemory ? kOfxStatErrMemory : kOfxStatFailed;
    }
    switch (output.depth()) {
        case Depth::Byte: WriteWindow<uint8_t, Pixel8>(result, source.bounds(), output, window); break;
        case Depth::Short: WriteWindow<uint16_t, Pixel16>(result, source.bounds(), output, window); break;
        default: WriteWindow<float, Pixel16>(result, source.bounds(), output, window); break;
    }
    return kOfxStatOK;
}

// ---- describing ----

void DescribePlugin(OfxImageEffectHandle descriptor) {
    OfxPropertySetHandle props = nullptr;
    gEffects->getPropertySet(descriptor, &props);
    gProps->propSetString(props, kOfxPropLabel, 0, kEffectTitle);
    gProps->propSetString(props, kOfxImageEffectPluginPropGrouping, 0, kPluginGrouping);
    gProps->propSetString(props, kOfxPropPluginDescription, 0,
                          (std::string(kEffectSummary) + kPluginPixels).c_str());
    gProps->propSetString(props, kOfxImageEffectPropSupportedContexts, 0, kOfxImageEffectContextFilter);
    gProps->propSetString(props, kOfxImageEffectPropSupportedContexts, 1, kOfxImageEffectContextGeneral);
    gProps->propSetString(props, kOfxImageEffectPropSupportedPixelDepths, 0, kOfxBitDepthByte);
    gProps->propSetString(props, kOfxImageEffectPropSupportedPixelDepths, 1, kOfxBitDepthShort);
    gProps->propSetString(props, kOfxImageEffectPropSupportedPixelDepths, 2, kOfxBitDepthFloat);
    gProps->propSetInt(props, kOfxImageEffectPropSupportsMultipleClipDepths, 0, 0);
    gProps->propSetInt(props, kOfxImageEffectPropSupportsMultiResolution, 0, 1);
    gProps->propSetString(props, kOfxImageEffectPluginRenderThreadSafety, 0, kOfxImageEffectRenderFullySafe);
    // The module draws one frame on all cores itself.
    gProps->propSetInt(props, kOfxImageEffectPluginPropHostFrameThreading, 0, 0);
    gProps->propSetInt(props, kOfxImageEffectPropSupportsTiles, 0, 0);
    gProps->propSetInt(props, kOfxImageEffectPropTemporalClipAccess, 0, 0);
}

void DefineClip(OfxImageEffectHandle descriptor, const char* name) {
    OfxPropertySetHandle props = nullptr;
    gEffects->clipDefine(descriptor, name, &props);
    gProps->propSetString(props, kOfxImageEffectPropSupportedComponents, 0, kOfxImageComponentRGBA);
    gProps->propSetInt(props, kOfxImageEffectPropSupportsTiles, 0, 0);
    // A fielded render is a whole frame at its own time.
    if (std::strcmp(name, kSourceClip) == 0) {
        gProps->propSetString(props, kOfxImageClipPropFieldExtraction, 0, kOfxImageFieldBoth);
    }
}

OfxStatus DefineParam(OfxParamSetHandle set, const ParamRow& row) {
    const bool choice = row.kind == ParamKind::Choice;
    OfxPropertySetHandle props = nullptr;
    const OfxStatus status =
        gParams->paramDefine(set, choice ? kOfxParamTypeChoice : kOfxParamTypeDouble, row.ofxName, &props);
    if (status != kOfxStatOK) return status;
    gProps->propSetString(props, kOfxPropLabel, 0, row.name);
    gProps->propSetString(props, kOfxParamPropScriptName, 0, row.ofxName);
    gProps->propSetString(props, kOfxParamPropHint, 0, row.help);
    if (choice) {
        for (std::size_t i = 0; i < kTransferModeNames.size(); ++i) {
            gProps->propSetString(props, kOfxParamPropChoiceOption, static_cast<int>(i),
                                  kTransferModeNames[i].title);
        }
        gProps->propSetInt(props, kOfxParamPropDefault, 0, static_cast<int>(row.defaultValue) - 1);
        return kOfxStatOK;
    }
    gProps->propSetString(props, kOfxParamPropDoubleType, 0,
                          row.kind == ParamKind::Angle ? kOfxParamDoubleTypeAngle : kOfxParamDoubleTypePlain);
    gProps->propSetDouble(props, kOfxParamPropDefault, 0, row.defaultValue);
    // The editors' range: whole units, so a field never shows the Fixed16 word's fraction.
    gProps->propSetDouble(props, kOfxParamPropMin, 0, EditorMinimum(row));
    gProps->propSetDouble(props, kOfxParamPropMax, 0, EditorMaximum(row));
    gProps->propSetDouble(props, kOfxParamPropDisplayMin, 0, row.sliderMinimum);
    gProps->propSetDouble(props, kOfxParamPropDisplayMax, 0, row.sliderMaximum);
    gProps->propSetInt(props, kOfxParamPropDigits, 0, row.decimals);
    gProps->propSetInt(props, kOfxParamPropAnimates, 0, 1);
    return kOfxStatOK;
}

OfxStatus DescribeInContext(OfxImageEffectHandle descriptor) {
    DefineClip(descriptor, kSourceClip);
    DefineClip(descriptor, kOutputClip);
    OfxParamSetHandle set = nullptr;
    if (gEffects->getParamSet(descriptor, &set) != kOfxStatOK) return kOfxStatFailed;
    for (const ParamRow& row : kParamRows) {
        const OfxStatus status = DefineParam(set, row);
        if (status != kOfxStatOK) return status;
    }
    return kOfxStatOK;
}

// ---- instances ----

Instance* InstanceOf(OfxImageEffectHandle effect) {
    OfxPropertySetHandle props = nullptr;
    if (gEffects->getPropertySet(effect, &props) != kOfxStatOK) return nullptr;
    void* data = nullptr;
    gProps->propGetPointer(props, kOfxPropInstanceData, 0, &data);
    return static_cast<Instance*>(data);
}

OfxStatus CreateInstance(OfxImageEffectHandle effect) {
    std::string why;
    std::shared_ptr<const host::PluginEffect> module = SharedEffect(&why);
    if (!module) {
        Post(effect, kOfxMessageError, why);
        return kOfxStatFailed;
    }
    auto instance = std::make_unique<Instance>(effect, std::move(module));
    OfxPropertySetHandle props = nullptr;
    gEffects->getPropertySet(effect, &props);
    gProps->propSetPointer(props, kOfxPropInstanceData, 0, instance.release());
    return kOfxStatOK;
}

OfxStatus DestroyInstance(OfxImageEffectHandle effect) {
    delete InstanceOf(effect);
    OfxPropertySetHandle props = nullptr;
    if (gEffects->getPropertySet(effect, &props) == kOfxStatOK) {
        gProps->propSetPointer(props, kOfxPropInstanceData, 0, nullptr);
    }
    return kOfxStatOK;
}

OfxStatus Load() {
    if (gHost == nullptr) return kOfxStatErrMissingHostFeature;
    gProps = static_cast<const OfxPropertySuiteV1*>(gHost->fetchSuite(gHost->host, kOfxPropertySuite, 1));
    gEffects = static_cast<const OfxImageEffectSuiteV1*>(gHost->fetchSuite(gHost->host, kOfxImageEffectSuite, 1));
    gParams = static_cast<const OfxParameterSuiteV1*>(gHost->fetchSuite(gHost->host, kOfxParameterSuite, 1));
    gMessages = static_cast<const OfxMessageSuiteV1*>(gHost->fetchSuite(gHost->host, kOfxMessageSuite, 1));
    return gProps != nullptr && gEffects != nullptr && gParams != nullptr ? kOfxStatOK
                                                                           : kOfxStatErrMissingHostFeature;
}

OfxStatus Dispatch(const char* action, const void* handle, OfxPropertySetHandle in,
                   OfxPropertySetHandle out) {
    const std::string a = action != nullptr ? action : "";
    if (a == kOfxActionLoad) return Load();
    if (a == kOfxActionUnload) return kOfxStatOK;
    auto* effect = static_cast<OfxImageEffectHandle>(const_cast<void*>(handle));
    if (a == kOfxActionDescribe) {
        DescribePlugin(effect);
        return kOfxStatOK;
    }
    if (a == kOfxImageEffectActionDescribeInContext) return DescribeInContext(effect);
    if (a == kOfxActionCreateInstance) return CreateInstance(effect);
    if (a == kOfxActionDestroyInstance) return DestroyInstance(effect);
    Instance* instance = InstanceOf(effect);
    if (instance == nullptr) return kOfxStatReplyDefault;
    if (a == kOfxImageEffectActionRender) return instance->Render(in);
    if (a == kOfxImageEffectActionIsIdentity) return instance->IsIdentity(in, out);
    if (a == kOfxImageEffectActionGetRegionsOfInterest) return instance->RegionsOfInterest(in, out);
    if (a == kOfxImageEffectActionGetRegionOfDefinition) return instance->RegionOfDefinition(in, out);
    if (a == kOfxImageEffectActionGetClipPreferences) return instance->ClipPreferences(out);
    return kOfxStatReplyDefault;
}

// Nothing is thrown across the host's call.
OfxStatus MainEntry(const char* action, const void* handle, OfxPropertySetHandle in,
                    OfxPropertySetHandle out) {
    try {
        return Dispatch(action, handle, in, out);
    } catch (const std::bad_alloc&) {
        Post(handle, kOfxMessageError, "out of memory");
        return kOfxStatErrMemory;
    } catch (const std::exception& e) {
        Post(handle, kOfxMessageError, e.what());
        return kOfxStatFailed;
    }
}

void SetHost(OfxHost* host) { gHost = host; }

OfxPlugin gPlugin = {kOfxImageEffectPluginApi, kOfxImageEffectPluginApiVersion, kPluginIdentifier,
                     FENDROLITH_VERSION_MAJOR,  FENDROLITH_VERSION_MINOR,         SetHost,
                     MainEntry};

}  // namespace

FENDROLITH_OFX_EXPORT int OfxGetNumberOfPlugins(void) { return 1; }

FENDROLITH_OFX_EXPORT OfxPlugin* OfxGetPlugin(int nth) { return nth == 0 ? &gPlugin : nullptr; }
