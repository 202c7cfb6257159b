// `--threads N` counts every thread of a run: the tool's frame threads and the module's own
// workers. The threads of the running tool are counted from /proc while it renders.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/cli_support.h"

namespace fendrolith::clitest {
namespace {

// Threads of process `pid` now; 0 once it has ended (a zombie lists none that run).
int ThreadsOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return 0;
    const size_t close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z') return 0;
    DIR* tasks = ::opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
    if (tasks == nullptr) return 0;
    int count = 0;
    while (const dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(tasks);
    return count;
}

// The most threads process `pid` had at once, sampled until it ends.
int MostThreadsOf(pid_t pid) {
    int most = 0;
    for (int seen = ThreadsOf(pid); seen > 0; seen = ThreadsOf(pid)) {
        most = std::max(most, seen);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return most;
}

struct ThreadCase {
    const char* name;
    int frames;
    int threads;
    int fewest;  // the most threads of the run at once lie in [fewest, most]
    int most;
};

TEST(CliThreadCount, ThreadsBoundEveryThreadOfTheRun) {
    TempDir dir;
    // Large enough that a frame takes a while on any machine, so the sampling sees it run.
    const int w = 1920, h = 1080;
    for (int f = 0; f < 4; ++f) {
        WriteImage(dir / Numbered("in.", f, ".png"), w, h, 4, 8, Pattern(w, h, 8, f));
    }
    const ThreadCase cases[] = {
        // One thread is one: the module draws on the tool's thread and starts no worker.
        {"still, one thread", 1, 1, 1, 1},
        // A still on three threads: the frame's own thread and two of the module's workers.
        {"still, three threads", 1, 3, 3, 3},
        // Frames on two threads: two frame threads, and a worker only when one of them has no
        // frame left; the tool's first thread may then still wait for the other.
        {"sequence, two threads", 4, 2, 2, 3},
    };
    auto most = [&](const std::string& frames, const std::string& threads,
                    const std::string& scatter) {
        const std::vector<std::string> args = {
            "render", "--module", RealModulePath(), "in.#.png", "--frames", frames, "-o",
            "out.#.png", "--scatter", scatter, "--threads", threads, "--quiet"};
        const Started started = StartTool(args, At(dir.path()));
        const int seen = MostThreadsOf(started.pid);
        const RunResult result = FinishTool(started, 300);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return seen;
    };
    // Some image libraries start idle threads of their own as they load; a frame passed
    // through on one thread (no streak is drawn) has only those besides the tool's own.
    const int libraries = most("0", "1", "0") - 1;
    for (const ThreadCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int threads = most("0-" + std::to_string(c.frames - 1), std::to_string(c.threads),
                                 "40") - libraries;
        EXPECT_GE(threads, c.fewest);
        EXPECT_LE(threads, c.most);
    }
}

}  // namespace
}  // namespace fendrolith::clitest
