// The one failure type of the tool: a single line that names the problem for the user. It is the
// hosts' input error, so what the shared parsers in host/ throw is reported the same way.
#pragma once

#include "host/input_error.h"

namespace fendrolith::cli {

using host::OneLine;
using ToolError = host::InputError;

}  // namespace fendrolith::cli
