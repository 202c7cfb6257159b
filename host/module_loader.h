// Loads an effect module and finds its two exported entry points, as a host does.
#pragma once

#include <memory>
#include <string>

#include "api/host_api.h"

namespace fendrolith::host {

class EffectModule {
public:
    // Null with a one-line reason in `error` when the file cannot be loaded or lacks an entry.
    static std::unique_ptr<EffectModule> Load(const std::string& path, std::string* error);
    ~EffectModule();
    EffectModule(const EffectModule&) = delete;
    EffectModule& operator=(const EffectModule&) = delete;

    MainEntryFunc mainEntry() const { return mainEntry_; }
    PluginDataEntryFunc pluginDataEntry() const { return pluginDataEntry_; }
    const std::string& path() const { return path_; }
    // The OS handle (HMODULE on Windows, dlopen handle elsewhere).
    void* handle() const { return handle_; }

private:
    EffectModule() = default;
    void* handle_ = nullptr;
    MainEntryFunc mainEntry_ = nullptr;
    PluginDataEntryFunc pluginDataEntry_ = nullptr;
    std::string path_;
};

}  // namespace fendrolith::host
