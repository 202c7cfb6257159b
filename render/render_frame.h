// The render pass: one frame from parameters to pixels.
#pragma once

#include <cstdint>

#include "shell/render_context.h"

namespace fendrolith {

// Renders the frame the context describes in the output world's depth; returns 0 or a host code.
int32_t RenderFrame(const RenderContext& context);

}  // namespace fendrolith
