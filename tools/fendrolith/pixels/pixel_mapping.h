// How file samples become world channels and back: the host kit's mappings, which the plug-ins
// share, so a file and a host image of the same samples render the same.
#pragma once

#include "host/sample_mapping.h"

namespace fendrolith::cli {

using host::File16ToWorld16;
using host::File16ToWorld8;
using host::File8ToWorld16;
using host::FloatToFile16;
using host::World16ToFile16;

}  // namespace fendrolith::cli
