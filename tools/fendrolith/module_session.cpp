#include "tools/fendrolith/module_session.h"

#include <filesystem>
#include <system_error>

#include "tools/fendrolith/tool_error.h"

#ifndef FENDROLITH_DEFAULT_MODULE
#define FENDROLITH_DEFAULT_MODULE "Fendrolith.so"
#endif

namespace fendrolith::cli {
namespace {

namespace fs = std::filesystem;

void Check(int32_t code, const char* step) {
    if (code != HostErrNone) {
        throw ToolError(std::string("the module failed ") + step + " (code " + std::to_string(code) + ")");
    }
}

}  // namespace

std::string DefaultModulePath() {
    std::error_code ec;
    const std::string built = FENDROLITH_DEFAULT_MODULE;
    if (fs::exists(built, ec)) return built;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const fs::path beside = self.parent_path() / "Fendrolith.so";
        if (fs::exists(beside, ec)) return beside.string();
    }
    return built;
}

ModuleSession OpenModuleSession(const std::string& path) {
    ModuleSession session;
    std::string error;
    session.module = host::EffectModule::Load(path, &error);
    if (!session.module) throw ToolError(error);
    session.host = std::make_unique<host::EffectHost>(*session.module);
    Check(session.host->QueryRegistration(&session.registration), "registration");
    Check(session.host->GlobalSetup(&session.globals), "global setup");
    Check(session.host->SetupParams(&session.definitions, &session.paramCount), "parameter setup");
    return session;
}

}  // namespace fendrolith::cli
