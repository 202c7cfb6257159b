// The module's parameters as a host binds them, from the one parameter table: the names in the
// module's order, so that a row's slot in the binding is its moduleIndex - 1, and the texts a
// host's messages name the transfer modes with.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "api/effect_names.h"
#include "api/effect_params.h"

namespace fendrolith::host {

/// The names to bind, kModuleRows' in their order.
inline std::vector<std::string> ModuleRowNames() {
    std::vector<std::string> names;
    for (const ParamRow* row : kModuleRows) names.emplace_back(row->name);
    return names;
}

/// A module row's slot in a binding made with ModuleRowNames().
constexpr std::size_t BindingSlot(const ParamRow& row) { return static_cast<std::size_t>(row.moduleIndex - 1); }

/// What a transfer mode may be written as, for a message: "composite, screen, add, alpha-add or 1-4".
inline std::string TransferModeUsage() {
    std::string list;
    for (const TransferModeName& name : kTransferModeNames) {
        if (!list.empty()) list += ", ";
        list += name.keyword;
    }
    return list + " or 1-" + std::to_string(kTransferModeNames.size());
}

}  // namespace fendrolith::host
