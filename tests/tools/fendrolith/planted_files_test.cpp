// Outputs in a shared, sticky directory (like /tmp) where another user has planted files and
// links under the names a run will use: the tool must never write through them, and what it
// puts in place is a new file of the user who ran it, with the mode the umask gives.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/tools/fendrolith/cli_support.h"

namespace fendrolith::clitest {
namespace {

constexpr uid_t kNobody = 65534;
// The umask of every run: the outputs must come out as 0666 under it.
constexpr mode_t kUmask = 027;

struct PlantCase {
    const char* name;
    bool runAsNobody;     // else as root
    const char* plant;    // shell commands, run as root before the tool; $T is a name the tool
                          // could once be predicted to use, $$ the tool's process id
    int exitCode;
    const char* error;    // a part of the error line, when the run fails
};

// The tool's process id is the shell's ($$): the shell plants, then execs the tool.
const std::vector<PlantCase> kCases = {
    {"link at the temporary name, root runs", false,
     "ln -s victim \"$T\" && chown -h 65534:65534 \"$T\"", 0, ""},
    {"file at the temporary name, root runs", false,
     "echo planted > \"$T\" && chown 65534:65534 \"$T\" && chmod 666 \"$T\"", 0, ""},
    {"link at the output name, root runs", false,
     "ln -s victim o.png && chown -h 65534:65534 o.png", 0, ""},
    {"root's file at the temporary name, nobody runs", true,
     "echo planted > \"$T\" && chmod 644 \"$T\"", 0, ""},
    {"root's file at the output name, nobody runs", true, "echo planted > o.png && chmod 666 o.png",
     1, "cannot write output o.png: Operation not permitted"},
};

bool NobodyCanRunTheTool() {
    RunOptions options;
    options.prefix = {"/bin/sh", "-c",
                      "exec setpriv --reuid=65534 --regid=65534 --clear-groups test -x \"$0\" -a -r \"$1\""};
    return RunTool({RealModulePath()}, options).exitCode == 0;
}

TEST(PlantedFiles, SharedStickyDirectory) {
    if (::geteuid() != 0) GTEST_SKIP() << "planting other users' files needs root";
    const bool nobodyRuns = NobodyCanRunTheTool();
    for (const PlantCase& c : kCases) {
        SCOPED_TRACE(c.name);
        if (c.runAsNobody && !nobodyRuns) {
            std::printf("skipped: nobody cannot run %s\n", ToolPath().c_str());
            continue;
        }
        TempDir dir;
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        const fs::path shared = dir / "shared";
        fs::create_directory(shared);
        ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
        WriteBytes(shared / "victim", "victim");
        ASSERT_EQ(::chown((shared / "victim").c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(::chmod((shared / "victim").c_str(), 0666), 0);

        std::string script = "T=.o.png.partial-$$; ";
        script += c.plant;
        script += " && umask 0" + std::to_string(kUmask / 8) + std::to_string(kUmask % 8) + " && exec ";
        if (c.runAsNobody) script += "setpriv --reuid=65534 --regid=65534 --clear-groups ";
        script += "\"$0\" \"$@\"";
        RunOptions options = At(shared);
        options.prefix = {"/bin/sh", "-c", script};
        const RunResult run = RunTool({"render", "-q", "--module", RealModulePath(), "-o", "o.png"}, options);

        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        if (run.exitCode != c.exitCode) continue;
        EXPECT_EQ(ReadBytes(shared / "victim"), "victim");
        struct stat output {};
        ASSERT_EQ(::lstat((shared / "o.png").c_str(), &output), 0);
        if (c.exitCode != 0) {
            EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
            EXPECT_EQ(ReadBytes(shared / "o.png"), "planted\n");
        } else {
            EXPECT_TRUE(S_ISREG(output.st_mode));
            EXPECT_EQ(output.st_uid, c.runAsNobody ? kNobody : 0u);
            EXPECT_EQ(output.st_mode & 07777, 0666 & ~kUmask);
            EXPECT_EQ(ReadImage(shared / "o.png").width, 480);
        }
        // What was planted is left as it was, and nothing of the run's own is left over.
        for (const std::string& name : Listing(shared)) {
            if (name == "victim" || name == "o.png") continue;
            struct stat planted {};
            ASSERT_EQ(::lstat((shared / name).c_str(), &planted), 0);
            EXPECT_EQ(planted.st_uid, c.runAsNobody ? 0u : kNobody) << name << " is not the planted file";
            if (S_ISREG(planted.st_mode)) {
                EXPECT_EQ(ReadBytes(shared / name), "planted\n");
            }
        }
    }
}

// Without root: two runs never share a temporary name, and an old-style planted file is no
// obstacle. The run's file is made with the mode the umask gives.
TEST(PlantedFiles, OwnReadOnlyFileAtTheTemporaryName) {
    TempDir dir;
    RunOptions options = At(dir.path());
    options.prefix = {"/bin/sh", "-c", "echo planted > .o.png.partial-$$ && chmod 444 .o.png.partial-$$ && umask 077 && exec \"$0\" \"$@\""};
    const RunResult run = RunTool({"render", "-q", "--module", RealModulePath(), "-o", "o.png"}, options);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<std::string> names = Listing(dir.path());
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(ReadBytes(dir / names[0]), "planted\n");
    struct stat output {};
    ASSERT_EQ(::stat((dir / "o.png").c_str(), &output), 0);
    EXPECT_EQ(output.st_mode & 07777, 0600u);
}

}  // namespace
}  // namespace fendrolith::clitest
