// Writes the output hash of every exactness case, one line each, for the current build.
// Usage: fendrolith_render_hashes [--count N] [--shard I/N] [-o FILE]
//   --count N    the number of randomised cases (the frame cases always follow them)
//   --shard I/N  only the cases whose position modulo N is I, so that N processes can share
//                a long run; the lines of all shards, sorted, equal one unsharded run's
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

#include "bench/exactness_cases.h"

int main(int argc, char** argv) {
    using namespace fendrolith::bench;
    int32_t count = kDefaultExactnessCount;
    long shard = 0;
    long shards = 1;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--count") == 0 && i + 1 < argc) {
            count = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--shard") == 0 && i + 1 < argc &&
                   std::sscanf(argv[i + 1], "%ld/%ld", &shard, &shards) == 2 && shards > 0 &&
                   shard >= 0 && shard < shards) {
            ++i;
        } else if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc) {
            path = argv[++i];
        } else {
            std::cerr << "usage: fendrolith_render_hashes [--count N] [--shard I/N] [-o FILE]\n";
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
    if (shard == 0) {
        out << "# name code hash: output of every exactness case (count " << count << ")\n";
    }
    const std::vector<ExactnessCase> cases = ExactnessCases(count);
    for (size_t i = static_cast<size_t>(shard); i < cases.size(); i += static_cast<size_t>(shards)) {
        out << FormatResultLine(cases[i], RunExactnessCase(cases[i])) << "\n";
    }
    return out ? 0 : 1;
}
