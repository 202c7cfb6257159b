#include "host/effect_host.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace fendrolith::host {
namespace {

// Per-call state the services reach through the effect reference.
struct CallState {
    const std::vector<ParamDefinition>* definitions = nullptr;
    const PixelWorld* layer = nullptr;
    const ParamValueSource* values = nullptr;
    const ProgressSink* progress = nullptr;
    std::vector<ParamDefinition>* added = nullptr;
};

CallState& StateOf(void* effectRef) { return *static_cast<CallState*>(effectRef); }

unsigned char* PixelRow(const PixelWorld& world, int32_t y) {
    return static_cast<unsigned char*>(world.data) +
           static_cast<std::ptrdiff_t>(y) * static_cast<std::ptrdiff_t>(world.rowBytes);
}

int32_t CheckoutParam(void* effectRef, int32_t index, int32_t time, int32_t timeStep,
                      int32_t timeScale, ParamDefinition* definition) {
    CallState& state = StateOf(effectRef);
    if (definition == nullptr) return HostErrGeneric;
    if (index == 0) {
        std::memset(definition, 0, sizeof *definition);
        if (state.layer != nullptr) definition->u.layer = *state.layer;
        return HostErrNone;
    }
    if (state.definitions == nullptr || index < 1 ||
        static_cast<size_t>(index) > state.definitions->size()) {
        return HostErrGeneric;
    }
    *definition = (*state.definitions)[static_cast<size_t>(index - 1)];
    if (state.values != nullptr && *state.values) {
        const int32_t word = (*state.values)(index, time, timeStep, timeScale);
        std::memcpy(&definition->u, &word, sizeof word);
    }
    return HostErrNone;
}

int32_t CheckinParam(void*, ParamDefinition*) { return HostErrNone; }

int32_t AddParam(void* effectRef, int32_t, const ParamDefinition* definition) {
    CallState& state = StateOf(effectRef);
    if (state.added == nullptr || definition == nullptr) return HostErrGeneric;
    state.added->push_back(*definition);
    return HostErrNone;
}

int32_t Progress(void* effectRef, int32_t rowsDone, int32_t rowsTotal) {
    CallState& state = StateOf(effectRef);
    if (state.progress == nullptr || !*state.progress) return HostErrNone;
    return (*state.progress)(rowsDone, rowsTotal);
}

int32_t CopyWorld(void*, const PixelWorld* source, PixelWorld* destination, const void*,
                  const void*) {
    if (source == nullptr || destination == nullptr) return HostErrGeneric;
    if (PixelBytes(*source) != PixelBytes(*destination)) return HostErrGeneric;
    const int32_t rows = std::min(source->height, destination->height);
    const int32_t columns = std::min(source->width, destination->width);
    if (rows <= 0 || columns <= 0) return HostErrNone;
    const size_t rowBytes = static_cast<size_t>(columns) * static_cast<size_t>(PixelBytes(*source));
    for (int32_t y = 0; y < rows; ++y) {
        std::memcpy(PixelRow(*destination, y), PixelRow(*source, y), rowBytes);
    }
    return HostErrNone;
}

int32_t FillWorld(void*, const Pixel8*, const void*, PixelWorld* destination) {
    if (destination == nullptr) return HostErrGeneric;
    if (destination->width <= 0 || destination->height <= 0) return HostErrNone;
    const size_t rowBytes =
        static_cast<size_t>(destination->width) * static_cast<size_t>(PixelBytes(*destination));
    for (int32_t y = 0; y < destination->height; ++y) {
        std::memset(PixelRow(*destination, y), 0, rowBytes);
    }
    return HostErrNone;
}

double Sine(double radians) { return std::sin(radians); }
double Cosine(double radians) { return std::cos(radians); }
double SquareRoot(double value) { return std::sqrt(value); }

int32_t FormatText(char* buffer, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int written = std::vsprintf(buffer, format, args);
    va_end(args);
    return written;
}

int32_t ReleaseSuite(const char*, int32_t) { return HostErrNone; }
int32_t AcquireSuite(const char*, int32_t, const void** suite) {
    if (suite != nullptr) *suite = nullptr;
    return HostErrGeneric;  // we offer no suites beyond the service tables
}

constexpr HostParamServices kParamServices{CheckoutParam, CheckinParam, AddParam};
constexpr HostUtilServices kUtilServices{Progress, CopyWorld, FillWorld, Sine,
                                         Cosine,   SquareRoot, FormatText};
constexpr HostBasicSuite kBasicSuite{AcquireSuite, ReleaseSuite};

HostInData MakeInData(CallState* state, const FrameTiming& timing) {
    HostInData in{};
    in.effectRef = state;
    ApplyFrameTiming(timing, in);
    in.basicSuite = &kBasicSuite;
    in.params = &kParamServices;
    in.utils = &kUtilServices;
    return in;
}

struct RegistrationTarget {
    Registration* registration;
};

int32_t OnRegistration(void* hostPtr, const char* name, const char* matchName,
                       const char* category, const char* entryPointName, int32_t kind,
                       int32_t apiMajor, int32_t apiMinor, int32_t reserved,
                       const char* supportUrl) {
    auto text = [](const char* s) { return std::string(s != nullptr ? s : ""); };
    Registration& r = *static_cast<RegistrationTarget*>(hostPtr)->registration;
    r.name = text(name);
    r.matchName = text(matchName);
    r.category = text(category);
    r.entryPoint = text(entryPointName);
    r.kind = kind;
    r.interfaceMajor = apiMajor;
    r.interfaceMinor = apiMinor;
    r.reserved = reserved;
    r.supportUrl = text(supportUrl);
    return HostErrNone;
}

}  // namespace

int32_t EffectHost::QueryRegistration(Registration* registration) const {
    RegistrationTarget target{registration};
    return module_.pluginDataEntry()(&target, OnRegistration, &kBasicSuite, "fendrolith", "1.0");
}

int32_t EffectHost::GlobalSetup(HostOutData* out) const {
    CallState state;
    HostInData in = MakeInData(&state, FrameTiming{});
    return module_.mainEntry()(HostCmdGlobalSetup, &in, out, nullptr, nullptr, nullptr);
}

int32_t EffectHost::SetupParams(std::vector<ParamDefinition>* definitions,
                                int32_t* paramCount) const {
    CallState state;
    definitions->clear();
    state.added = definitions;
    HostInData in = MakeInData(&state, FrameTiming{});
    HostOutData out{};
    const int32_t code =
        module_.mainEntry()(HostCmdParamsSetup, &in, &out, nullptr, nullptr, nullptr);
    if (paramCount != nullptr) *paramCount = out.numParams;
    return code;
}

int32_t EffectHost::About(std::string* text) const {
    CallState state;
    HostInData in = MakeInData(&state, FrameTiming{});
    HostOutData out{};
    const int32_t code = module_.mainEntry()(HostCmdAbout, &in, &out, nullptr, nullptr, nullptr);
    out.message[sizeof out.message - 1] = '\0';
    *text = out.message;
    return code;
}

int32_t EffectHost::Render(const FrameTiming& timing,
                           const std::vector<ParamDefinition>& definitions,
                           const ParamValueSource& values, const PixelWorld& input,
                           PixelWorld* output, const ProgressSink& progress) const {
    CallState state;
    state.definitions = &definitions;
    state.layer = &input;
    state.values = &values;
    state.progress = &progress;
    HostInData in = MakeInData(&state, timing);
    HostOutData out{};

    // The parameter list: the layer, then each parameter at the frame's own time.
    std::vector<ParamDefinition> list(definitions.size() + 1);
    std::memset(list.data(), 0, list.size() * sizeof(ParamDefinition));
    list[0].u.layer = input;
    std::vector<ParamDefinition*> pointers(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        if (i > 0) {
            CheckoutParam(&state, static_cast<int32_t>(i), timing.currentTime, timing.timeStep,
                          timing.timeScale, &list[i]);
        }
        pointers[i] = &list[i];
    }
    return module_.mainEntry()(HostCmdRender, &in, &out, pointers.data(), output, nullptr);
}

}  // namespace fendrolith::host
