// The Linux module has no resources: it carries the same property list in an ELF section of
// its own, ".pipl", where a host finds it in the module file (tests/resources/module_pipl.cpp). The array
// has internal linkage, so it adds nothing to the module's exports.
#include "resources/pipl.h"

namespace {

[[gnu::section(".pipl"), gnu::used]] constexpr auto kModulePipl = fendrolith::pipl::kBytes;

}  // namespace
