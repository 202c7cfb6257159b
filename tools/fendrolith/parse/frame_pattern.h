// File names that stand for one file per frame: a run of `#` (one digit each, `####` = 4 digits
// padded with zeros), a run of `@` (one digit each), or printf-style `%0Nd` / `%d`. Only the file
// name is searched, never the directories, and the last such token counts. `%%` is a percent
// sign, as in printf, in every name, a still's too: `o.%%d.png` names the one file `o.%d.png`.
#pragma once

#include <cstdint>
#include <string>

namespace fendrolith::cli {

class FramePattern {
public:
    explicit FramePattern(std::string path);

    bool HasFrameToken() const { return width_ > 0; }
    /// The path of `frame`: the token replaced by the number padded with zeros to the token's
    /// width (a minus sign counts in the width, as in printf). Without a token, the path itself.
    /// Either way each `%%` becomes `%`.
    std::string PathOf(int32_t frame) const;
    const std::string& text() const { return path_; }

private:
    std::string path_;
    size_t tokenStart_ = 0;
    size_t tokenLength_ = 0;
    int width_ = 0;
};

}  // namespace fendrolith::cli
