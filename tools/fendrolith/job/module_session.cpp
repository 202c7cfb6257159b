#include "tools/fendrolith/job/module_session.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "tools/fendrolith/parse/tool_error.h"

// Where the build puts the module and where an install puts it, relative to the tool's
// directory; relative, so that a moved build or install tree still finds its module.
#ifndef FENDROLITH_BUILD_TREE_MODULE
#define FENDROLITH_BUILD_TREE_MODULE "Fendrolith.so"
#endif
#ifndef FENDROLITH_INSTALLED_MODULE
#define FENDROLITH_INSTALLED_MODULE "../lib/fendrolith/Fendrolith.so"
#endif

namespace fendrolith::cli {
namespace {

namespace fs = std::filesystem;

}  // namespace

ModuleSearch ThisProcessSearch(const std::string& requested) {
    ModuleSearch search;
    search.requested = requested;
    // Code to load named by the environment: not taken when the tool runs with raised privileges.
    if (const char* value = ::secure_getenv(kModuleVariable)) search.variable = value;
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) search.executable = self;
    return search;
}

std::string FindModule(const ModuleSearch& search) {
    if (!search.requested.empty()) return search.requested;
    if (search.variable && !search.variable->empty()) {
        std::error_code ec;
        if (!fs::exists(*search.variable, ec)) {
            throw ToolError(std::string(kModuleVariable) + " names " + *search.variable +
                            ", which does not exist");
        }
        return *search.variable;
    }
    const std::string hint = std::string("; name one with --module PATH or ") + kModuleVariable;
    if (search.executable.empty()) {
        throw ToolError("no effect module found: cannot tell where fendrolith runs from" + hint);
    }
    const std::vector<fs::path> candidates =
        host::ModuleCandidates(search.executable.parent_path(), search.executable.parent_path(),
                               FENDROLITH_BUILD_TREE_MODULE, FENDROLITH_INSTALLED_MODULE);
    std::string lookedIn;
    for (const fs::path& candidate : candidates) {
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec)) return candidate.string();
        lookedIn += (lookedIn.empty() ? "" : ", ") + candidate.string();
    }
    throw ToolError("no effect module found: looked in " + lookedIn + hint);
}

ModuleSession OpenToolModule(const std::string& path) {
    const std::string found = path.empty() ? FindModule(ThisProcessSearch("")) : path;
    try {
        return host::OpenModuleSession(found);
    } catch (const host::SessionError& error) {
        throw ToolError(error.what());
    }
}

}  // namespace fendrolith::cli
