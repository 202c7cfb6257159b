// The effect module as a plug-in of ours opens it: found from the plug-in's own file, loaded,
// set up and the parameters it sets bound by name, once per process; then only read, by any
// number of frames at once.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/module_session.h"
#include "host/param_binding.h"

namespace fendrolith::host {

struct PluginEffect {
    ModuleSession session;
    ParamBinding binding;
};

/// The module a plug-in loads, from the directory D of the object whose code holds `code` (the
/// plug-in passes one of its own functions): `buildTreeModule` in D's parent when that is a
/// build tree, else D / `installedModule` (see ModuleCandidates).
std::filesystem::path PluginModulePath(const void* code, const std::string& buildTreeModule,
                                       const std::string& installedModule);

/// Why a plug-in's module did not open, as one message that names the module once.
struct PluginEffectFailure {
    bool loaded = false;  // the module loaded, then failed to set up or to bind a parameter
    std::string message;
};

/// Opens the module at `path` and binds `names`; null, with `*failure` told why, when a step
/// fails.
std::shared_ptr<const PluginEffect> OpenPluginEffect(const std::filesystem::path& path,
                                                     const std::vector<std::string>& names,
                                                     PluginEffectFailure* failure);

/// The module every instance of this plug-in shares, found as PluginModulePath finds it and with
/// the module's own parameters bound: the first caller opens it, and it stays open while any
/// caller holds it. Null, with `*failure` told why, when it does not open; the next call tries
/// again.
std::shared_ptr<const PluginEffect> SharedPluginEffect(const void* code, const std::string& buildTreeModule,
                                                       const std::string& installedModule,
                                                       PluginEffectFailure* failure);

}  // namespace fendrolith::host
