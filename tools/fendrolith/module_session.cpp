/*
 * Finds the effect module's file, loads it and takes it through registration, global setup and
 * parameter setup, in that order, so that a caller gets a session whose fields are filled in. An
 * empty path starts a search that prefers a requested path, then the environment variable, then
 * places relative to the executable. What the process knows is gathered in one step and judged in
 * another, so the order of preference can be followed without a real environment. A module that
 * cannot be found, loaded or set up ends in a ToolError.
 */
#include "tools/fendrolith/module_session.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "tools/fendrolith/tool_error.h"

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

// `step` completes the sentence: "global setup" with code 3 reads "the module failed global setup
// (code 3)".
void Check(int32_t code, const char* step) {
    if (code != HostErrNone) {
        throw ToolError(std::string("the module failed ") + step + " (code " + std::to_string(code) + ")");
    }
}

}  // namespace

ModuleSearch ThisProcessSearch(const std::string& requested) {
    ModuleSearch search;
    search.requested = requested;
    // Code to load named by the environment: not taken when the tool runs with raised privileges.
    if (const char* value = ::secure_getenv(kModuleVariable)) search.variable = value;
    // An unreadable link leaves `executable` empty, which matters only if FindModule gets as far
    // as needing it.
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) search.executable = self;
    return search;
}

std::string FindModule(const ModuleSearch& search) {
    if (!search.requested.empty()) return search.requested;
    // An empty variable counts as unset. A set one that names nothing is an error, not a reason to
    // look further, so a mistyped path cannot quietly load a different module.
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
    std::vector<fs::path> candidates;
    const fs::path toolDir = search.executable.parent_path();
    std::error_code ec;
    // A CMakeCache.txt beside the tool marks a build tree, whose own module is then tried before
    // the installed one.
    if (fs::is_regular_file(toolDir / "CMakeCache.txt", ec)) {
        candidates.push_back(toolDir / FENDROLITH_BUILD_TREE_MODULE);
    }
    candidates.push_back((toolDir / FENDROLITH_INSTALLED_MODULE).lexically_normal());
    std::string lookedIn;
    for (const fs::path& candidate : candidates) {
        if (fs::is_regular_file(candidate, ec)) return candidate.string();
        lookedIn += (lookedIn.empty() ? "" : ", ") + candidate.string();
    }
    throw ToolError("no effect module found: looked in " + lookedIn + hint);
}

ModuleSession OpenModuleSession(const std::string& path) {
    ModuleSession session;
    std::string error;
    const std::string found = path.empty() ? FindModule(ThisProcessSearch("")) : path;
    session.module = host::EffectModule::Load(found, &error);
    if (!session.module) throw ToolError(error);
    // The host is made from the loaded module, so loading comes first. ModuleSession declares the
    // two in the same order, which destroys the host before the module.
    session.host = std::make_unique<host::EffectHost>(*session.module);
    Check(session.host->QueryRegistration(&session.registration), "registration");
    Check(session.host->GlobalSetup(&session.globals), "global setup");
    Check(session.host->SetupParams(&session.definitions, &session.paramCount), "parameter setup");
    return session;
}

}  // namespace fendrolith::cli
