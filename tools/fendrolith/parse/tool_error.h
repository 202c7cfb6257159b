// The one failure type of the tool: a single line that names the problem for the user. It is the
// hosts' input error, so what the shared parsers in host/ throw is reported the same way.
#pragma once

#include "host/input_error.h"

namespace fendrolith::cli {

using host::OneLine;
using ToolError = host::InputError;

/// A command-line value the run cannot take: a bad command line (exit 2), also when it shows
/// only once the module is loaded (a value outside a parameter's range) or the rate is known.
class UsageError : public ToolError {
public:
    using ToolError::ToolError;
};

/// "cannot read input PATH: REASON", the one form of every reading failure; `what` is "movie"
/// for a movie INPUT ("cannot read movie PATH: REASON").
inline ToolError ReadError(const std::string& path, const std::string& reason, const char* what = "input") {
    return ToolError(std::string("cannot read ") + what + " " + path + ": " + reason);
}

/// "cannot write output PATH: REASON", the one form of every writing failure.
inline ToolError WriteError(const std::string& path, const std::string& reason) {
    return ToolError("cannot write output " + path + ": " + reason);
}

}  // namespace fendrolith::cli
