// The one failure type of the tool: a single line that names the problem for the user.
#pragma once

#include <stdexcept>
#include <string>

namespace fendrolith::cli {

class ToolError : public std::runtime_error {
public:
    explicit ToolError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace fendrolith::cli
