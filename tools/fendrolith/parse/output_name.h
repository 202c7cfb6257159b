// An OUTPUT name, read once: its frame pattern and the kind of file it names, from its extension
// (any case). The checks before a run, the plan and the writers all read this one answer.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "tools/fendrolith/parse/frame_pattern.h"

namespace fendrolith::cli {

enum class OutputKind {
    Unknown,  // an extension the tool does not write
    Png,
    Tiff,
    Exr,
    Movie,  // .mov, .mp4, .mkv or .webm: every frame in one file
};

/// The kind of file `path`'s extension names.
OutputKind OutputKindOf(const std::string& path);

/// The image library's name of a still kind ("png", "tiff", "openexr"); empty for a movie and
/// for an unknown kind.
std::string ImageLibraryFormat(OutputKind kind);

class OutputName {
public:
    OutputName() : OutputName(std::string()) {}
    /// Not explicit: a request's output is set from its text.
    OutputName(std::string text) : pattern_(std::move(text)), kind_(OutputKindOf(pattern_.text())) {}

    const std::string& text() const { return pattern_.text(); }
    OutputKind kind() const { return kind_; }
    bool movie() const { return kind_ == OutputKind::Movie; }
    /// A frame pattern in the name: one file per frame (a movie takes none).
    bool sequence() const { return pattern_.HasFrameToken(); }
    /// The file of `frame`; a movie's and a still's one file for every frame.
    std::string PathOf(int32_t frame) const { return pattern_.PathOf(frame); }

private:
    FramePattern pattern_;
    OutputKind kind_;
};

}  // namespace fendrolith::cli
