/*
 * Resolves parameter names to the module's indices once, at construction, and from then on answers
 * check-outs by table lookup. The lookup tables are indexed by the module's own numbering, which
 * starts at 1: one leads to the bound slot, the other holds the value to fall back on. The
 * finished table is shared as const, and each source keeps its own reference to it, so lookups
 * need no lock.
 */
#include "host/param_binding.h"

#include "api/world.h"

namespace fendrolith::host {
namespace {

BoundParam Describe(const ParamDefinition& definition, int32_t index) {
    BoundParam param;
    param.name = ParamName(definition);
    param.index = index;
    param.type = definition.type;
    // The type tells which member of the union holds the data. Types without a case keep
    // BoundParam's defaults but can still be bound.
    switch (definition.type) {
        case ParamTypeFixedSlider:
            param.ranged = true;
            param.minimum = FromFixed16(definition.u.slider.validMin);
            param.maximum = FromFixed16(definition.u.slider.validMax);
            param.defaultValue = FromFixed16(definition.u.slider.defaultValue);
            break;
        case ParamTypeAngle:
            param.defaultValue = FromFixed16(definition.u.angle.defaultValue);
            break;
        case ParamTypePopup:
            // Popup values are plain choice numbers, so they skip the Fixed16 conversion.
            param.choices = definition.u.popup.numChoices;
            param.defaultValue = definition.u.popup.defaultValue;
            break;
        default:
            break;
    }
    return param;
}

}  // namespace

ParamBinding::ParamBinding(std::vector<ParamDefinition> definitions,
                           const std::vector<std::string>& names) {
    auto table = std::make_shared<Table>();
    table->definitions = std::move(definitions);
    const std::size_t count = table->definitions.size();
    // Entry 0 stays unused: three definitions give entries 0 to 3.
    table->slotOf.assign(count + 1, -1);
    table->registered.assign(count + 1, 0);
    for (std::size_t i = 0; i < count; ++i) {
        table->registered[i + 1] = FirstValueWord(table->definitions[i]);
    }
    for (std::size_t slot = 0; slot < names.size(); ++slot) {
        std::size_t found = 0;
        // 0 can mean "not found" because indices start at 1. The first definition with a matching
        // name wins.
        for (std::size_t i = 0; i < count && found == 0; ++i) {
            if (ParamName(table->definitions[i]) == names[slot]) found = i + 1;
        }
        if (found == 0) {
            throw BindingError("the module has no parameter named \"" + names[slot] + "\"");
        }
        // A name listed twice gets two bound entries, but its check-outs go to the later slot.
        table->slotOf[found] = static_cast<int32_t>(slot);
        table->bound.push_back(
            Describe(table->definitions[found - 1], static_cast<int32_t>(found)));
    }
    table_ = std::move(table);
}

ParamValueSource ParamBinding::Source(BoundWord word) const {
    return [table = table_, word = std::move(word)](int32_t index, int32_t time, int32_t timeStep,
                                                    int32_t timeScale) -> int32_t {
        // With three parameters the table has four entries, so index 4 and index 0 both answer 0.
        if (index < 1 || static_cast<std::size_t>(index) >= table->slotOf.size()) return 0;
        const int32_t slot = table->slotOf[static_cast<std::size_t>(index)];
        if (slot < 0) return table->registered[static_cast<std::size_t>(index)];
        // Runs on the thread that asks, so a callable shared between threads must stand concurrent
        // calls.
        return word(static_cast<std::size_t>(slot), time, timeStep, timeScale);
    };
}

}  // namespace fendrolith::host
