// `--threads N` counts every thread of a run that works: the tool's frame threads, the module's
// own workers and the image library's. The threads of the running tool that take processor
// time are counted from /proc while it reads, renders and writes; threads that only sleep (an
// image library's idle pool, say) take none and are not counted.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/tools/fendrolith/cli_support.h"

namespace fendrolith::clitest {
namespace {

// Nanoseconds on a processor of each thread of process `pid` so far, by thread id; empty once
// it has ended.
std::map<std::string, uint64_t> ThreadTimesOf(pid_t pid) {
    std::map<std::string, uint64_t> times;
    const std::string process = "/proc/" + std::to_string(pid);
    {
        std::ifstream stat(process + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return times;
        const size_t close = line.rfind(')');
        if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z') {
            return times;
        }
    }
    DIR* tasks = ::opendir((process + "/task").c_str());
    if (tasks == nullptr) return times;
    while (const dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream schedstat(process + "/task/" + entry->d_name + "/schedstat");
        uint64_t ran = 0;
        if (schedstat >> ran) times[entry->d_name] = ran;
    }
    ::closedir(tasks);
    return times;
}

// The most threads of process `pid` working at once, sampled until it ends. A thread works in
// a stretch of 20 ms when it ran at least a fifth of it; a count stands only when the next
// stretch shows as many, so a thread that stops and another that starts within one stretch are
// not two at once. Threads that only wait (idle threads some libraries start as they load)
// never count.
int MostWorkingThreadsOf(pid_t pid) {
    using Clock = std::chrono::steady_clock;
    const auto stretch = std::chrono::milliseconds(20);
    const uint64_t enough = 4'000'000;  // ns: a fifth of a stretch
    std::map<std::string, uint64_t> before = ThreadTimesOf(pid);
    Clock::time_point began = Clock::now();
    int most = 0;
    int previous = 0;
    while (!before.empty()) {
        std::this_thread::sleep_until(began + stretch);
        const std::map<std::string, uint64_t> now = ThreadTimesOf(pid);
        if (now.empty()) break;  // a stretch cut short by the end is not counted
        int working = 0;
        for (const auto& [thread, ran] : now) {
            const auto seen = before.find(thread);
            const uint64_t earlier = seen != before.end() ? seen->second : 0;
            if (ran - earlier >= enough) ++working;
        }
        most = std::max(most, std::min(previous, working));
        previous = working;
        before = now;
        began += stretch;
    }
    return most;
}

struct ThreadCase {
    const char* name;
    int frames;
    int threads;
    const char* output;
    int fewest;  // the most threads working at once lie in [fewest, threads]
};

TEST(CliThreadCount, ThreadsBoundEveryWorkingThreadOfTheRun) {
    TempDir dir;
    // Large enough, and with streaks long enough, that a frame takes a while on any machine
    // however fast the render gets, so the sampling sees it run.
    const int w = 1920, h = 1080;
    for (int f = 0; f < 4; ++f) {
        WriteImage(dir / Numbered("in.", f, ".png"), w, h, 4, 8, Pattern(w, h, 8, f));
    }
    const ThreadCase cases[] = {
        // One thread is one: the module draws on the tool's thread and starts no worker, and
        // the image library reads and writes on it.
        {"still, one thread", 1, 1, "out.#.png", 1},
        {"still, one thread, TIFF", 1, 1, "out.#.tif", 1},
        {"still, one thread, EXR", 1, 1, "out.#.exr", 1},
        // A still on three threads: the frame's own thread and two of the module's workers,
        // and the image library's threads compressing the TIFF after it.
        {"still, three threads", 1, 3, "out.#.png", 2},
        {"still, three threads, TIFF", 1, 3, "out.#.tif", 2},
        {"still, three threads, EXR", 1, 3, "out.#.exr", 2},
        // Frames on one thread: the module's pool holds none of its own.
        {"sequence, one thread", 4, 1, "out.#.png", 1},
    };
    for (const ThreadCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> args = {
            "render", "--module", RealModulePath(), "in.#.png",
            "--frames", "0-" + std::to_string(c.frames - 1), "-o", c.output,
            "--scatter", "0=40,4=120", "--shutter-angle", "180", "--threads", std::to_string(c.threads), "--quiet"};
        const Started started = StartTool(args, At(dir.path()));
        const int most = MostWorkingThreadsOf(started.pid);
        const RunResult result = FinishTool(started, 300);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_GE(most, c.fewest);
        EXPECT_LE(most, c.threads);
    }
}

}  // namespace
}  // namespace fendrolith::clitest
