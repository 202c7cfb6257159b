// The effect as a frei0r filter: another host of the effect module, which it loads and drives
// through MainEntry on the host kit, with the same records and services as the tool. Each frame
// arrives as 8-bit RGBA with straight alpha; it becomes the module's alpha-first world, renders
// with the frame's time as `fendrolith render --fps N/D --frame F` forms it, and goes back.
//
// Where the module is found, from the directory D that holds this filter (links followed):
// the module built beside it when D's parent is a build tree (it holds CMakeCache.txt), else
// the installed one, D/<relative path from the filter directory to the module directory>.
// Rows lie as the host that calls the filter lays them out (host_rows.h); where that cannot be
// known, the filter says so once and passes the frames through.
// The header declares the entry points without C linkage; hosts look them up by plain name.
extern "C" {
#include <frei0r.h>
}

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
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
#include "host/keyframes.h"
#include "host/owned_world.h"
#include "host/param_binding.h"
#include "host/param_rows.h"
#include "host/plugin_effect.h"
#include "host_rows.h"

#ifndef FENDROLITH_BUILD_TREE_MODULE
#define FENDROLITH_BUILD_TREE_MODULE "Fendrolith.so"
#endif
#ifndef FENDROLITH_INSTALLED_MODULE
#define FENDROLITH_INSTALLED_MODULE "../fendrolith/Fendrolith.so"
#endif
// The filter's own version: the build's, so that the filter compiles nothing of the module in.
#ifndef FENDROLITH_VERSION_MAJOR
#define FENDROLITH_VERSION_MAJOR 0
#endif
#ifndef FENDROLITH_VERSION_MINOR
#define FENDROLITH_VERSION_MINOR 0
#endif

#define FENDROLITH_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using namespace fendrolith;

// ---- the filter's parameters ----

// The parameter table's rows in its order (a number as a double, the mode as a string), then
// the filter's own texts, then a keyframe string for each row that has one. Hosts address
// frei0r parameters by their place, so this order stays.
enum class Role { Value, Mode, FrameRate, TimeUnit, Keys };

constexpr size_t kNoSlot = static_cast<size_t>(-1);

struct FilterParam {
    Role role;
    const ParamRow* row;  // null for the filter's own texts
    size_t slot;          // the module parameter it sets, in the binding's slots; kNoSlot: none
    const char* name;
    const char* explanation;  // the filter's own texts'; the rows' are made from the table
    const char* text;         // the filter's own texts' default
};

constexpr size_t SlotOf(const ParamRow& row) { return row.moduleIndex != 0 ? host::BindingSlot(row) : kNoSlot; }

consteval size_t KeysCount() {
    size_t count = 0;
    for (const ParamRow& row : kParamRows) count += row.frei0rKeys != nullptr ? 1 : 0;
    return count;
}
constexpr int kFilterParamCount = static_cast<int>(RowCount + 2 + KeysCount());

consteval std::array<FilterParam, kFilterParamCount> FilterParams() {
    std::array<FilterParam, kFilterParamCount> params{};
    size_t i = 0;
    for (const ParamRow& row : kParamRows) {
        params[i++] = {row.kind == ParamKind::Choice ? Role::Mode : Role::Value, &row, SlotOf(row),
                       row.name, nullptr, nullptr};
    }
    params[i++] = {Role::FrameRate, nullptr, kNoSlot, "Frame Rate",
                   "N or N/D frames per second (keys count these frames)", "25"};
    params[i++] = {Role::TimeUnit, nullptr, kNoSlot, "Time Unit",
                   "s or ms: the unit of the host's time (ffmpeg passes ms)", "s"};
    for (const ParamRow& row : kParamRows) {
        if (row.frei0rKeys != nullptr) params[i++] = {Role::Keys, &row, SlotOf(row), row.frei0rKeys, nullptr, ""};
    }
    return params;
}
constexpr std::array<FilterParam, kFilterParamCount> kFilterParams = FilterParams();

// Every value and keyframe string sets a module parameter or a shutter of the filter's own.
consteval bool KeysSetModuleParameters() {
    for (const FilterParam& param : kFilterParams) {
        if (param.role == Role::Keys && param.slot == kNoSlot) return false;
        if (param.role == Role::Mode && param.slot != host::BindingSlot(kTransferModeRow)) return false;
    }
    return true;
}
static_assert(KeysSetModuleParameters());

int TypeOf(const FilterParam& param) { return param.role == Role::Value ? F0R_PARAM_DOUBLE : F0R_PARAM_STRING; }

host::LinearMap MapOf(const ParamRow& row) { return {row.frei0r.scale, row.frei0r.offset}; }

std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// What f0r_get_param_info explains: a row's help, and how the host's 0 to 1 reaches its units.
std::string ExplanationOf(const FilterParam& param) {
    if (param.row == nullptr) return param.explanation;
    const ParamRow& row = *param.row;
    const std::string unit = *row.unit != '\0' ? std::string(" in ") + row.unit : "";
    switch (param.role) {
        case Role::Value: {
            const host::LinearMap map = MapOf(row);
            const std::string value = map.offset != 0.0 ? "(value - " + Number(map.offset) + ")" : "value";
            const auto reach = [&](double low, double high) {
                return Number(map.FromUnits(low)) + " to " + Number(map.FromUnits(high)) + " reach " + Number(low) +
                       " to " + Number(high);
            };
            std::string text = std::string(row.help) + " " + row.name + unit + " = " + Number(map.scale) + " x " +
                               value + " (" + reach(row.sliderMinimum, row.sliderMaximum);
            if (row.maximum == kFixed16Highest) {
                text += "; values beyond reach any angle";
            } else if (row.minimum != row.sliderMinimum || row.maximum != row.sliderMaximum) {
                text += "; " + reach(row.minimum, row.maximum);
            }
            return text + ")";
        }
        case Role::Mode:
            return std::string(row.help) + " One of " + host::TransferModeUsage();
        case Role::Keys:
            return std::string("keyframes F@V;F@V;... of ") + row.name + unit + "; empty: the " + row.name + " value";
        default:
            return {};
    }
}

const std::array<std::string, kFilterParamCount>& Explanations() {
    static const std::array<std::string, kFilterParamCount> texts = [] {
        std::array<std::string, kFilterParamCount> made;
        for (int i = 0; i < kFilterParamCount; ++i) made[i] = ExplanationOf(kFilterParams[i]);
        return made;
    }();
    return texts;
}

void Warn(const std::string& message) {
    std::fprintf(stderr, "fendrolith (frei0r): %s\n", host::OneLine(message).c_str());
}

// ---- the loaded module, shared by every instance of the process ----

// ffmpeg stops when an instance cannot be made, so there a module that does not load fails the
// run; hosts that cannot stop (MLT's consumer, a GStreamer pipeline) get the frames unchanged.
std::shared_ptr<const host::PluginEffect> LoadEffect(bool hostStops) {
    host::PluginEffectFailure failure;
    std::shared_ptr<const host::PluginEffect> effect = host::OpenPluginEffect(
        host::PluginModulePath(reinterpret_cast<const void*>(&LoadEffect),
                               FENDROLITH_BUILD_TREE_MODULE, FENDROLITH_INSTALLED_MODULE),
        host::ModuleRowNames(), &failure);
    if (!effect) {
        Warn(failure.loaded || hostStops ? failure.message : failure.message + "; frames pass through unchanged");
    }
    return effect;
}

// The module stays loaded from the first f0r_init (or the first instance of a host that never
// calls it) until the last f0r_deinit; instances hold it too, since some hosts destruct their
// instances only after f0r_deinit.
std::mutex gEffectMutex;
std::shared_ptr<const host::PluginEffect> gEffect;
int gInitCount = 0;
bool gLoadFailed = false;

std::shared_ptr<const host::PluginEffect> SharedEffect(bool hostStops) {
    std::lock_guard<std::mutex> lock(gEffectMutex);
    if (!gEffect && !gLoadFailed) {
        gEffect = LoadEffect(hostStops);
        gLoadFailed = gEffect == nullptr;
    }
    return gEffect;
}

// ---- the host that calls the filter ----

// The wrapper whose code holds `caller`: libavfilter's when that object defines
// avfilter_version (the library itself, or a program linked with it statically).
frei0r::HostWrapper WrapperAt(const void* caller) {
    Dl_info at{};
    if (caller == nullptr || dladdr(caller, &at) == 0 || at.dli_fname == nullptr) return {};
    // The object itself where it opens by its name, else whatever the process shows: either
    // way the symbol counts only when it lies in the caller's object.
    void* handle = at.dli_fname[0] != '\0' ? dlopen(at.dli_fname, RTLD_LAZY | RTLD_NOLOAD) : nullptr;
    using VersionFunction = unsigned (*)();
    auto version = reinterpret_cast<VersionFunction>(
        dlsym(handle != nullptr ? handle : RTLD_DEFAULT, "avfilter_version"));
    frei0r::HostWrapper host;
    Dl_info found{};
    if (version != nullptr && dladdr(reinterpret_cast<const void*>(version), &found) != 0 &&
        found.dli_fbase == at.dli_fbase) {
        host.libavfilter = true;
        host.version = version();
    }
    if (handle != nullptr) dlclose(handle);
    return host;
}

std::string VersionText(unsigned version) {
    return std::to_string(version >> 16) + "." + std::to_string((version >> 8) & 0xff) + "." +
           std::to_string(version & 0xff);
}

// ---- one instance ----

// What the host set and what that means to the module. A text that does not read leaves
// `texts` (what get_param_value answers) as it was; `seen` is the last text the host set.
struct Settings {
    double values[kFilterParamCount] = {};
    std::string texts[kFilterParamCount];
    std::string seen[kFilterParamCount];

    int32_t mode = static_cast<int32_t>(kTransferModeRow.defaultValue);
    host::FrameRate rate{2500, 100};
    bool milliseconds = false;
    std::optional<host::Track> keys[kModuleRowCount];  // by slot; the mode's stays empty
};

// The place of a row's value among the filter's parameters: the rows come first, in order.
constexpr int ValueParamOf(const ParamRow& row) { return static_cast<int>(&row - kParamRows.data()); }

// The keyword of a transfer mode; the first one's for a mode the table does not name.
const char* ModeKeyword(int32_t mode) {
    for (const TransferModeName& name : kTransferModeNames) {
        if (name.mode == mode) return name.keyword;
    }
    return kTransferModeNames.front().keyword;
}

// Each parameter's default: the module's own for what sets the module, the table's for the
// rest. Without a module (`binding` null) what sets the module starts at the table's.
Settings DefaultSettings(const host::ParamBinding* binding) {
    Settings settings;
    for (int i = 0; i < kFilterParamCount; ++i) {
        const FilterParam& param = kFilterParams[i];
        const bool bound = param.slot != kNoSlot && binding != nullptr;
        if (param.role == Role::Value) {
            settings.values[i] =
                MapOf(*param.row).FromUnits(bound ? (*binding)[param.slot].defaultValue : param.row->defaultValue);
        } else if (param.role == Role::Mode) {
            if (bound) settings.mode = static_cast<int32_t>((*binding)[param.slot].defaultValue);
            settings.texts[i] = ModeKeyword(settings.mode);
        } else if (param.text != nullptr) {
            settings.texts[i] = param.text;
        }
        settings.seen[i] = settings.texts[i];
    }
    return settings;
}

// The double a host set, in the effect's units: held in the range of the parameter it sets
// (the module's) or the table's for the filter's shutter; NaN gives the parameter's default.
double UnitsOf(const ParamRow& row, double value, const host::ParamBinding& binding) {
    const size_t slot = SlotOf(row);
    if (slot != kNoSlot) {
        const host::BoundParam& param = binding[slot];
        return std::isnan(value) ? param.defaultValue : param.Clamped(MapOf(row).ToUnits(value));
    }
    return std::isnan(value) ? row.defaultValue : std::clamp(MapOf(row).ToUnits(value), row.minimum, row.maximum);
}

class Instance {
public:
    Instance(std::shared_ptr<const host::PluginEffect> effect, int32_t width, int32_t height,
             frei0r::HostWrapper host)
        : effect_(std::move(effect)),
          input_(width, height, false),
          output_(width, height, false),
          settings_(DefaultSettings(effect_ ? &effect_->binding : nullptr)),
          host_(host),
          rowBytes_(frei0r::HostRowBytes(host, width)) {
        if (effect_ && rowBytes_ == 0) {
            Warn("ffmpeg's frei0r wrapper (libavfilter " + VersionText(host.version) +
                 ") hands frames " + std::to_string(width) +
                 " pixels wide with padded rows this filter cannot place, so they pass through "
                 "unchanged: render with the tool instead (fendrolith render clip.mp4 -o out.mov "
                 "with the same values), or scale to a width that is a multiple of 64 before this "
                 "filter");
        }
    }

    void SetValue(const void* param, int index) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (kFilterParams[index].role == Role::Value) {
            settings_.values[index] = *static_cast<const double*>(param);
            return;
        }
        const char* const text = *static_cast<const char* const*>(param);
        const std::string value = text != nullptr ? text : "";
        // Some hosts set every parameter before every frame: only a change is read again.
        if (value == settings_.seen[index]) return;
        settings_.seen[index] = value;
        if (ReadText(index)) settings_.texts[index] = value;
    }

    void GetValue(void* param, int index) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (kFilterParams[index].role == Role::Value) {
            *static_cast<double*>(param) = settings_.values[index];
        } else {
            *static_cast<const char**>(param) = settings_.texts[index].c_str();
        }
    }

    void Update(double time, const uint32_t* inframe, uint32_t* outframe);

private:
    bool ReadText(int index);
    host::FrameTiming TimingOf(double time);
    void PassThrough(const unsigned char* source, unsigned char* target) const;
    int32_t ParamWord(size_t slot, int32_t time, int32_t timeStep) const;

    std::shared_ptr<const host::PluginEffect> effect_;
    host::OwnedWorld input_;
    host::OwnedWorld output_;
    Settings settings_;
    frei0r::HostWrapper host_;
    size_t rowBytes_;  // from one row's start to the next in the host's frames; 0: unknown
    int64_t framesSeen_ = 0;
    bool toldCounting_ = false;
    // frei0r allows one thread per instance, but a host that cuts a frame into strips calls
    // one instance from several: those calls wait for each other instead of racing.
    std::mutex mutex_;
};

// Reads the text the host set last; one that does not read keeps the setting before it and
// says why, once per change. True when it was read.
bool Instance::ReadText(int index) {
    if (!effect_) return true;  // nothing renders: there is nothing to check the text against
    const std::string& text = settings_.seen[index];
    const FilterParam& param = kFilterParams[index];
    const char* const name = param.name;
    try {
        switch (param.role) {
            case Role::Mode: {
                const host::BoundParam& bound = effect_->binding[param.slot];
                const int32_t modeCount = bound.type == ParamTypePopup
                                              ? bound.choices
                                              : static_cast<int32_t>(kTransferModeNames.size());
                const int32_t mode = TransferModeFromText(text);
                if (mode == 0 || mode > modeCount) {
                    throw host::InputError(std::string(name) + ": unknown transfer mode " +
                                           host::Quoted(text) + " (use " + host::TransferModeUsage() + ")");
                }
                settings_.mode = mode;
                break;
            }
            case Role::FrameRate:
                settings_.rate = host::ParseFrameRate(text, name);
                break;
            case Role::TimeUnit:
                if (text != "s" && text != "ms") {
                    throw host::InputError(std::string(name) + ": " + host::Quoted(text) +
                                           " is neither s nor ms");
                }
                settings_.milliseconds = text == "ms";
                break;
            case Role::Keys: {
                if (text.find_first_not_of(" \t") == std::string::npos) {
                    settings_.keys[param.slot].reset();
                    break;
                }
                host::Track track = host::ParseTrack(text, name);
                effect_->binding[param.slot].CheckRange(track, name);
                settings_.keys[param.slot] = std::move(track);
                break;
            }
            case Role::Value:
                break;
        }
    } catch (const host::InputError& error) {
        Warn(std::string(error.what()) + "; keeping the setting before it");
        return false;
    }
    return true;
}

// The frame's time as `fendrolith render --fps N/D` forms it: time scale 100 x N, time step
// 100 x D, current time = seconds x time scale, rounded. A time that is not finite or does not
// fit the record once the module adds the shutter and a time step falls back to counting this
// instance's frames from 0.
host::FrameTiming Instance::TimingOf(double time) {
    host::FrameTiming timing;
    timing.timeScale = settings_.rate.timeScale;
    timing.timeStep = settings_.rate.timeStep;
    const host::ParamBinding& binding = effect_->binding;
    timing.shutterAngle = host::ShutterFraction(
        UnitsOf(kShutterAngleRow, settings_.values[ValueParamOf(kShutterAngleRow)], binding));
    timing.shutterPhase = host::ShutterFraction(
        UnitsOf(kShutterPhaseRow, settings_.values[ValueParamOf(kShutterPhaseRow)], binding));
    timing.pixelAspect = HostRational{1, 1};

    const int64_t step = timing.timeStep;
    const int64_t reach = step + std::abs((step * timing.shutterPhase) >> 16) +
                          std::abs((step * timing.shutterAngle) >> 16);
    const int64_t limit = std::numeric_limits<int32_t>::max() - reach;
    const double seconds = settings_.milliseconds ? time / 1000.0 : time;
    const double scaled = seconds * static_cast<double>(timing.timeScale);
    if (std::fabs(scaled) <= static_cast<double>(limit)) {
        const int64_t rounded = std::llround(scaled);
        if (std::abs(rounded) <= limit) {
            timing.currentTime = static_cast<int32_t>(rounded);
            return timing;
        }
    }
    const int64_t frames = limit / step + 1;  // frames whose time fits, from 0
    timing.currentTime = static_cast<int32_t>((framesSeen_ % frames) * step);
    if (!toldCounting_) {
        toldCounting_ = true;
        const std::string counting =
            "; frames count from 0 at the first frame this filter saw, so keys and the shutter "
            "are right only when it sees the clip from its start";
        if (host_.libavfilter) {
            Warn("ffmpeg passed no time with frame " + std::to_string(framesSeen_) +
                 " of this filter (it drops the time of a frame it copies for the filter, which "
                 "depends on the width and the processor; widths that are a multiple of 64 keep "
                 "it)" + counting);
        } else {
            Warn("the host passed no usable time (" + std::to_string(time) + ") with frame " +
                 std::to_string(framesSeen_) + " of this filter" + counting);
        }
    }
    return timing;
}

// The word a bound parameter checks out: its keys at the frame position when it has them,
// else the double the host set.
int32_t Instance::ParamWord(size_t slot, int32_t time, int32_t timeStep) const {
    const ParamRow& row = *kModuleRows[slot];
    if (row.kind == ParamKind::Choice) return settings_.mode;
    const std::optional<host::Track>& keys = settings_.keys[slot];
    if (keys) return host::ToFixed16(keys->ValueAt(host::FramePosition(time, timeStep)));
    return host::ToFixed16(UnitsOf(row, settings_.values[ValueParamOf(row)], effect_->binding));
}

// The frame as the host handed it: rows as far apart as the host lays them, or, where that is
// not known, the frame as frei0r describes it.
void Instance::PassThrough(const unsigned char* source, unsigned char* target) const {
    if (source == target) return;
    const size_t packed = static_cast<size_t>(input_.width()) * 4u;
    const size_t rowBytes = rowBytes_ != 0 ? rowBytes_ : packed;
    std::memmove(target, source, rowBytes * static_cast<size_t>(input_.height() - 1) + packed);
}

void Instance::Update(double time, const uint32_t* inframe, uint32_t* outframe) {
    std::lock_guard<std::mutex> lock(mutex_);
    const int32_t width = input_.width();
    const int32_t height = input_.height();
    const auto* source = reinterpret_cast<const unsigned char*>(inframe);
    auto* target = reinterpret_cast<unsigned char*>(outframe);
    const size_t rowBytes = rowBytes_;
    if (!effect_ || rowBytes == 0) {
        // Without a module, or rows that cannot be placed, the frames pass through, as a
        // failed render does.
        PassThrough(source, target);
        return;
    }

    // RGBA bytes to the world's alpha, red, green, blue.
    for (int32_t y = 0; y < height; ++y) {
        const unsigned char* from = source + static_cast<size_t>(y) * rowBytes;
        Pixel8* to = input_.Row<Pixel8>(y);
        for (int32_t x = 0; x < width; ++x, from += 4) to[x] = Pixel8{from[3], from[0], from[1], from[2]};
    }

    const host::FrameTiming timing = TimingOf(time);
    ++framesSeen_;
    const host::ParamValueSource values =
        effect_->binding.Source([this](size_t slot, int32_t at, int32_t step, int32_t) {
            return ParamWord(slot, at, step);
        });
    std::string failure;
    try {
        const int32_t code = effect_->session.host->Render(timing, effect_->binding.definitions(), values,
                                                   input_.world(), &output_.world(), {});
        if (code != HostErrNone) failure = "code " + std::to_string(code);
    } catch (const std::bad_alloc&) {
        failure = "out of memory";
    }
    if (!failure.empty()) {
        // The frame passes through unchanged rather than as whatever the module left.
        Warn("the effect module failed to render a frame (" + failure +
             "); the frame passes through unchanged");
        PassThrough(source, target);
        return;
    }
    for (int32_t y = 0; y < height; ++y) {
        const Pixel8* from = output_.Row<Pixel8>(y);
        unsigned char* to = target + static_cast<size_t>(y) * rowBytes;
        for (int32_t x = 0; x < width; ++x, to += 4) {
            to[0] = from[x].red;
            to[1] = from[x].green;
            to[2] = from[x].blue;
            to[3] = from[x].alpha;
        }
    }
}

bool ValidParam(int index) { return index >= 0 && index < kFilterParamCount; }

}  // namespace

// ---- the frei0r entry points; nothing is thrown across them ----

FENDROLITH_EXPORT int f0r_init(void) {
    // A module that does not load is named once; the frames then pass through unchanged, or in
    // ffmpeg no instance is made.
    SharedEffect(WrapperAt(__builtin_return_address(0)).libavfilter);
    std::lock_guard<std::mutex> lock(gEffectMutex);
    ++gInitCount;
    return 1;
}

FENDROLITH_EXPORT void f0r_deinit(void) {
    std::lock_guard<std::mutex> lock(gEffectMutex);
    if (gInitCount > 0 && --gInitCount == 0) {
        gEffect.reset();
        gLoadFailed = false;
    }
}

FENDROLITH_EXPORT void f0r_get_plugin_info(f0r_plugin_info_t* info) {
    if (info == nullptr) return;
    info->name = "fendrolith";
    info->author = "Fendrolith";
    info->plugin_type = F0R_PLUGIN_TYPE_FILTER;
    info->color_model = F0R_COLOR_MODEL_RGBA8888;
    info->frei0r_version = FREI0R_MAJOR_VERSION;
    info->major_version = FENDROLITH_VERSION_MAJOR;
    info->minor_version = FENDROLITH_VERSION_MINOR;
    info->num_params = kFilterParamCount;
    info->explanation = kEffectSummary;
}

FENDROLITH_EXPORT void f0r_get_param_info(f0r_param_info_t* info, int param_index) {
    if (info == nullptr || !ValidParam(param_index)) return;
    const FilterParam& param = kFilterParams[static_cast<size_t>(param_index)];
    info->name = param.name;
    info->type = TypeOf(param);
    info->explanation = Explanations()[static_cast<size_t>(param_index)].c_str();
}

FENDROLITH_EXPORT f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
    const frei0r::HostWrapper host = WrapperAt(__builtin_return_address(0));
    if (width == 0 || height == 0 || width > 1u << 16 || height > 1u << 16) {
        Warn("cannot filter " + std::to_string(width) + "x" + std::to_string(height) +
             " frames (each side must be 1 to 65536)");
        return nullptr;
    }
    std::shared_ptr<const host::PluginEffect> effect = SharedEffect(host.libavfilter);
    if (!effect && host.libavfilter) return nullptr;  // named once already; ffmpeg stops
    try {
        return new Instance(std::move(effect), static_cast<int32_t>(width),
                            static_cast<int32_t>(height), host);
    } catch (const std::exception& error) {
        Warn(std::string("cannot make an instance: ") + error.what());
        return nullptr;
    }
}

FENDROLITH_EXPORT void f0r_destruct(f0r_instance_t instance) {
    delete static_cast<Instance*>(instance);
}

FENDROLITH_EXPORT void f0r_set_param_value(f0r_instance_t instance, f0r_param_t param,
                                           int param_index) {
    if (instance == nullptr || param == nullptr || !ValidParam(param_index)) return;
    try {
        static_cast<Instance*>(instance)->SetValue(param, param_index);
    } catch (const std::exception& error) {
        Warn(std::string("cannot set ") + kFilterParams[static_cast<size_t>(param_index)].name + ": " + error.what());
    }
}

FENDROLITH_EXPORT void f0r_get_param_value(f0r_instance_t instance, f0r_param_t param,
                                           int param_index) {
    if (instance == nullptr || param == nullptr || !ValidParam(param_index)) return;
    static_cast<Instance*>(instance)->GetValue(param, param_index);
}

FENDROLITH_EXPORT void f0r_update(f0r_instance_t instance, double time, const uint32_t* inframe,
                                  uint32_t* outframe) {
    if (instance == nullptr || inframe == nullptr || outframe == nullptr) return;
    try {
        static_cast<Instance*>(instance)->Update(time, inframe, outframe);
    } catch (const std::exception& error) {
        Warn(std::string("cannot render a frame: ") + error.what());
    }
}

FENDROLITH_EXPORT void f0r_update2(f0r_instance_t instance, double time, const uint32_t* inframe1,
                                   const uint32_t*, const uint32_t*, uint32_t* outframe) {
    f0r_update(instance, time, inframe1, outframe);
}
