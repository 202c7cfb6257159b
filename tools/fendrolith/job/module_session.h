// Where the tool finds its effect module, and the host kit's module session opened on it with
// the tool's messages.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/module_session.h"

namespace fendrolith::cli {

using host::ModuleSession;

/// The environment variable that names the module when --module is not given.
inline constexpr const char* kModuleVariable = "FENDROLITH_MODULE";

/// What the module lookup looks at, so that it can be tried on any layout.
struct ModuleSearch {
    std::string requested;          // --module, empty when not given
    std::optional<std::string> variable;  // FENDROLITH_MODULE, when set
    std::filesystem::path executable;     // the running tool, empty when unknown
};

/// The lookup as this process sees it: --module, its environment, /proc/self/exe.
ModuleSearch ThisProcessSearch(const std::string& requested);

/// The module to load, the first of: `requested`; the variable when set and not empty; the
/// module built beside the tool when the tool runs from its CMake build tree (a CMakeCache.txt
/// beside it); ../lib/fendrolith/Fendrolith.so from the tool's directory. Throws ToolError
/// naming every place looked in when none of them holds a file.
std::string FindModule(const ModuleSearch& search);

/// The host kit's module session on the tool's module (found by FindModule when `path` is
/// empty): loaded, with registration, global setup and parameter setup run. Throws ToolError with the module's code when one of them fails.
ModuleSession OpenToolModule(const std::string& path);

}  // namespace fendrolith::cli
