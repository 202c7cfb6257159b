// Writes the output hash of every exactness case, one line each, for the current build.
// Usage: fendrolith_render_hashes [--count N] [-o FILE]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

#include "bench/exactness_cases.h"

int main(int argc, char** argv) {
    using namespace fendrolith::bench;
    int32_t count = kDefaultExactnessCount;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--count") == 0 && i + 1 < argc) {
            count = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc) {
            path = argv[++i];
        } else {
            std::cerr << "usage: fendrolith_render_hashes [--count N] [-o FILE]\n";
            return 2;
        }
    }
    std::ofstream file;
    if (path != nullptr) {
        file.open(path);
        if (!file) {
            std::cerr << "cannot write " << path << "\n";
            return 1;
        }
    }
    std::ostream& out = path != nullptr ? file : std::cout;
    out << "# name code hash: output of every exactness case (count " << count << ")\n";
    for (const ExactnessCase& c : ExactnessCases(count)) {
        out << FormatResultLine(c, RunExactnessCase(c)) << "\n";
    }
    return out ? 0 : 1;
}
