// The effect as a native MLT filter, `fendrolith`: one more host of the effect module, which it
// opens as a module session and drives through the parameter binding, like the tool. Its
// properties are in the effect's own units and take MLT's keyframes; the module checks its
// parameters out at its two sample times, and the filter answers each check-out from MLT's
// animation at that time, so keyframed values streak within one frame. A frame renders as
// `fendrolith render --fps N/D --frame P` does, with the profile's rate N/D and the frame's
// position P within the filter.
//
// Frames render at once on whatever threads the consumer uses (real_time=-N): each frame takes
// a copy of the filter's texts under a short lock and renders from its own copy. The filter
// never cuts a frame into slices: the effect draws each pixel's streak anywhere in the frame.
//
// Where the module is found, from the directory D that holds this filter (links followed):
// the module built into D's parent when that is a build tree, else the installed one, by the
// relative path from MLT's module folder to ours; the service description likewise.
extern "C" {
#include <framework/mlt.h>
}

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "api/effect_names.h"
#include "api/effect_params.h"
#include "api/world.h"
#include "host/frame_rate.h"
#include "host/input_error.h"
#include "host/owned_world.h"
#include "host/param_binding.h"
#include "host/param_rows.h"
#include "host/plugin_effect.h"
#include "plugins/mlt/frame_geometry.h"
#include "plugins/mlt/property_texts.h"

#ifndef FENDROLITH_BUILD_TREE_MODULE
#define FENDROLITH_BUILD_TREE_MODULE "Fendrolith.so"
#endif
#ifndef FENDROLITH_INSTALLED_MODULE
#define FENDROLITH_INSTALLED_MODULE "../fendrolith/Fendrolith.so"
#endif
#ifndef FENDROLITH_INSTALLED_METADATA
#define FENDROLITH_INSTALLED_METADATA "../../share/mlt-7/fendrolith/filter_fendrolith.yml"
#endif

#define FENDROLITH_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using namespace fendrolith;
namespace fs = std::filesystem;

constexpr const char* kServiceName = "fendrolith";

// ---- the filter's properties, one row each ----

// The numeric properties: the parameter table's rows but the mode, in its order. A row's
// properties and ranges are the table's; what sets the module takes the module's own range.
constexpr size_t kNumericCount = RowCount - 1;

consteval std::array<const ParamRow*, kNumericCount> NumericRows() {
    std::array<const ParamRow*, kNumericCount> rows{};
    size_t next = 0;
    for (const ParamRow& row : kParamRows) {
        if (row.kind != ParamKind::Choice) rows[next++] = &row;
    }
    return rows;
}
constexpr std::array<const ParamRow*, kNumericCount> kNumericRows = NumericRows();

// The place of a numeric row.
consteval size_t NumericPlace(const ParamRow& row) {
    for (size_t place = 0; place < kNumericCount; ++place) {
        if (kNumericRows[place] == &row) return place;
    }
    throw "not a numeric row";
}
constexpr size_t kShutterAngle = NumericPlace(kShutterAngleRow);
constexpr size_t kShutterPhase = NumericPlace(kShutterPhaseRow);

// The place of the numeric row that sets each binding slot; the mode's is kNumericCount.
consteval std::array<size_t, kModuleRowCount> NumericPlaceOfSlots() {
    std::array<size_t, kModuleRowCount> places{};
    for (size_t slot = 0; slot < kModuleRowCount; ++slot) {
        places[slot] = kModuleRows[slot]->kind == ParamKind::Choice ? kNumericCount : NumericPlace(*kModuleRows[slot]);
    }
    return places;
}
constexpr std::array<size_t, kModuleRowCount> kNumericPlaceOfSlot = NumericPlaceOfSlots();
constexpr size_t kModeSlot = host::BindingSlot(kTransferModeRow);
constexpr const char* kModeProperty = kTransferModeRow.mltProperty;
constexpr int32_t kTableMode = static_cast<int32_t>(kTransferModeRow.defaultValue);

// ---- the loaded effect module, shared by every filter of the process ----

// The directory that holds this filter, links followed.
fs::path FilterDirectory() { return host::DirectoryOfCode(reinterpret_cast<const void*>(&FilterDirectory)); }

bool InBuildTree() {
    std::error_code ec;
    return fs::is_regular_file(FilterDirectory().parent_path() / "CMakeCache.txt", ec);
}

// Loaded by the first filter; stays while any filter holds it. A module that does not open is
// told once per process, and its filters pass frames through.
std::shared_ptr<const host::PluginEffect> SharedEffect(mlt_service service) {
    static std::atomic<bool> failureTold{false};
    host::PluginEffectFailure failure;
    std::shared_ptr<const host::PluginEffect> effect = host::SharedPluginEffect(
        reinterpret_cast<const void*>(&SharedEffect), FENDROLITH_BUILD_TREE_MODULE, FENDROLITH_INSTALLED_MODULE,
        &failure);
    if (!effect && !failureTold.exchange(true)) {
        mlt_log_error(service, "%s; frames pass through unchanged\n", host::OneLine(failure.message).c_str());
    }
    return effect;
}

// ---- what one frame renders from ----

// The texts a frame reads, parsed into MLT animations of the frame's own: nothing here is
// shared with another frame.
class FrameValues {
public:
    FrameValues(mlt_profile profile, const std::array<std::optional<std::string>, kNumericCount>& texts,
                const std::array<double, kNumericCount>& defaults, int length)
        : properties_(mlt_properties_new()), defaults_(defaults), length_(length) {
        if (properties_ == nullptr) throw std::bad_alloc();
        // Keyframe positions written as times are counted in the profile's frames.
        mlt_properties_set_data(properties_, "_profile", profile, 0, nullptr, nullptr);
        for (size_t row = 0; row < kNumericCount; ++row) {
            if (texts[row]) mlt_properties_set(properties_, kNumericRows[row]->mltProperty, texts[row]->c_str());
        }
    }
    ~FrameValues() { mlt_properties_close(properties_); }
    FrameValues(const FrameValues&) = delete;
    FrameValues& operator=(const FrameValues&) = delete;

    /// The value at a whole position; the default where the property is not set.
    double At(size_t row, int64_t position) const {
        const char* const name = kNumericRows[row]->mltProperty;
        if (mlt_properties_get(properties_, name) == nullptr) return defaults_[row];
        const auto at = static_cast<int>(
            std::clamp<int64_t>(position, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
        return mlt_properties_anim_get_double(properties_, name, at, length_);
    }

private:
    mlt_properties properties_;
    std::array<double, kNumericCount> defaults_;
    int length_;
};

// ---- one filter ----

class Filter {
public:
    Filter(mlt_filter filter, std::shared_ptr<const host::PluginEffect> effect) : filter_(filter), effect_(std::move(effect)) {
        if (!effect_) return;
        for (size_t row = 0; row < kNumericCount; ++row) {
            const ParamRow& table = *kNumericRows[row];
            if (table.moduleIndex != 0) {
                const host::BoundParam& param = effect_->binding[host::BindingSlot(table)];
                minimum_[row] = param.minimum;
                maximum_[row] = param.maximum;
                defaults_[row] = param.defaultValue;
            } else {
                minimum_[row] = table.minimum;
                maximum_[row] = table.maximum;
                defaults_[row] = table.defaultValue;
            }
        }
        const host::BoundParam& mode = effect_->binding[kModeSlot];
        modeCount_ = mode.type == ParamTypePopup ? mode.choices : static_cast<int32_t>(kTransferModeNames.size());
        mode_ = mode.type == ParamTypePopup ? static_cast<int32_t>(mode.defaultValue) : kTableMode;
    }
    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;

    int GetImage(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height);

private:
    struct Settings {
        std::array<std::optional<std::string>, kNumericCount> texts;
        int32_t mode = kTableMode;
    };
    // What a property held when last read: nothing, something without a text (data of another
    // kind), or a text.
    struct Seen {
        bool exists = false;
        std::optional<std::string> text;
        bool operator==(const Seen&) const = default;
    };
    static Seen SeenNow(mlt_properties properties, const char* name) {
        const char* const raw = mlt_properties_get(properties, name);
        Seen seen{mlt_properties_exists(properties, name) != 0, std::nullopt};
        if (raw != nullptr) seen.text = raw;
        return seen;
    }

    void Warn(const std::string& message) const {
        mlt_log_warning(MLT_FILTER_SERVICE(filter_), "%s\n", host::OneLine(message).c_str());
    }
    Settings TakeSettings();
    void TakeNumeric(size_t row, mlt_properties properties);
    void TakeMode(mlt_properties properties);
    double Held(size_t row, double value) const;
    double Between(const FrameValues& values, size_t row, const mlt::SplitPosition& at) const;

    mlt_filter filter_;
    std::shared_ptr<const host::PluginEffect> effect_;
    std::array<double, kNumericCount> minimum_{}, maximum_{}, defaults_{};
    int32_t modeCount_ = static_cast<int32_t>(kTransferModeNames.size());

    // What the properties said last and what that meant; only TakeSettings touches them.
    std::mutex mutex_;
    std::array<Seen, kNumericCount> seen_;
    std::array<std::optional<std::string>, kNumericCount> good_;
    Seen seenMode_;
    int32_t mode_ = kTableMode;
    // Whether a value held at its range's end was told, since the text last changed.
    mutable std::array<std::atomic<bool>, kNumericCount> heldTold_{};
};

// A text that reads replaces the last good one; one that does not is told once and the last
// good one stays. Unset gives the default.
void Filter::TakeNumeric(size_t row, mlt_properties properties) {
    const char* const name = kNumericRows[row]->mltProperty;
    const Seen seen = SeenNow(properties, name);
    if (seen == seen_[row]) return;
    seen_[row] = seen;
    heldTold_[row] = false;
    if (!seen.text) {
        if (seen.exists) {
            Warn(std::string(name) + ": the property holds no number; keeping the value before it");
            return;
        }
        good_[row].reset();
        return;
    }
    const std::optional<std::string>& text = seen.text;
    const std::string problem = mlt::CheckNumericText(*text);
    if (!problem.empty()) {
        Warn(std::string(name) + ": " + problem + "; keeping the value before it");
        return;
    }
    good_[row] = text;
}

void Filter::TakeMode(mlt_properties properties) {
    const Seen seen = SeenNow(properties, kModeProperty);
    if (seen == seenMode_) return;
    seenMode_ = seen;
    const std::optional<std::string>& text = seen.text;
    if (!text) {
        if (seen.exists) {
            Warn(std::string(kModeProperty) + ": the property holds no text; keeping the mode before it");
            return;
        }
        const host::BoundParam& mode = effect_->binding[kModeSlot];
        mode_ = mode.type == ParamTypePopup ? static_cast<int32_t>(mode.defaultValue) : kTableMode;
        return;
    }
    const int32_t mode = TransferModeFromText(*text);
    if (mode == 0 || mode > modeCount_) {
        Warn(std::string(kModeProperty) + ": unknown transfer mode " + host::Quoted(*text) +
             " (use " + host::TransferModeUsage() + "); keeping the mode before it");
        return;
    }
    mode_ = mode;
}

Filter::Settings Filter::TakeSettings() {
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter_);
    // The service lock keeps an editor from changing a text while it is read.
    mlt_service_lock(MLT_FILTER_SERVICE(filter_));
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t row = 0; row < kNumericCount; ++row) TakeNumeric(row, properties);
    TakeMode(properties);
    mlt_service_unlock(MLT_FILTER_SERVICE(filter_));
    return Settings{good_, mode_};
}

// A value held at the ends of its row's range (NaN at the default), told once per text.
double Filter::Held(size_t row, double value) const {
    if (value >= minimum_[row] && value <= maximum_[row]) return value;
    const double held = std::isnan(value) ? defaults_[row] : std::clamp(value, minimum_[row], maximum_[row]);
    if (!heldTold_[row].exchange(true)) {
        Warn((std::string(kNumericRows[row]->mltProperty) + ": value " + host::ExactNumber(value) +
              " is outside the range " + host::ExactNumber(minimum_[row]) + " to " +
              host::ExactNumber(maximum_[row]) + "; held at " + host::ExactNumber(held)));
    }
    return held;
}

// Between two whole positions, linear in the values at them (exact for linear keyframes).
double Filter::Between(const FrameValues& values, size_t row, const mlt::SplitPosition& at) const {
    const double before = Held(row, values.At(row, at.whole));
    if (at.fraction == 0.0) return before;
    const double after = Held(row, values.At(row, at.whole + 1));
    return before + (after - before) * at.fraction;
}

// RGBA bytes to the module's alpha, red, green, blue, and back.
void ToAlphaFirst(const uint8_t* from, host::OwnedWorld& to) {
    for (int32_t y = 0; y < to.height(); ++y) {
        Pixel8* row = to.Row<Pixel8>(y);
        for (int32_t x = 0; x < to.width(); ++x, from += 4) row[x] = Pixel8{from[3], from[0], from[1], from[2]};
    }
}
void ToAlphaLast(uint8_t* pixels, size_t count) {
    for (size_t i = 0; i < count; ++i, pixels += 4) {
        const uint8_t alpha = pixels[0];
        pixels[0] = pixels[1];
        pixels[1] = pixels[2];
        pixels[2] = pixels[3];
        pixels[3] = alpha;
    }
}

int Filter::GetImage(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height) {
    *format = mlt_image_rgba;
    const int error = mlt_frame_get_image(frame, image, format, width, height, 0);
    if (error != 0 || *image == nullptr || *format != mlt_image_rgba || !effect_) return error;
    if (*width <= 0 || *height <= 0 || *width > 1 << 16 || *height > 1 << 16) return 0;

    const int64_t position = mlt_filter_get_position(filter_, frame);
    const int length = mlt_filter_get_length2(filter_, frame);
    mlt_profile profile = mlt_service_profile(MLT_FILTER_SERVICE(filter_));
    host::FrameTiming timing;
    try {
        const host::FrameRate rate = host::ParseFrameRate(
            std::to_string(profile ? profile->frame_rate_num : 0) + "/" +
                std::to_string(profile ? profile->frame_rate_den : 0),
            "the profile's frame rate");
        timing.timeScale = rate.timeScale;
        timing.timeStep = rate.timeStep;
    } catch (const host::InputError& e) {
        Warn(std::string(e.what()) + "; the frame passes through unchanged");
        return 0;
    }
    // Anamorphic pixels and a preview's smaller frame, as --pixel-aspect and --downsample give them.
    if (profile != nullptr) {
        const mlt::FrameGeometry geometry = mlt::GeometryOf(
            mlt::ProfileShape{profile->width, profile->height, profile->sample_aspect_num, profile->sample_aspect_den},
            mlt_frame_get_aspect_ratio(frame), *width, *height);
        timing.pixelAspect = geometry.pixelAspect;
        timing.downsampleX = geometry.downsampleX;
        timing.downsampleY = geometry.downsampleY;
    }
    const Settings settings = TakeSettings();
    const FrameValues values(profile, settings.texts, defaults_, length);
    timing.shutterAngle = host::ShutterFraction(Held(kShutterAngle, values.At(kShutterAngle, position)));
    timing.shutterPhase = host::ShutterFraction(Held(kShutterPhase, values.At(kShutterPhase, position)));

    // The frame's time as the tool forms it, position x time step, where that fits the record
    // with the shutter and a step added; further out the module sees the same offsets from 0
    // (it only adds to the current time), and the check-outs add the position back.
    const int64_t step = timing.timeStep;
    const int64_t reach =
        step + std::abs((step * timing.shutterPhase) >> 16) + std::abs((step * timing.shutterAngle) >> 16);
    const int64_t limit = std::numeric_limits<int32_t>::max() - reach;
    const int64_t current = position * step;
    const int64_t origin = std::abs(current) <= limit ? current : 0;
    timing.currentTime = static_cast<int32_t>(origin);

    const size_t count = static_cast<size_t>(*width) * static_cast<size_t>(*height);
    host::OwnedWorld input(*width, *height, false);
    ToAlphaFirst(*image, input);
    const int size = static_cast<int>(count * 4);
    auto* output = static_cast<uint8_t*>(mlt_pool_alloc(size));
    if (output == nullptr) {
        Warn("out of memory for a frame; the frame passes through unchanged");
        return 0;
    }
    PixelWorld target{0, output, *width * 4, *width, *height};
    const host::ParamValueSource source =
        effect_->binding.Source([&](size_t slot, int32_t time, int32_t, int32_t) -> int32_t {
            if (slot == kModeSlot) return settings.mode;
            return host::ToFixed16(
                Between(values, kNumericPlaceOfSlot[slot], mlt::SplitTime(position, int64_t{time} - origin, step)));
        });
    std::string failure;
    try {
        const int32_t code =
            effect_->session.host->Render(timing, effect_->binding.definitions(), source, input.world(), &target, {});
        if (code != HostErrNone) failure = "code " + std::to_string(code);
    } catch (const std::bad_alloc&) {
        failure = "out of memory";
    }
    if (!failure.empty()) {
        Warn("the effect module failed to render a frame (" + failure + "); the frame passes through unchanged");
        mlt_pool_release(output);
        return 0;
    }
    ToAlphaLast(output, count);
    mlt_frame_set_image(frame, output, size, mlt_pool_release);
    *image = output;
    return 0;
}

// ---- MLT's entry points; nothing is thrown across them ----

int FilterGetImage(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height, int) {
    auto* filter = static_cast<mlt_filter>(mlt_frame_pop_service(frame));
    auto* self = static_cast<Filter*>(filter->child);
    try {
        return self->GetImage(frame, image, format, width, height);
    } catch (const std::exception& e) {
        mlt_log_error(MLT_FILTER_SERVICE(filter), "cannot render a frame: %s; it passes through unchanged\n",
                      host::OneLine(e.what()).c_str());
        return 0;
    }
}

mlt_frame FilterProcess(mlt_filter filter, mlt_frame frame) {
    mlt_frame_push_service(frame, filter);
    mlt_frame_push_get_image(frame, FilterGetImage);
    return frame;
}

void FilterClose(mlt_filter filter) {
    delete static_cast<Filter*>(filter->child);
    filter->child = nullptr;
    filter->parent.close = nullptr;
    mlt_service_close(&filter->parent);
}

mlt_filter FilterInit(mlt_profile, mlt_service_type, const char*, char*) {
    mlt_filter filter = mlt_filter_new();
    if (filter == nullptr) return nullptr;
    try {
        filter->child = new Filter(filter, SharedEffect(MLT_FILTER_SERVICE(filter)));
    } catch (const std::exception& e) {
        mlt_log_error(nullptr, "[filter %s] cannot make a filter: %s\n", kServiceName, host::OneLine(e.what()).c_str());
        mlt_filter_close(filter);
        return nullptr;
    }
    filter->process = FilterProcess;
    filter->close = FilterClose;
    return filter;
}

// The service description: beside this module in a build tree, else in MLT's data folder of
// the same installed tree.
mlt_properties Metadata(mlt_service_type, const char*, void*) {
    const fs::path directory = FilterDirectory();
    const fs::path path = InBuildTree() ? directory / kServiceName / "filter_fendrolith.yml"
                                        : (directory / FENDROLITH_INSTALLED_METADATA).lexically_normal();
    return mlt_properties_parse_yaml(path.string().c_str());
}

}  // namespace

FENDROLITH_EXPORT void mlt_register(mlt_repository repository) {
    MLT_REGISTER(mlt_service_filter_type, kServiceName, FilterInit);
    MLT_REGISTER_METADATA(mlt_service_filter_type, kServiceName, Metadata, nullptr);
}
