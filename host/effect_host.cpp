/*
 * Turns each EffectHost method into one call of the loaded module's entry points. The main-entry
 * methods build a CallServices on the stack, point it at the caller's data, derive the input
 * record from it and pass a command; its overrides answer the services from those pointers. The
 * module's result code goes back to the caller unchanged.
 */
#include "host/effect_host.h"

#include <cstring>

#include "host/host_kit.h"

namespace fendrolith::host {
namespace {

// Every host's configuration of the kit: parameters from the caller's definitions and values,
// progress to the caller's sink, and the definitions the module adds collected in order.
class CallServices final : public HostServices {
public:
    // Borrowed pointers, so what they name must outlive the entry call. A null one switches its
    // service off: parameter check-outs and AddParam then fail, the layer reads as zeros, values
    // stay as defined and progress lets the render go on.
    const std::vector<ParamDefinition>* definitions = nullptr;
    const PixelWorld* layer = nullptr;
    const ParamValueSource* values = nullptr;
    const ProgressSink* progress = nullptr;
    std::vector<ParamDefinition>* added = nullptr;

    int32_t CheckoutParam(int32_t index, int32_t time, int32_t timeStep, int32_t timeScale,
                          ParamDefinition* definition) override {
        if (definition == nullptr) return HostErrGeneric;
        if (index == 0) {
            std::memset(definition, 0, sizeof *definition);
            if (layer != nullptr) definition->u.layer = *layer;
            return HostErrNone;
        }
        // Parameters count from 1 but the list has no layer entry: with 4 definitions, indices 1
        // to 4 read entries 0 to 3 and 5 is refused.
        if (definitions == nullptr || index < 1 ||
            static_cast<size_t>(index) > definitions->size()) {
            return HostErrGeneric;
        }
        *definition = (*definitions)[static_cast<size_t>(index - 1)];
        // Only the first word of the value block is replaced; the rest keeps what the definition
        // held. An empty std::function would throw if called, hence the second test.
        if (values != nullptr && *values) {
            const int32_t word = (*values)(index, time, timeStep, timeScale);
            std::memcpy(&definition->u, &word, sizeof word);
        }
        return HostErrNone;
    }

    int32_t AddParam(int32_t, const ParamDefinition* definition) override {
        // The index argument is ignored: call order alone decides a parameter's position.
        if (added == nullptr || definition == nullptr) return HostErrGeneric;
        added->push_back(*definition);
        return HostErrNone;
    }

    int32_t Progress(int32_t rowsDone, int32_t rowsTotal) override {
        if (progress == nullptr || !*progress) return HostErrNone;
        return (*progress)(rowsDone, rowsTotal);
    }
};

struct RegistrationTarget {
    Registration* registration;
};

int32_t OnRegistration(void* hostPtr, const char* name, const char* matchName,
                       const char* category, const char* entryPointName, int32_t kind,
                       int32_t apiMajor, int32_t apiMinor, int32_t reserved,
                       const char* supportUrl) {
    // Copies the text, so the record does not depend on the module's strings later; a null becomes
    // empty because std::string cannot be built from one.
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
    CallServices services;
    HostInData in = services.MakeInData();
    return module_.mainEntry()(HostCmdGlobalSetup, &in, out, nullptr, nullptr, nullptr);
}

int32_t EffectHost::SetupParams(std::vector<ParamDefinition>* definitions,
                                int32_t* paramCount) const {
    CallServices services;
    // A reused vector must start empty, or the old entries would shift every parameter's index.
    definitions->clear();
    services.added = definitions;
    HostInData in = services.MakeInData();
    HostOutData out{};
    const int32_t code =
        module_.mainEntry()(HostCmdParamsSetup, &in, &out, nullptr, nullptr, nullptr);
    if (paramCount != nullptr) *paramCount = out.numParams;
    return code;
}

int32_t EffectHost::About(std::string* text) const {
    CallServices services;
    HostInData in = services.MakeInData();
    HostOutData out{};
    const int32_t code = module_.mainEntry()(HostCmdAbout, &in, &out, nullptr, nullptr, nullptr);
    // A message that fills the whole array has no terminator, and the string copy would then read
    // past its end.
    out.message[sizeof out.message - 1] = '\0';
    *text = out.message;
    return code;
}

int32_t EffectHost::Render(const FrameTiming& timing,
                           const std::vector<ParamDefinition>& definitions,
                           const ParamValueSource& values, const PixelWorld& input,
                           PixelWorld* output, const ProgressSink& progress) const {
    CallServices services;
    services.definitions = &definitions;
    services.layer = &input;
    services.values = &values;
    services.progress = &progress;
    HostInData in = services.MakeInData(timing);
    HostOutData out{};

    // The parameter list: the layer, then each parameter at the frame's own time.
    std::vector<ParamDefinition> list(definitions.size() + 1);
    std::memset(list.data(), 0, list.size() * sizeof(ParamDefinition));
    list[0].u.layer = input;
    // The list is at full size before addresses are taken, since growing it would leave these
    // pointers dangling.
    std::vector<ParamDefinition*> pointers(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        if (i > 0) {
            // The same routine answers check-outs, so both give the same value at the frame's
            // time. It cannot fail here: i stays within 1 to definitions.size().
            services.CheckoutParam(static_cast<int32_t>(i), timing.currentTime, timing.timeStep,
                                   timing.timeScale, &list[i]);
        }
        pointers[i] = &list[i];
    }
    return module_.mainEntry()(HostCmdRender, &in, &out, pointers.data(), output, nullptr);
}

}  // namespace fendrolith::host
