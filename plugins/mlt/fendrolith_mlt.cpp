// The effect as a native MLT filter, `fendrolith`: one more host of the effect module, which it
// loads and drives on the host kit like the tool. Its properties are in the effect's own units
// and take MLT's keyframes; the module checks its parameters out at its two sample times, and
// the filter answers each check-out from MLT's animation at that time, so keyframed values
// streak within one frame. A frame renders as `fendrolith render --fps N/D --frame P` does, with
// the profile's rate N/D and the frame's position P within the filter.
//
// Frames render at once on whatever threads the consumer uses (real_time=-N); nothing serialises
// them but the short reads of the properties. The filter never cuts a frame into slices: the
// effect draws each pixel's streak anywhere in the frame.
extern "C" {
#include <framework/mlt.h>
}

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "host/effect_host.h"
#include "host/frame_rate.h"
#include "host/frame_timing.h"
#include "host/input_error.h"
#include "host/module_loader.h"
#include "host/world.h"
#include "params/effect_names.h"
#include "plugins/mlt/property_texts.h"

#ifndef FENDROLITH_BUILD_TREE_MODULE
#define FENDROLITH_BUILD_TREE_MODULE "Fendrolith.so"
#endif
#ifndef FENDROLITH_INSTALLED_MODULE
#define FENDROLITH_INSTALLED_MODULE "../../fendrolith/Fendrolith.so"
#endif

#define FENDROLITH_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using namespace fendrolith;
namespace fs = std::filesystem;

constexpr const char* kServiceName = "fendrolith";
constexpr const char* kMetadataFile = "filter_fendrolith.yml";

// ---- the filter's properties, one row each ----

enum NumericProperty : int { kScatter, kRightTwist, kLeftTwist, kShutterAngle, kShutterPhase, kNumericCount };

struct NumericRow {
    const char* property;
    double minimum;  // the shutter's own range; a module parameter's comes from the module
    double maximum;
};

constexpr std::array<NumericRow, kNumericCount> kNumericRows = {{
    {"scatter", -10000.0, 10000.0},
    {"right_twist", -32767.0, 32767.0},
    {"left_twist", -32767.0, 32767.0},
    {"shutter_angle", 0.0, 720.0},
    {"shutter_phase", -360.0, 360.0},
}};
constexpr const char* kModeProperty = "mode";

// ---- where the filter's files are ----

// The directory that holds this MLT module, links followed.
fs::path ModuleDirectory() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ModuleDirectory), &info) == 0 || info.dli_fname == nullptr) {
        return {};
    }
    std::error_code ec;
    const fs::path file = fs::weakly_canonical(fs::path(info.dli_fname), ec);
    return (ec ? fs::path(info.dli_fname) : file).parent_path();
}

bool InBuildTree() {
    std::error_code ec;
    return fs::is_regular_file(ModuleDirectory().parent_path() / "CMakeCache.txt", ec);
}

// ---- the loaded effect module, shared by every filter of the process ----

struct LoadedEffect {
    std::unique_ptr<host::EffectModule> module;
    std::unique_ptr<host::EffectHost> host;
    std::vector<ParamDefinition> definitions;
    int32_t scatter = 0, rightTwist = 0, leftTwist = 0, transferMode = 0;
    int32_t modeCount = 4;
};

std::mutex gEffectMutex;
std::weak_ptr<const LoadedEffect> gEffect;
bool gFailureTold = false;

std::shared_ptr<const LoadedEffect> LoadEffect(std::string* error) {
    const fs::path directory = ModuleDirectory();
    const fs::path path = InBuildTree() ? directory.parent_path() / FENDROLITH_BUILD_TREE_MODULE
                                        : (directory / FENDROLITH_INSTALLED_MODULE).lexically_normal();
    auto effect = std::make_shared<LoadedEffect>();
    effect->module = host::EffectModule::Load(path.string(), error);
    if (!effect->module) {
        *error = "cannot load the effect module " + path.string() + ": " + *error;
        return nullptr;
    }
    effect->host = std::make_unique<host::EffectHost>(*effect->module);
    HostOutData out{};
    int32_t count = 0;
    int32_t code = effect->host->GlobalSetup(&out);
    if (code == HostErrNone) code = effect->host->SetupParams(&effect->definitions, &count);
    if (code != HostErrNone) {
        *error = "the effect module " + path.string() + " failed to set up (code " + std::to_string(code) + ")";
        return nullptr;
    }
    for (size_t i = 0; i < effect->definitions.size(); ++i) {
        const std::string name = host::ParamName(effect->definitions[i]);
        const auto index = static_cast<int32_t>(i + 1);
        if (name == "Scatter") effect->scatter = index;
        if (name == "Right Twist") effect->rightTwist = index;
        if (name == "Left Twist") effect->leftTwist = index;
        if (name == "Transfer Mode") effect->transferMode = index;
    }
    return effect;
}

// The shared effect, loaded on first use; a module that does not load is told once per process.
std::shared_ptr<const LoadedEffect> SharedEffect(mlt_service service) {
    std::lock_guard<std::mutex> lock(gEffectMutex);
    std::shared_ptr<const LoadedEffect> effect = gEffect.lock();
    if (effect) return effect;
    std::string error;
    effect = LoadEffect(&error);
    if (!effect) {
        if (!gFailureTold) {
            mlt_log_error(service, "%s; frames pass through unchanged\n", host::OneLine(error).c_str());
            gFailureTold = true;
        }
        return nullptr;
    }
    gEffect = effect;
    return effect;
}

// ---- one filter ----

class Filter {
public:
    Filter(mlt_filter filter, std::shared_ptr<const LoadedEffect> effect)
        : filter_(filter), effect_(std::move(effect)), values_(mlt_properties_new()) {
        mlt_properties_set_data(values_, "_profile", mlt_service_profile(MLT_FILTER_SERVICE(filter)), 0,
                                nullptr, nullptr);
    }
    ~Filter() { mlt_properties_close(values_); }
    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;

    int GetImage(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height);

private:
    struct FrameValues {
        int32_t mode = 1;
        double shutterAngle = 0.0;
        double shutterPhase = 0.0;
    };

    void Warn(const std::string& message) const {
        mlt_log_warning(MLT_FILTER_SERVICE(filter_), "%s\n", host::OneLine(message).c_str());
    }
    double Range(int row, bool high) const;
    void TakeTexts();
    double ValueAt(int row, int64_t position, int length);
    double ValueBetween(int row, const mlt::SplitPosition& at, int length);
    int32_t ParamWord(int32_t index, int64_t offset, int64_t position, int length);

    mlt_filter filter_;
    std::shared_ptr<const LoadedEffect> effect_;
    // Guards what follows: the last good texts, and MLT's parsed animations of them, which MLT
    // refreshes when they are read.
    std::mutex mutex_;
    mlt_properties values_;
    std::array<std::optional<std::string>, kNumericCount> seen_;
    std::array<bool, kNumericCount> heldTold_{};
    std::optional<std::string> seenMode_;
    int32_t mode_ = 1;
    int64_t step_ = 100;
};

double Filter::Range(int row, bool high) const {
    // Scatter's range is the module's own.
    if (row == kScatter && effect_->scatter > 0) {
        const ParamDefinition& d = effect_->definitions[static_cast<size_t>(effect_->scatter - 1)];
        if (d.type == ParamTypeFixedSlider) {
            return static_cast<double>(high ? d.u.slider.validMax : d.u.slider.validMin) / 65536.0;
        }
    }
    return high ? kNumericRows[static_cast<size_t>(row)].maximum : kNumericRows[static_cast<size_t>(row)].minimum;
}

// Takes the properties' texts that changed since the last frame: a text that reads replaces
// the last good one; one that does not is told once and the last good one stays.
void Filter::TakeTexts() {
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter_);
    for (size_t row = 0; row < kNumericCount; ++row) {
        const char* const name = kNumericRows[row].property;
        const char* const raw = mlt_properties_get(properties, name);
        std::optional<std::string> text;
        if (raw != nullptr) text = raw;
        if (text == seen_[row]) continue;
        seen_[row] = text;
        heldTold_[row] = false;
        if (!text) {
            // Unset, or set to something that has no text (data of another type).
            if (mlt_properties_exists(properties, name)) {
                Warn(std::string(name) + ": the property holds no text; keeping the value before it");
                continue;
            }
            mlt_properties_clear(values_, name);
            continue;
        }
        const std::string problem = mlt::CheckNumericText(*text);
        if (!problem.empty()) {
            Warn(std::string(name) + ": " + problem + "; keeping the value before it");
            continue;
        }
        mlt_properties_set(values_, name, text->c_str());
    }
    const char* const raw = mlt_properties_get(properties, kModeProperty);
    std::optional<std::string> text;
    if (raw != nullptr) text = raw;
    if (text != seenMode_) {
        seenMode_ = text;
        if (!text) {
            mode_ = 1;
        } else {
            const int32_t mode = TransferModeFromText(*text);
            if (mode == 0 || mode > effect_->modeCount) {
                Warn(std::string(kModeProperty) + ": unknown transfer mode " + host::Quoted(*text) +
                     " (use composite, screen, add, alpha-add or 1-4); keeping the mode before it");
            } else {
                mode_ = mode;
            }
        }
    }
}

// The value at a whole position, held at the ends of its range (told once per text).
double Filter::ValueAt(int row, int64_t position, int length) {
    const char* const name = kNumericRows[static_cast<size_t>(row)].property;
    if (mlt_properties_get(values_, name) == nullptr) return 0.0;
    const auto at = static_cast<int>(std::clamp<int64_t>(position, std::numeric_limits<int>::min(),
                                                          std::numeric_limits<int>::max()));
    const double value = mlt_properties_anim_get_double(values_, name, at, length);
    const double low = Range(row, false);
    const double high = Range(row, true);
    if (value >= low && value <= high) return value;
    const double held = std::isnan(value) ? 0.0 : std::clamp(value, low, high);
    if (!heldTold_[static_cast<size_t>(row)]) {
        heldTold_[static_cast<size_t>(row)] = true;
        char text[200];
        std::snprintf(text, sizeof text, "%s: value %g is outside the range %g to %g; held at %g", name, value,
                      low, high, held);
        Warn(text);
    }
    return held;
}

// Between two whole positions, linear in the values at them (exact for linear keyframes).
double Filter::ValueBetween(int row, const mlt::SplitPosition& at, int length) {
    const double before = ValueAt(row, at.whole, length);
    if (at.fraction == 0.0) return before;
    const double after = ValueAt(row, at.whole + 1, length);
    return before + (after - before) * at.fraction;
}

int32_t Filter::ParamWord(int32_t index, int64_t offset, int64_t position, int length) {
    int row = -1;
    if (index == effect_->scatter) row = kScatter;
    if (index == effect_->rightTwist) row = kRightTwist;
    if (index == effect_->leftTwist) row = kLeftTwist;
    std::lock_guard<std::mutex> lock(mutex_);
    if (index == effect_->transferMode) return mode_;
    if (row >= 0) return host::ToFixed16(ValueBetween(row, mlt::SplitTime(position, offset, step_), length));
    if (index >= 1 && static_cast<size_t>(index) <= effect_->definitions.size()) {
        return host::FirstValueWord(effect_->definitions[static_cast<size_t>(index - 1)]);
    }
    return 0;
}

// RGBA bytes to the module's alpha, red, green, blue, in place, and back.
void ToAlphaFirst(uint8_t* pixels, size_t count) {
    for (size_t i = 0; i < count; ++i, pixels += 4) {
        const uint8_t alpha = pixels[3];
        pixels[3] = pixels[2];
        pixels[2] = pixels[1];
        pixels[1] = pixels[0];
        pixels[0] = alpha;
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
    const int error = mlt_frame_get_image(frame, image, format, width, height, 1);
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
    {
        mlt_service_lock(MLT_FILTER_SERVICE(filter_));
        std::lock_guard<std::mutex> lock(mutex_);
        step_ = timing.timeStep;
        TakeTexts();
        mlt_service_unlock(MLT_FILTER_SERVICE(filter_));
        timing.shutterAngle = host::ShutterFraction(ValueAt(kShutterAngle, position, length));
        timing.shutterPhase = host::ShutterFraction(ValueAt(kShutterPhase, position, length));
    }
    // The frame's time as the tool forms it, position x time step, where that fits the record
    // with the shutter and a step added; further out the module sees the same offsets from 0
    // (it only adds to the current time), and the check-outs add the position back.
    const int64_t step = timing.timeStep;
    const int64_t reach = step + std::abs((step * timing.shutterPhase) >> 16) + std::abs((step * timing.shutterAngle) >> 16);
    const int64_t limit = std::numeric_limits<int32_t>::max() - reach;
    const int64_t current = position * step;
    const int64_t origin = std::abs(current) <= limit ? current : 0;
    timing.currentTime = static_cast<int32_t>(origin);

    const size_t count = static_cast<size_t>(*width) * static_cast<size_t>(*height);
    const int size = static_cast<int>(count * 4);
    auto* output = static_cast<uint8_t*>(mlt_pool_alloc(size));
    if (output == nullptr) {
        Warn("out of memory for a frame; the frame passes through unchanged");
        return 0;
    }
    ToAlphaFirst(*image, count);
    PixelWorld input{0, *image, *width * 4, *width, *height};
    PixelWorld target{0, output, *width * 4, *width, *height};
    const host::ParamValueSource values = [&](int32_t index, int32_t time, int32_t, int32_t) {
        return ParamWord(index, int64_t{time} - origin, position, length);
    };
    std::string failure;
    try {
        const int32_t code = effect_->host->Render(timing, effect_->definitions, values, input, &target, {});
        if (code != HostErrNone) failure = "code " + std::to_string(code);
    } catch (const std::bad_alloc&) {
        failure = "out of memory";
    }
    if (!failure.empty()) {
        Warn("the effect module failed to render a frame (" + failure + "); the frame passes through unchanged");
        ToAlphaLast(*image, count);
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
        mlt_log_error(MLT_FILTER_SERVICE(filter), "cannot render a frame: %s\n", host::OneLine(e.what()).c_str());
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

// The service description: beside this module in a build tree, else in MLT's data folder.
mlt_properties Metadata(mlt_service_type, const char*, void*) {
    std::string path;
    if (InBuildTree()) {
        path = (ModuleDirectory() / kServiceName / kMetadataFile).string();
    } else {
        const char* const data = mlt_environment("MLT_DATA");
        path = std::string(data != nullptr ? data : "") + "/" + kServiceName + "/" + kMetadataFile;
    }
    return mlt_properties_parse_yaml(path.c_str());
}

}  // namespace

FENDROLITH_EXPORT void mlt_register(mlt_repository repository) {
    MLT_REGISTER(mlt_service_filter_type, kServiceName, FilterInit);
    MLT_REGISTER_METADATA(mlt_service_filter_type, kServiceName, Metadata, nullptr);
}
