// The host's side of the module's parameters, written once for every host of ours: each
// parameter a host sets is found by its registered name, and its range and default are read
// from the module's own definition, never restated. A binding is immutable once made, so any
// number of frames may render through it at once, each with its own answers.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "api/host_api.h"
#include "host/effect_host.h"
#include "host/input_error.h"
#include "host/keyframes.h"

namespace fendrolith::host {

/// One module parameter found by name, as its definition describes it, in the effect's units
/// (the number a Fixed16 word stands for; a popup's choice counting from 1).
struct BoundParam {
    std::string name;
    int32_t index = 0;  // as the module checks it out: 1 is its first parameter
    int32_t type = 0;   // ParamType...
    /// A slider's valid range. Without one (an angle), what a Fixed16 word can hold.
    bool ranged = false;
    double minimum = -kFixedValueLimit;
    double maximum = kFixedValueLimit;
    /// The definition's default: a slider's or angle's in units, a popup's choice.
    double defaultValue = 0.0;
    /// A popup's number of choices; 0 for other types.
    int32_t choices = 0;

    /// `units` held in the definition's own range; unchanged where the definition has none
    /// (ToFixed16 holds what lies beyond the Fixed16 range at its ends).
    double Clamped(double units) const {
        return ranged ? std::clamp(units, minimum, maximum) : units;
    }
    /// Throws InputError naming `option` when a key of `track` lies outside the range.
    void CheckRange(const Track& track, std::string_view option) const {
        CheckTrackRange(track, minimum, maximum, option);
    }
};

/// A host's own number for a parameter as the effect's units: units = scale x (value - offset).
/// The inverse gives the host's number for the module's default, so no default is restated.
struct LinearMap {
    double scale = 1.0;
    double offset = 0.0;
    double ToUnits(double value) const { return scale * (value - offset); }
    double FromUnits(double units) const { return units / scale + offset; }
};

/// Thrown when the module has no parameter of a name the host binds.
class BindingError : public InputError {
public:
    using InputError::InputError;
};

class ParamBinding {
public:
    /// The first value word a bound parameter checks out: `slot` is its place in the names the
    /// binding was made with; the times are the module's, as it asks.
    using BoundWord =
        std::function<int32_t(std::size_t slot, int32_t time, int32_t timeStep, int32_t timeScale)>;

    /// Finds each of `names` among `definitions` (the module's parameter table, without the
    /// layer). Throws BindingError "the module has no parameter named "NAME"" for the first
    /// name it lacks.
    ParamBinding(std::vector<ParamDefinition> definitions, const std::vector<std::string>& names);

    /// The bound parameters, in the order of the names.
    const BoundParam& operator[](std::size_t slot) const { return table_->bound[slot]; }
    std::size_t size() const { return table_->bound.size(); }
    const std::vector<ParamDefinition>& definitions() const { return table_->definitions; }

    /// What EffectHost::Render asks at every check-out: the bound parameters' words from `word`,
    /// every other parameter's registered value, 0 for an index the module does not have. The
    /// source holds the table it reads, so it may outlive the binding.
    ParamValueSource Source(BoundWord word) const;

private:
    struct Table {
        std::vector<ParamDefinition> definitions;
        std::vector<BoundParam> bound;
        std::vector<int32_t> slotOf;        // by index; -1 for a parameter not bound
        std::vector<int32_t> registered;    // by index: the definition's first value word
    };
    std::shared_ptr<const Table> table_;
};

}  // namespace fendrolith::host
