/*
 * Turns the user's choices into the function that yields a parameter's value at a given time.
 * Ranges are checked once, against the definitions the module registered, so the returned function
 * checks nothing itself. Slots 0 to 2 are the tracks of kTrackParams in order, and slot 3 is the
 * transfer mode.
 */
#include "tools/fendrolith/job/param_values.h"

#include <string>

#include "api/world.h"
#include "host/param_binding.h"
#include "host/param_rows.h"
#include "tools/fendrolith/parse/tool_error.h"

namespace fendrolith::cli {

host::ParamValueSource BindParamValues(const std::vector<ParamDefinition>& definitions,
                                       const ParamChoices& choices) {
    const host::ParamBinding binding(definitions, host::ModuleRowNames());
    // A value outside the parameter's range is a bad command line, whichever option holds it.
    for (size_t k = 0; k < kTrackParams.size(); ++k) {
        try {
            binding[k].CheckRange(choices.*kTrackParams[k].track, kTrackParams[k].row->toolOption);
        } catch (const host::InputError& error) {
            throw UsageError(error.what());
        }
    }
    const host::BoundParam& mode = binding[kTrackParams.size()];
    // Choices count from 1: with 5 offered, 1 to 5 pass, and 0 or 6 is a usage error.
    if (mode.type == ParamTypePopup &&
        (choices.transferMode < 1 || choices.transferMode > mode.choices)) {
        throw UsageError(std::string(kTransferModeRow.toolOption) + ": the module offers only " +
                         std::to_string(mode.choices) + " transfer modes");
    }
    // The function shares ownership of one constant copy, so it does not depend on the caller's
    // `choices` staying alive.
    auto held = std::make_shared<const ParamChoices>(choices);
    return binding.Source([held](size_t slot, int32_t time, int32_t timeStep, int32_t) -> int32_t {
        if (slot == kTrackParams.size()) return held->transferMode;
        const host::Track& track = held.get()->*kTrackParams[slot].track;
        return host::ToFixed16(track.ValueAt(FramePosition(time, timeStep)));
    });
}

}  // namespace fendrolith::cli
