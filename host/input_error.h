// The one failure type of our hosts' text parsers and checks: a single line that names the
// problem for the user. The tool reports it as it is; the filter prints it once and goes on.
#pragma once

#include <algorithm>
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

/// The most of a value that a message quotes: enough to recognise it, never a screenful.
inline constexpr size_t kShownValueBytes = 48;

/// What a message shows of a value longer than kShownValueBytes: its start (never cutting a
/// UTF-8 character), "...", and how long it is.
inline std::string ShortenedValue(std::string_view text, std::string_view quote) {
    size_t shown = kShownValueBytes;
    while (shown > 0 && (static_cast<unsigned char>(text[shown]) & 0xC0) == 0x80) --shown;
    std::string value(quote);
    value.append(text.substr(0, shown));
    value.append("...");
    value.append(quote);
    size_t characters = 0;  // UTF-8 characters: every byte but the continuing ones
    for (const char c : text) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    value.append(" (" + std::to_string(characters) + " characters)");
    return value;
}

/// `text` between single quotes, as messages show what the user typed; a long one only by its
/// start and length: 'xxxx...' (300000 characters).
inline std::string Quoted(std::string_view text) {
    if (text.size() > kShownValueBytes) return ShortenedValue(text, "'");
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about "'" + std::string(...).
    std::string quoted(1, '\'');
    quoted.append(text);
    quoted.push_back('\'');
    return quoted;
}

/// `message` with every word (a run without spaces) longer than kShownValueBytes shortened as
/// Quoted shortens a value, for the messages of libraries that quote a value whole.
inline std::string LongWordsShortened(std::string_view message) {
    std::string line;
    for (size_t at = 0; at <= message.size();) {
        const size_t end = std::min(message.find(' ', at), message.size());
        const std::string_view word = message.substr(at, end - at);
        line.append(word.size() > kShownValueBytes ? ShortenedValue(word, "") : std::string(word));
        if (end < message.size()) line.push_back(' ');
        at = end + 1;
    }
    return line;
}

}  // namespace fendrolith::host
