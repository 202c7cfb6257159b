/*
 * Turns a code address inside the plug-in into a module path, opens that module as a session and
 * binds its parameters by name. Exceptions from these steps end here as a null result and a filled
 * failure record. A mutex and a weak pointer let concurrent callers share one opened effect.
 */
#include "host/plugin_effect.h"

#include <mutex>
#include <utility>

#include "host/param_rows.h"

namespace fendrolith::host {

std::filesystem::path PluginModulePath(const void* code, const std::string& buildTreeModule,
                                       const std::string& installedModule) {
    const std::filesystem::path directory = DirectoryOfCode(code);
    // The first candidate is taken without a look at the disk, so inside a build tree an absent
    // module fails to open instead of giving way to the installed one.
    return ModuleCandidates(directory, directory.parent_path(), buildTreeModule, installedModule)
        .front();
}

std::shared_ptr<const PluginEffect> OpenPluginEffect(const std::filesystem::path& path,
                                                     const std::vector<std::string>& names,
                                                     PluginEffectFailure* failure) {
    try {
        ModuleSession session = OpenModuleSession(path.string());
        // The binding gets its own copy of the definitions, so moving the session afterwards
        // leaves it intact.
        ParamBinding binding(session.definitions, names);
        return std::make_shared<const PluginEffect>(
            PluginEffect{std::move(session), std::move(binding)});
    } catch (const SessionError& error) {
        if (error.step() == SessionError::Step::Load) {
            // The loader's reason names the path too; it is said once.
            std::string reason = error.what();
            const std::string named = "cannot load module " + path.string() + ": ";
            if (reason.starts_with(named)) reason.erase(0, named.size());
            *failure = {false, "cannot load the effect module " + path.string() + ": " + reason};
        } else {
            *failure = {true, "the effect module " + path.string() + " failed to set up (code " +
                                  std::to_string(error.code()) + ")"};
        }
    } catch (const BindingError& error) {
        *failure = {true, path.string() + ": " + error.what()};
    }
    return nullptr;
}

std::shared_ptr<const PluginEffect> SharedPluginEffect(const void* code, const std::string& buildTreeModule,
                                                       const std::string& installedModule,
                                                       PluginEffectFailure* failure) {
    // One per plug-in binary: the kit is linked into each, and none exports it.
    static std::mutex mutex;
    static std::weak_ptr<const PluginEffect> shared;
    // Held through the whole opening, so callers arriving together wait and then share the first
    // one's result.
    std::lock_guard<std::mutex> lock(mutex);
    if (std::shared_ptr<const PluginEffect> effect = shared.lock()) return effect;
    std::shared_ptr<const PluginEffect> effect =
        OpenPluginEffect(PluginModulePath(code, buildTreeModule, installedModule), ModuleRowNames(), failure);
    // A failure stores nothing, which is what lets a later call try again.
    if (effect) shared = effect;
    return effect;
}

}  // namespace fendrolith::host
