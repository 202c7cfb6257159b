// The tool's progress display on a terminal, without a terminal: what it writes to a stream.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tools/fendrolith/job/progress_display.h"

namespace fendrolith::cli {
namespace {

std::string Contents(std::FILE* file) {
    std::rewind(file);
    std::string text;
    char buffer[256];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    return text;
}

// A run that ends before the redraw thread is first scheduled still shows its status line once,
// and the final line comes after it.
TEST(ProgressDisplay, ARunThatEndsAtOnceStillShowsItsStatusLine) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        std::FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        {
            ProgressDisplay display(ProgressStyle::Terminal, 3, 1, file);
            for (int32_t f = 0; f < 3; ++f) display.FrameWritten(0, f, "f.png");
            display.Finish(true);
        }
        const std::string text = Contents(file);
        std::fclose(file);
        const size_t status = text.find("\r\033[Krendering: ");
        ASSERT_NE(status, std::string::npos) << "attempt " << attempt << ": " << text;
        EXPECT_GT(text.find("rendered 3 frames in "), status) << text;
    }
}

}  // namespace
}  // namespace fendrolith::cli
