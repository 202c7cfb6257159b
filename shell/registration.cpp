/*
 * Describes the module to the host through one callback call, whose result becomes the function's
 * own.
 */
#include "shell/identity.h"
#include "shell/main_entry.h"

extern "C" int32_t PluginDataEntryFunction2(void* hostPtr, RegistrationCallback callback,
                                            const HostBasicSuite* /*basicSuite*/,
                                            const char* /*hostName*/,
                                            const char* /*hostVersion*/) {
    namespace id = fendrolith::identity;
    // Nothing can be registered without a callback, so the host gets an error instead of a null
    // call.
    if (callback == nullptr) return HostErrGeneric;
    return callback(hostPtr, id::kName, id::kMatchName, id::kCategory, id::kEntryPointName,
                    static_cast<int32_t>(id::kKindEffect), id::kInterfaceMajor,
                    id::kInterfaceMinor, id::kRegistrationReserved, id::kSupportUrl);
}
