// Every exactness case must reproduce the output bytes pinned in the committed hash list, which
// was written from the first straightforward render: faster code may not change one byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "bench/exactness_cases.h"
#include "render/worker_pool.h"
#include "transfer/lane_set.h"

namespace fendrolith::bench {
namespace {

std::map<std::string, std::string> ReadPinnedLines(const std::string& path) {
    std::map<std::string, std::string> lines;
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#') continue;
        lines[line.substr(0, line.find(' '))] = line;
    }
    return lines;
}

// The lane set FENDROLITH_LANES asks for is the one these renders run (CTest runs this binary
// once per set); a set this processor lacks is skipped.
TEST(RenderExactness, RunsTheLaneSetAskedFor) {
    const char* wanted = std::getenv("FENDROLITH_LANES");
    if (wanted == nullptr) GTEST_SKIP() << "no lane set asked for";
    for (LaneSet set : {LaneSet::Pixel, LaneSet::Sse2, LaneSet::Avx2}) {
        if (std::string(wanted) != LaneSetName(set)) continue;
        if (!Supports(set)) GTEST_SKIP() << wanted << " is not supported here";
        EXPECT_EQ(ActiveLaneSet(), set);
        return;
    }
    FAIL() << "unknown lane set " << wanted;
}

TEST(RenderExactness, ReproducesPinnedOutputBytes) {
    const auto pinned = ReadPinnedLines(FENDROLITH_PINNED_HASHES);
    const std::vector<ExactnessCase> cases = ExactnessCases(kDefaultExactnessCount);
    ASSERT_EQ(pinned.size(), cases.size()) << "hash list " << FENDROLITH_PINNED_HASHES;

    std::vector<std::string> lines(cases.size());
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i = next++; i < cases.size(); i = next++) {
            lines[i] = FormatResultLine(cases[i], RunExactnessCase(cases[i]));
        }
    };
    std::vector<std::thread> workers(std::max(1u, std::thread::hardware_concurrency()));
    for (auto& w : workers) w = std::thread(work);
    for (auto& w : workers) w.join();

    // On several threads a stopped render may have drawn rows past the stopped one.
    const bool stopsExact = DefaultRenderThreads() == 1;
    int mismatches = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto found = pinned.find(cases[i].name);
        ASSERT_NE(found, pinned.end()) << cases[i].name << " is not in the hash list";
        if (!stopsExact && cases[i].stopAfterRow >= 0) continue;
        if (found->second != lines[i] && ++mismatches <= 20) {
            ADD_FAILURE() << "got  " << lines[i] << "\nwant " << found->second << "\n"
                          << DescribeCase(cases[i]);
        }
    }
    EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace fendrolith::bench
