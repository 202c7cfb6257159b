// The one failure type of the tool: a single line that names the problem for the user.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>

namespace fendrolith::cli {

/// `message` with every control character written as an escape, so text the user typed (which
/// may hold line breaks) cannot split the message into several lines.
inline std::string OneLine(const std::string& message) {
    std::string line;
    line.reserve(message.size());
    for (const char c : message) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            line += c;
        } else if (c == '\n') {
            line += "\\n";
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(byte));
            line += escape;
        }
    }
    return line;
}

class ToolError : public std::runtime_error {
public:
    explicit ToolError(const std::string& message) : std::runtime_error(OneLine(message)) {}
};

}  // namespace fendrolith::cli
