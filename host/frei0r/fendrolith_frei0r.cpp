// The effect as a frei0r filter: another host of the effect module, which it loads and drives
// through MainEntry on the host kit, with the same records and services as the tool. Each frame
// arrives as 8-bit RGBA with straight alpha; it becomes the module's alpha-first world, renders
// with the frame's time as `fendrolith render --fps N/D --frame F` forms it, and goes back.
//
// Where the module is found, from the directory D that holds this filter (links followed):
// the module built beside it when D's parent is a build tree (it holds CMakeCache.txt), else
// the installed one, D/<relative path from the filter directory to the module directory>.
#include <dlfcn.h>

// The header declares the entry points without C linkage; hosts look them up by plain name.
extern "C" {
#include <frei0r.h>
}

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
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
#include "host/input_error.h"
#include "host/keyframes.h"
#include "host/module_loader.h"
#include "host/owned_world.h"
#include "host/world.h"
#include "params/effect_names.h"
#include "shell/identity.h"

#ifndef FENDROLITH_BUILD_TREE_MODULE
#define FENDROLITH_BUILD_TREE_MODULE "Fendrolith.so"
#endif
#ifndef FENDROLITH_INSTALLED_MODULE
#define FENDROLITH_INSTALLED_MODULE "../fendrolith/Fendrolith.so"
#endif

#define FENDROLITH_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using namespace fendrolith;
namespace fs = std::filesystem;

// ---- the filter's parameters ----

enum FilterParam : int {
    kScatter,
    kRightTwist,
    kLeftTwist,
    kTransferMode,
    kShutterAngle,
    kShutterPhase,
    kFrameRate,
    kTimeUnit,
    kScatterKeys,
    kRightTwistKeys,
    kLeftTwistKeys,
    kParamCount
};

struct FilterParamInfo {
    const char* name;
    int type;
    const char* explanation;
};

constexpr FilterParamInfo kParamInfo[kParamCount] = {
    {kScatterName, F0R_PARAM_DOUBLE, "Scatter = 100 x value (0.5 is 50; -100 to 100 reach -10000 to 10000)"},
    {kRightTwistName, F0R_PARAM_DOUBLE, "Right Twist in degrees = 720 x (value - 0.5); 0.5 is 0"},
    {kLeftTwistName, F0R_PARAM_DOUBLE, "Left Twist in degrees = 720 x (value - 0.5); 0.5 is 0"},
    {kTransferModeName, F0R_PARAM_STRING, "composite, screen, add, alpha-add, or 1 to 4"},
    {"Shutter Angle", F0R_PARAM_DOUBLE, "degrees = 720 x value (0 to 720)"},
    {"Shutter Phase", F0R_PARAM_DOUBLE, "degrees = 720 x (value - 0.5) (-360 to 360)"},
    {"Frame Rate", F0R_PARAM_STRING, "N or N/D frames per second (keys count these frames)"},
    {"Time Unit", F0R_PARAM_STRING, "s or ms: the unit of the host's time (ffmpeg passes ms)"},
    {"Scatter Keys", F0R_PARAM_STRING, "keyframes F@V;F@V;... of Scatter; empty: the Scatter value"},
    {"Right Twist Keys", F0R_PARAM_STRING, "keyframes F@V;F@V;... in degrees; empty: the Right Twist value"},
    {"Left Twist Keys", F0R_PARAM_STRING, "keyframes F@V;F@V;... in degrees; empty: the Left Twist value"},
};

void Warn(const std::string& message) {
    std::fprintf(stderr, "fendrolith (frei0r): %s\n", host::OneLine(message).c_str());
}

// ---- the loaded module, shared by every instance of the process ----

// The module's parameters the filter sets, as positions in the module's parameter list.
struct ModuleParams {
    int32_t scatter = 0;
    int32_t rightTwist = 0;
    int32_t leftTwist = 0;
    int32_t transferMode = 0;
    double scatterMinimum = -10000.0;
    double scatterMaximum = 10000.0;
    int32_t modeCount = 4;
};

struct LoadedEffect {
    std::unique_ptr<host::EffectModule> module;
    std::unique_ptr<host::EffectHost> host;
    std::vector<ParamDefinition> definitions;
    ModuleParams params;
};

double FromFixed(Fixed16 value) { return static_cast<double>(value) / 65536.0; }

// The directory that holds this filter's file, links followed.
fs::path FilterDirectory() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&FilterDirectory), &info) == 0 || info.dli_fname == nullptr) {
        return {};
    }
    std::error_code ec;
    const fs::path file = fs::weakly_canonical(fs::path(info.dli_fname), ec);
    return (ec ? fs::path(info.dli_fname) : file).parent_path();
}

fs::path ModulePath() {
    const fs::path directory = FilterDirectory();
    std::error_code ec;
    const fs::path buildTree = directory.parent_path();
    if (fs::is_regular_file(buildTree / "CMakeCache.txt", ec)) {
        return buildTree / FENDROLITH_BUILD_TREE_MODULE;
    }
    return (directory / FENDROLITH_INSTALLED_MODULE).lexically_normal();
}

// Finds the four parameters by their names; false with a reason when one is missing.
bool BindModuleParams(const std::vector<ParamDefinition>& definitions, ModuleParams* params,
                      std::string* error) {
    for (size_t i = 0; i < definitions.size(); ++i) {
        const ParamDefinition& definition = definitions[i];
        const std::string name = host::ParamName(definition);
        const auto index = static_cast<int32_t>(i + 1);
        if (name == kScatterName) {
            params->scatter = index;
            if (definition.type == ParamTypeFixedSlider) {
                params->scatterMinimum = FromFixed(definition.u.slider.validMin);
                params->scatterMaximum = FromFixed(definition.u.slider.validMax);
            }
        } else if (name == kRightTwistName) {
            params->rightTwist = index;
        } else if (name == kLeftTwistName) {
            params->leftTwist = index;
        } else if (name == kTransferModeName) {
            params->transferMode = index;
            if (definition.type == ParamTypePopup) params->modeCount = definition.u.popup.numChoices;
        }
    }
    const std::pair<int32_t, const char*> wanted[] = {{params->scatter, kScatterName},
                                                      {params->rightTwist, kRightTwistName},
                                                      {params->leftTwist, kLeftTwistName},
                                                      {params->transferMode, kTransferModeName}};
    for (const auto& [index, name] : wanted) {
        if (index == 0) {
            *error = std::string("the module has no parameter named \"") + name + "\"";
            return false;
        }
    }
    return true;
}

std::shared_ptr<const LoadedEffect> LoadEffect() {
    auto effect = std::make_shared<LoadedEffect>();
    const fs::path path = ModulePath();
    std::string error;
    effect->module = host::EffectModule::Load(path.string(), &error);
    if (!effect->module) {
        Warn("cannot load the effect module " + path.string() + ": " + error);
        return nullptr;
    }
    effect->host = std::make_unique<host::EffectHost>(*effect->module);
    HostOutData out{};
    int32_t code = effect->host->GlobalSetup(&out);
    int32_t count = 0;
    if (code == HostErrNone) code = effect->host->SetupParams(&effect->definitions, &count);
    if (code != HostErrNone) {
        Warn("the effect module " + path.string() + " failed to set up (code " +
             std::to_string(code) + ")");
        return nullptr;
    }
    if (!BindModuleParams(effect->definitions, &effect->params, &error)) {
        Warn(path.string() + ": " + error);
        return nullptr;
    }
    return effect;
}

// The module stays loaded from the first f0r_init (or the first instance of a host that never
// calls it) until the last f0r_deinit; instances hold it too, since some hosts destruct their
// instances only after f0r_deinit.
std::mutex gEffectMutex;
std::shared_ptr<const LoadedEffect> gEffect;
int gInitCount = 0;
bool gLoadFailed = false;

std::shared_ptr<const LoadedEffect> SharedEffect() {
    std::lock_guard<std::mutex> lock(gEffectMutex);
    if (!gEffect && !gLoadFailed) {
        gEffect = LoadEffect();
        gLoadFailed = gEffect == nullptr;
    }
    return gEffect;
}

// ---- one instance ----

constexpr const char* kDefaultMode = "composite";
constexpr const char* kDefaultRate = "25";
constexpr const char* kDefaultUnit = "s";

// What the host set and what that means to the module. A text that does not read leaves
// `texts` (what get_param_value answers) as it was; `seen` is the last text the host set.
struct Settings {
    double values[kParamCount] = {0.0, 0.5, 0.5, 0.0, 0.0, 0.5};
    std::string texts[kParamCount] = {"", "", "", kDefaultMode, "", "", kDefaultRate, kDefaultUnit};
    std::string seen[kParamCount] = {"", "", "", kDefaultMode, "", "", kDefaultRate, kDefaultUnit};

    int32_t mode = ModeComposite;
    host::FrameRate rate{2500, 100};
    bool milliseconds = false;
    std::optional<host::Track> keys[3];  // Scatter, Right Twist, Left Twist
};

// The double a host set, as the module's value; NaN gives the parameter's default.
double ScatterOf(double v, const ModuleParams& params) {
    if (std::isnan(v)) return 0.0;
    return std::clamp(100.0 * v, params.scatterMinimum, params.scatterMaximum);
}
double TwistOf(double v) {
    // ToFixed16 holds what lies beyond the Fixed16 range at its ends.
    return std::isnan(v) ? 0.0 : 720.0 * (v - 0.5);
}
double ShutterAngleOf(double v) { return std::isnan(v) ? 0.0 : std::clamp(720.0 * v, 0.0, 720.0); }
double ShutterPhaseOf(double v) {
    return std::isnan(v) ? 0.0 : std::clamp(720.0 * (v - 0.5), -360.0, 360.0);
}

class Instance {
public:
    Instance(std::shared_ptr<const LoadedEffect> effect, int32_t width, int32_t height)
        : effect_(std::move(effect)), input_(width, height, false), output_(width, height, false) {}

    void SetValue(const void* param, int index) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (kParamInfo[index].type == F0R_PARAM_DOUBLE) {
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
        if (kParamInfo[index].type == F0R_PARAM_DOUBLE) {
            *static_cast<double*>(param) = settings_.values[index];
        } else {
            *static_cast<const char**>(param) = settings_.texts[index].c_str();
        }
    }

    void Update(double time, const uint32_t* inframe, uint32_t* outframe);

private:
    bool ReadText(int index);
    host::FrameTiming TimingOf(double time);
    int32_t ParamWord(int32_t index, int32_t time, int32_t timeStep) const;

    std::shared_ptr<const LoadedEffect> effect_;
    host::OwnedWorld input_;
    host::OwnedWorld output_;
    Settings settings_;
    int64_t framesSeen_ = 0;
    // frei0r allows one thread per instance, but a host that cuts a frame into strips calls
    // one instance from several: those calls wait for each other instead of racing.
    std::mutex mutex_;
};

// Reads the text the host set last; one that does not read keeps the setting before it and
// says why, once per change. True when it was read.
bool Instance::ReadText(int index) {
    if (!effect_) return true;  // nothing renders: there is nothing to check the text against
    const std::string& text = settings_.seen[index];
    const char* const name = kParamInfo[index].name;
    try {
        switch (index) {
            case kTransferMode: {
                const int32_t mode = TransferModeFromText(text);
                if (mode == 0 || mode > effect_->params.modeCount) {
                    throw host::InputError(std::string(name) + ": unknown transfer mode " +
                                           host::Quoted(text) +
                                           " (use composite, screen, add, alpha-add or 1-4)");
                }
                settings_.mode = mode;
                break;
            }
            case kFrameRate:
                settings_.rate = host::ParseFrameRate(text, name);
                break;
            case kTimeUnit:
                if (text != "s" && text != "ms") {
                    throw host::InputError(std::string(name) + ": " + host::Quoted(text) +
                                           " is neither s nor ms");
                }
                settings_.milliseconds = text == "ms";
                break;
            default: {
                const int key = index - kScatterKeys;
                if (text.find_first_not_of(" \t") == std::string::npos) {
                    settings_.keys[key].reset();
                    break;
                }
                host::Track track = host::ParseTrack(text, name);
                if (index == kScatterKeys) {
                    host::CheckTrackRange(track, effect_->params.scatterMinimum,
                                          effect_->params.scatterMaximum, name);
                } else {
                    host::CheckTrackRange(track, -host::kFixedValueLimit, host::kFixedValueLimit,
                                          name);
                }
                settings_.keys[key] = std::move(track);
                break;
            }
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
    timing.shutterAngle = host::ShutterFraction(ShutterAngleOf(settings_.values[kShutterAngle]));
    timing.shutterPhase = host::ShutterFraction(ShutterPhaseOf(settings_.values[kShutterPhase]));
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
    return timing;
}

int32_t Instance::ParamWord(int32_t index, int32_t time, int32_t timeStep) const {
    const ModuleParams& params = effect_->params;
    const auto value = [&](int key, double constant) {
        const std::optional<host::Track>& keys = settings_.keys[key];
        return host::ToFixed16(keys ? keys->ValueAt(host::FramePosition(time, timeStep))
                                    : constant);
    };
    if (index == params.scatter) return value(0, ScatterOf(settings_.values[kScatter], params));
    if (index == params.rightTwist) return value(1, TwistOf(settings_.values[kRightTwist]));
    if (index == params.leftTwist) return value(2, TwistOf(settings_.values[kLeftTwist]));
    if (index == params.transferMode) return settings_.mode;
    if (index >= 1 && static_cast<size_t>(index) <= effect_->definitions.size()) {
        return host::FirstValueWord(effect_->definitions[static_cast<size_t>(index - 1)]);
    }
    return 0;
}

void Instance::Update(double time, const uint32_t* inframe, uint32_t* outframe) {
    std::lock_guard<std::mutex> lock(mutex_);
    const int32_t width = input_.width();
    const int32_t height = input_.height();
    const auto* source = reinterpret_cast<const unsigned char*>(inframe);
    auto* target = reinterpret_cast<unsigned char*>(outframe);
    const size_t rowBytes = static_cast<size_t>(width) * 4u;
    if (!effect_) {
        // Without a module the frames pass through, as a failed render does.
        if (source != target) std::memmove(target, source, rowBytes * static_cast<size_t>(height));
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
    const host::ParamValueSource values = [this](int32_t index, int32_t at, int32_t step, int32_t) {
        return ParamWord(index, at, step);
    };
    std::string failure;
    try {
        const int32_t code = effect_->host->Render(timing, effect_->definitions, values,
                                                   input_.world(), &output_.world(), {});
        if (code != HostErrNone) failure = "code " + std::to_string(code);
    } catch (const std::bad_alloc&) {
        failure = "out of memory";
    }
    if (!failure.empty()) {
        // The frame passes through unchanged rather than as whatever the module left.
        Warn("the effect module failed to render a frame (" + failure +
             "); the frame passes through unchanged");
        if (source != target) std::memmove(target, source, rowBytes * static_cast<size_t>(height));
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

bool ValidParam(int index) { return index >= 0 && index < kParamCount; }

}  // namespace

// ---- the frei0r entry points; nothing is thrown across them ----

FENDROLITH_EXPORT int f0r_init(void) {
    // A module that does not load was named once; the frames then pass through unchanged.
    SharedEffect();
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
    info->major_version = identity::kMajorVersion;
    info->minor_version = identity::kMinorVersion;
    info->num_params = kParamCount;
    info->explanation = "Scatters layer pixels with streaks.";
}

FENDROLITH_EXPORT void f0r_get_param_info(f0r_param_info_t* info, int param_index) {
    if (info == nullptr || !ValidParam(param_index)) return;
    info->name = kParamInfo[param_index].name;
    info->type = kParamInfo[param_index].type;
    info->explanation = kParamInfo[param_index].explanation;
}

FENDROLITH_EXPORT f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
    if (width == 0 || height == 0 || width > 1u << 16 || height > 1u << 16) {
        Warn("cannot filter " + std::to_string(width) + "x" + std::to_string(height) +
             " frames (each side must be 1 to 65536)");
        return nullptr;
    }
    std::shared_ptr<const LoadedEffect> effect = SharedEffect();
    try {
        return new Instance(std::move(effect), static_cast<int32_t>(width),
                            static_cast<int32_t>(height));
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
        Warn(std::string("cannot set ") + kParamInfo[param_index].name + ": " + error.what());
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
