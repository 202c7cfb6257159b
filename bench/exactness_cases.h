// Randomised renders whose output hashes pin the render's bytes: a list written from one build
// must be reproduced exactly by every later one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench/bench_host.h"

namespace fendrolith::bench {

// One render: layer size, depth, strides, content, parameters, time, shutter and scale.
struct ExactnessCase {
    std::string name;
    FrameSetup setup;
    int32_t width = 0;
    int32_t height = 0;
    bool deep = false;
    int32_t inputPad = 0;  // bytes beyond the pixels in every row
    int32_t outputPad = 0;
    bool inputBottomUp = false;  // negative row stride
    bool outputBottomUp = false;
    bool realistic = false;  // realistic layer instead of random pixels
    bool overRange = false;  // 16-bit channels up to 65535
    uint64_t contentSeed = 0;
    int32_t stopAfterRow = -1;
};

struct ExactnessResult {
    int32_t code = 0;
    uint64_t hash = 0;  // of the whole output buffer, row padding included
};

// `count` randomised cases followed by every benchmark frame case in both depths.
std::vector<ExactnessCase> ExactnessCases(int32_t count);
ExactnessResult RunExactnessCase(const ExactnessCase& c);
// The case's settings on one line, for a report of a mismatch.
std::string DescribeCase(const ExactnessCase& c);

// Lines "name code hash"; lines starting with '#' are comments.
std::string FormatResultLine(const ExactnessCase& c, const ExactnessResult& r);

inline constexpr int32_t kDefaultExactnessCount = 2500;

}  // namespace fendrolith::bench
