// The one output-file writer: a file appears under its name only when complete, and an
// abandoned or failed write leaves neither a temporary file nor a damaged old one.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "tests/tools/fendrolith/cli_support.h"
#include "tools/fendrolith/files/output_file.h"
#include "tools/fendrolith/files/temporary_names.h"
#include "tools/fendrolith/parse/tool_error.h"

namespace fendrolith::clitest {
namespace {

TEST(CliOutputFile, AppearsOnlyWhenCommittedWithWhatWasWritten) {
    const TempDir dir;
    const std::string path = (dir / "out.bin").string();
    {
        cli::OutputFile file(path);
        file.Write("header??body", 12);
        EXPECT_FALSE(fs::exists(path)) << "visible before it is complete";
        EXPECT_EQ(file.Seek(6, SEEK_SET), 6);
        file.Write("!!", 2);
        EXPECT_EQ(file.Seek(0, SEEK_END), 12);
        file.Write(".", 1);
        file.Commit();
    }
    EXPECT_EQ(ReadBytes(path), "header!!body.");
    EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"out.bin"});
}

TEST(CliOutputFile, AbandonedOrFailedLeavesTheOldFileAndNoTemporary) {
    const TempDir dir;
    const std::string path = (dir / "out.bin").string();
    WriteBytes(path, "old");
    {
        cli::OutputFile file(path);
        file.Write("new", 3);
    }  // no Commit: an error elsewhere unwound the writer
    EXPECT_EQ(ReadBytes(path), "old");
    EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"out.bin"});

    {
        cli::OutputFile file(path);
        EXPECT_THROW(file.Seek(-1, SEEK_SET), cli::ToolError);
    }
    EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"out.bin"});
    EXPECT_THROW(cli::OutputFile((dir / "missing" / "out.bin").string()), cli::ToolError);
}

// A finished file's temporary name leaves the registry: after more finished files than it has
// entries, the one being written is still found and removed by a forced exit.
TEST(CliOutputFile, AForcedExitStillFindsTheFileBeingWrittenAfterManyFinished) {
    const TempDir dir;
    for (int i = 0; i < 1200; ++i) cli::WriteFileReplacing((dir / "done.bin").string(), {1, 2, 3});
    cli::OutputFile open((dir / "open.bin").string());
    open.Write("x", 1);
    ASSERT_TRUE(fs::exists(open.temporaryPath()));
    cli::RemoveTemporaryFiles();
    EXPECT_FALSE(fs::exists(open.temporaryPath())) << "the registry was full";
    EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"done.bin"});
}

}  // namespace
}  // namespace fendrolith::clitest
