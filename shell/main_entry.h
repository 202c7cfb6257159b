// The command entry and the registration call, as exported by the module.
#pragma once

#include "api/host_api.h"

extern "C" {

HOST_MODULE_EXPORT int32_t MainEntry(int32_t command, HostInData* in, HostOutData* out,
                                     ParamDefinition** params, PixelWorld* output, void* extra);

HOST_MODULE_EXPORT int32_t PluginDataEntryFunction2(void* hostPtr, RegistrationCallback callback,
                                                    const HostBasicSuite* basicSuite,
                                                    const char* hostName, const char* hostVersion);
}

namespace fendrolith {

// The command handlers behind MainEntry; they may throw, MainEntry never does.
int32_t WriteAboutText(HostInData* in, HostOutData* out);
int32_t SetGlobalFlags(HostOutData* out);
int32_t RunRenderCommand(HostInData* in, HostOutData* out, ParamDefinition** params,
                         PixelWorld* output);

}  // namespace fendrolith
