// Finds the property list a loaded effect module carries: on Windows its resource of type
// "PIPL", id 16000, language 1033; on Linux the ".pipl" section of the module file, which holds
// the same bytes (the Linux module has no resources, and a section cannot go stale the way a
// file beside the module could).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/module_loader.h"

namespace fendrolith::host {

/// The raw list bytes; false with a one-line reason in `error` when the module has none.
bool ReadModulePipl(const EffectModule& module, std::vector<uint8_t>* bytes, std::string* error);

/// Where ReadModulePipl looks: "resource" or "section".
const char* ModulePiplPlace();

}  // namespace fendrolith::host
