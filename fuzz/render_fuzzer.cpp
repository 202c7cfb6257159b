// Drives MainEntry's render command with records, parameters and pixels taken from the input.
#include <cstdio>
#include <cstdlib>

#include "fuzz/render_case.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fendrolith::fuzz::RenderCase renderCase = fendrolith::fuzz::DecodeRenderCase(data, size);
    const fendrolith::fuzz::CaseResult result = fendrolith::fuzz::RunGuardedRender(renderCase);
    if (!result.violation.empty()) {
        std::fprintf(stderr, "render violation: %s\n", result.violation.c_str());
        std::abort();
    }
    return 0;
}
