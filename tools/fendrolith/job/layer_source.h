// Where each frame's layer comes from: the built-in sample layer, one still shared by every
// frame, one file of a sequence per frame, or one frame of a movie; scaled down when the render
// asks for it.
#pragma once

#include <cstdint>
#include <memory>

#include "tools/fendrolith/parse/frame_pattern.h"
#include <set>

#include "host/owned_world.h"
#include "tools/fendrolith/image/image_decode.h"
#include "tools/fendrolith/movie/movie_input.h"
#include "tools/fendrolith/job/render_request.h"

namespace fendrolith::cli {

class LayerSource {
public:
    /// Keeps a reference to `request` and `movie` (null unless INPUT is a movie), which must
    /// outlive the source.
    /// `imagesAreFrames`: the still INPUT holds several images, and frame N is image N.
    /// `deepFrames`, when given, makes each frame of a sequence 16-bit exactly when it is listed
    /// there, instead of as `deep`; it must outlive the source.
    LayerSource(const RenderRequest& request, bool deep, MovieFrames* movie = nullptr,
                bool imagesAreFrames = false, const std::set<int32_t>* deepFrames = nullptr);

    bool IsSequence() const;

    /// Reads a still (or makes the sample layer) once for every frame; nothing for a sequence.
    /// Throws ToolError.
    void LoadStill();

    /// The layer of `frame`: the shared still, or that frame's file of the sequence or frame of
    /// the movie read into `own`. Safe from several threads. Throws ToolError.
    const host::OwnedWorld& LayerOf(int32_t frame, host::OwnedWorld* own) const;

private:
    host::OwnedWorld Scaled(host::OwnedWorld layer) const;

    const RenderRequest& request_;
    FramePattern pattern_;
    bool deep_;
    const std::set<int32_t>* deepFrames_;
    MovieFrames* movie_;
    bool imagesAreFrames_;
    // The file of several images, kept open so that its images are read in one pass.
    std::unique_ptr<ImagePages> pages_;
    host::OwnedWorld still_;
};

}  // namespace fendrolith::cli
