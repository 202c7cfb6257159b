// Small pieces of text the tool's messages are made of, written once.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "api/host_api.h"
#include "host/input_error.h"
#include "api/effect_names.h"

namespace fendrolith::cli {

using host::Quoted;

/// The first line of a library's message, without trailing blanks; "unknown error" when empty.
inline std::string FirstLine(std::string text) {
    const size_t newline = text.find('\n');
    if (newline != std::string::npos) text.resize(newline);
    while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text.empty() ? "unknown error" : text;
}

/// ASCII lower case; file extensions and keywords compare without case.
inline std::string Lowercase(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

/// A four-character code as text, most significant byte first; unprintable bytes become '?'.
inline std::string FourCharacters(uint32_t code) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((code >> shift) & 0xFF);
        text += (c >= 32 && c < 127) ? c : '?';
    }
    return text;
}

/// The transfer modes' keywords as a list for messages: "composite, screen, add, alpha-add".
inline std::string TransferModeKeywords() {
    std::string list;
    for (const TransferModeName& name : kTransferModeNames) {
        if (!list.empty()) list += ", ";
        list += name.keyword;
    }
    return list;
}

}  // namespace fendrolith::cli
