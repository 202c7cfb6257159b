// Where each frame's layer comes from: the built-in sample layer, one still shared by every
// frame, or one file of a sequence per frame; scaled down when the render asks for it.
#pragma once

#include <cstdint>

#include "tools/fendrolith/frame_pattern.h"
#include "tools/fendrolith/host_world.h"
#include "tools/fendrolith/render_request.h"

namespace fendrolith::cli {

class LayerSource {
public:
    /// Keeps a reference to `request`, which must outlive the source.
    LayerSource(const RenderRequest& request, bool deep);

    bool IsSequence() const;

    /// Reads a still (or makes the sample layer) once for every frame; nothing for a sequence.
    /// Throws ToolError.
    void LoadStill();

    /// The layer of `frame`: the shared still, or that frame's file of the sequence read into
    /// `own`. Safe from several threads. Throws ToolError.
    const HostWorld& LayerOf(int32_t frame, HostWorld* own) const;

private:
    HostWorld Scaled(HostWorld layer) const;

    const RenderRequest& request_;
    FramePattern pattern_;
    bool deep_;
    HostWorld still_;
};

}  // namespace fendrolith::cli
