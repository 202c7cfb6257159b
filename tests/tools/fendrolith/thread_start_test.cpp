// A render whose worker threads cannot all be started: one line on stderr, exit 1, every
// started thread joined, and no file left behind, also none the started worker had written.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "tests/tools/fendrolith/cli_support.h"
#include "tools/fendrolith/job/render_job.h"

namespace fendrolith::clitest {
namespace {

TEST(CliThreadStart, AWorkerThatCannotStartFailsTheRunAndLeavesNothing) {
    const TempDir dir;
    cli::RenderRequest request;
    request.output = (dir / "out.####.png").string();
    request.frames = {0, 1, 2, 3, 4, 5, 6, 7};
    request.threads = 4;
    request.quiet = true;
    request.modulePath = RealModulePath();

    // The first worker starts; the second fails as pthread_create does when the process is
    // out of threads, but only once the first has written a frame, so its removal is checked.
    int starts = 0;
    const cli::ThreadStarter startOnce = [&](std::function<void()> work) {
        if (starts++ == 0) return std::thread(std::move(work));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!fs::exists(dir / "out.0000.png") && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        throw std::system_error(EAGAIN, std::generic_category(), "thread");
    };

    testing::internal::CaptureStderr();
    const int code = cli::RunRender(request, startOnce);
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(code, cli::kExitFailure);
    EXPECT_EQ(starts, 2);
    EXPECT_EQ(err, "fendrolith: cannot start a rendering thread (" +
                       std::generic_category().message(EAGAIN) + "); try fewer --threads\n");
    EXPECT_TRUE(Listing(dir.path()).empty()) << "left behind: " << Listing(dir.path()).front();
}

}  // namespace
}  // namespace fendrolith::clitest
