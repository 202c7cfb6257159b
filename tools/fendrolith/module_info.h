// What `fendrolith info` and `fendrolith about` print.
#pragma once

#include <string>

#include "tools/fendrolith/job/module_session.h"

namespace fendrolith::cli {

/// Identity, flags and the parameter definitions as the module registered them.
std::string DescribeModule(const ModuleSession& session);

/// The about text as the module wrote it, its carriage-return line breaks made newlines.
std::string AboutText(const ModuleSession& session);

}  // namespace fendrolith::cli
