// Drives the tool's keyframe, frame-list, frame-pattern and option parsers with the input as text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "fuzz/parsers_case.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string violation = fendrolith::fuzz::CheckParsers(text);
    if (!violation.empty()) {
        std::fprintf(stderr, "parser violation: %s\n", violation.c_str());
        std::abort();
    }
    return 0;
}
