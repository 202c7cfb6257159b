// The one failure type of our hosts' text parsers and checks: a single line that names the
// problem for the user. The tool reports it as it is; the filter prints it once and goes on.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

namespace fendrolith::host {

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

class InputError : public std::runtime_error {
public:
    explicit InputError(const std::string& message) : std::runtime_error(OneLine(message)) {}
};

/// `text` between single quotes, as messages show what the user typed.
inline std::string Quoted(std::string_view text) {
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about "'" + std::string(...).
    std::string quoted(1, '\'');
    quoted.append(text);
    quoted.push_back('\'');
    return quoted;
}

}  // namespace fendrolith::host
