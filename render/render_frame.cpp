#include "render/render_frame.h"

namespace fendrolith {

// Not yet drawn: a render must never report success until it draws the frame.
int32_t RenderFrame(const RenderContext&) { return HostErrGeneric; }

}  // namespace fendrolith
