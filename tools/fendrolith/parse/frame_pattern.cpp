#include "tools/fendrolith/parse/frame_pattern.h"

#include <cctype>
#include <cstdint>
#include <string_view>

namespace fendrolith::cli {
namespace {

// Literal text of a pattern: each %% becomes one percent sign.
std::string Unescaped(std::string_view text) {
    std::string plain;
    plain.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        plain += text[i];
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%') ++i;
    }
    return plain;
}

}  // namespace

FramePattern::FramePattern(std::string path) : path_(std::move(path)) {
    const size_t slash = path_.find_last_of('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    size_t i = nameStart;
    while (i < path_.size()) {
        const char c = path_[i];
        if (c == '#' || c == '@') {
            size_t end = i;
            while (end < path_.size() && path_[end] == c) ++end;
            tokenStart_ = i;
            tokenLength_ = end - i;
            width_ = static_cast<int>(end - i);
            i = end;
            continue;
        }
        if (c == '%') {
            // %% is a percent sign, as in printf: never the start of a token.
            if (i + 1 < path_.size() && path_[i + 1] == '%') {
                i += 2;
                continue;
            }
            // %d or %0Nd with N from 1 to 9.
            if (i + 1 < path_.size() && path_[i + 1] == 'd') {
                tokenStart_ = i;
                tokenLength_ = 2;
                width_ = 1;
                i += 2;
                continue;
            }
            if (i + 3 < path_.size() && path_[i + 1] == '0' &&
                std::isdigit(static_cast<unsigned char>(path_[i + 2])) && path_[i + 2] != '0' &&
                path_[i + 3] == 'd') {
                tokenStart_ = i;
                tokenLength_ = 4;
                width_ = path_[i + 2] - '0';
                i += 4;
                continue;
            }
        }
        ++i;
    }
}

std::string FramePattern::PathOf(int32_t frame) const {
    if (!HasFrameToken()) return Unescaped(path_);
    // Padded by hand: a token may be wider than any fixed buffer, and a cut number would give
    // several frames one file name.
    const int64_t wide = frame;
    const std::string digits = std::to_string(wide < 0 ? -wide : wide);
    const size_t sign = wide < 0 ? 1 : 0;
    const size_t width = static_cast<size_t>(width_);
    std::string path = Unescaped(std::string_view(path_).substr(0, tokenStart_));
    if (sign != 0) path += '-';
    if (digits.size() + sign < width) path.append(width - digits.size() - sign, '0');
    path += digits;
    path += Unescaped(std::string_view(path_).substr(tokenStart_ + tokenLength_));
    return path;
}

}  // namespace fendrolith::cli
