// A run started with SIGINT ignored (a background job of a script, nohup for SIGHUP) keeps it
// ignored for the whole run, not only while it starts; the signals it was not started with
// ignored still stop it.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/tools/fendrolith/cli_support.h"

namespace fendrolith::clitest {
namespace {

size_t WrittenLines(const Started& started) {
    size_t count = 0;
    for (const std::string& line : Lines(ReadBytes(started.outFile))) {
        if (line.find("written") != std::string::npos) ++count;
    }
    return count;
}

// Waits until more than `count` frames are written; false after a minute.
bool WaitForMoreFrames(const Started& started, size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (WrittenLines(started) <= count) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

TEST(InheritedSignals, AnIgnoredInterruptStaysIgnoredForTheWholeRun) {
    TempDir dir;
    RunOptions options = At(dir.path());
    // exec keeps the ignored disposition, as a shell starting a background job does.
    options.prefix = {"/bin/sh", "-c", "trap '' INT HUP; exec \"$0\" \"$@\""};
    const Started started = StartTool({"render", "--frames", "0-99999", "--downsample", "4",
                                       "--threads", "2", "-o", "f.#####.png"},
                                      options);
    ASSERT_TRUE(WaitForMoreFrames(started, 0));
    // Ctrl-C and a hang-up in the middle of the run change nothing: more frames come.
    ::kill(started.pid, SIGINT);
    ::kill(started.pid, SIGHUP);
    const size_t atInterrupt = WrittenLines(started);
    EXPECT_TRUE(WaitForMoreFrames(started, atInterrupt + 2));
    ::kill(started.pid, SIGINT);
    EXPECT_TRUE(WaitForMoreFrames(started, WrittenLines(started) + 1));
    // SIGTERM was not ignored: it stops the run as ever.
    ::kill(started.pid, SIGTERM);
    const RunResult result = FinishTool(started, 60);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exitCode, 130) << result.err;
    EXPECT_EQ(result.err, "fendrolith: stopped; unfinished frames were not written\n");
}

}  // namespace
}  // namespace fendrolith::clitest
