/*
 * Registered parameters are matched to the user's choices by name once, up front, and later value
 * requests are answered by index alone. Binding copies the choices into a shared block,
 * range-checks each matched track and points that parameter's slot at the copy; slots without a
 * track hold a constant word. The returned callable shares ownership of the block, so the slot
 * pointers stay valid while a copy of it lives, and calling it changes nothing in the block.
 */
#include "tools/fendrolith/param_values.h"

#include <cstring>
#include <string>

#include "host/world.h"
#include "params/effect_names.h"
#include "tools/fendrolith/text.h"
#include "tools/fendrolith/tool_error.h"

namespace fendrolith::cli {
namespace {

struct Binding {
    const host::Track* track = nullptr;  // null: a constant word
    int32_t constant = 0;
};

struct Bindings {
    ParamChoices choices;
    std::vector<Binding> byIndex;  // [0] is the layer
};

constexpr double kFixedLimit = host::kFixedValueLimit;

// A value outside the parameter's range is a bad command line, whichever option holds it.
void CheckChoiceRange(const ParamDefinition& definition, const host::Track& track,
                      const char* option) {
    try {
        // Slider limits are stored in fixed point, so they are converted before the comparison.
        // Other types are held only to the limit of the fixed-point result.
        if (definition.type == ParamTypeFixedSlider) {
            host::CheckTrackRange(track, FromFixed(definition.u.slider.validMin),
                                  FromFixed(definition.u.slider.validMax), option);
        } else {
            host::CheckTrackRange(track, -kFixedLimit, kFixedLimit, option);
        }
    } catch (const host::InputError& error) {
        throw UsageError(error.what());
    }
}

}  // namespace

host::ParamValueSource BindParamValues(const std::vector<ParamDefinition>& definitions,
                                       const ParamChoices& choices) {
    auto bindings = std::make_shared<Bindings>();
    // Copied before any pointer is taken: slots must point into this block, since the caller's
    // choices may be gone when the callable runs.
    bindings->choices = choices;
    bindings->byIndex.resize(definitions.size() + 1);
    // The track parameters in their order, then the transfer mode.
    std::array<bool, kTrackParams.size() + 1> found{};
    for (size_t i = 0; i < definitions.size(); ++i) {
        const ParamDefinition& definition = definitions[i];
        Binding& binding = bindings->byIndex[i + 1];
        // The registered value is the fallback, kept unless a track or the transfer mode replaces
        // it below.
        binding.constant = host::FirstValueWord(definition);
        const std::string name = ParamName(definition);
        const host::Track* track = nullptr;
        const char* option = nullptr;
        for (size_t k = 0; k < kTrackParams.size(); ++k) {
            if (name != kTrackParams[k].name) continue;
            track = &(bindings->choices.*kTrackParams[k].track);
            option = kTrackParams[k].option;
            found[k] = true;
        }
        if (name == kTransferModeName) {
            found.back() = true;
            // Popup choices count from 1: with 5 offered, both 0 and 6 are refused.
            if (definition.type == ParamTypePopup &&
                (choices.transferMode < 1 || choices.transferMode > definition.u.popup.numChoices)) {
                throw UsageError(std::string(kTransferModeOption) + ": the module offers only " +
                                std::to_string(definition.u.popup.numChoices) + " transfer modes");
            }
            binding.constant = choices.transferMode;
        }
        if (track == nullptr) continue;
        CheckChoiceRange(definition, *track, option);
        binding.track = track;
    }
    const auto missing = [](const char* name) {
        return ToolError(std::string("the module has no parameter named \"") + name + "\"");
    };
    // Checked only after the whole loop, because the definitions may come in any order.
    for (size_t k = 0; k < kTrackParams.size(); ++k) {
        if (!found[k]) throw missing(kTrackParams[k].name);
    }
    if (!found.back()) throw missing(kTransferModeName);
    return [bindings](int32_t index, int32_t time, int32_t timeStep, int32_t) -> int32_t {
        // The layer's slot, negative indices and those past the end read as 0.
        if (index < 1 || static_cast<size_t>(index) >= bindings->byIndex.size()) return 0;
        const Binding& binding = bindings->byIndex[static_cast<size_t>(index)];
        if (binding.track == nullptr) return binding.constant;
        return host::ToFixed16(binding.track->ValueAt(FramePosition(time, timeStep)));
    };
}

}  // namespace fendrolith::cli
