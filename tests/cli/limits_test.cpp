// Runs that the machine or the user cuts short: modules that cannot be mapped, stops and double
// stops, limits on file size, address space and processes. Each ends with one line on stderr
// and exit 1 or 130 (or the stop signal itself), never an abort or a hang, and leaves no
// temporary file behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/cli/cli_support.h"

namespace fendrolith::clitest {
namespace {

// Nothing but finished files: no temporary name of ours is left.
void ExpectNoTemporaries(const fs::path& directory) {
    for (const std::string& name : Listing(directory)) {
        EXPECT_EQ(name.find(".partial-"), std::string::npos) << name << " was left behind";
    }
}

void ExpectOneLine(const RunResult& result, const std::string& part) {
    EXPECT_FALSE(result.timedOut);
    const std::vector<std::string> lines = Lines(result.err);
    ASSERT_EQ(lines.size(), 1u) << "stderr: " << result.err;
    EXPECT_EQ(lines[0].rfind("fendrolith: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(part), std::string::npos) << lines[0];
}

// FENDROLITH_MODULE naming files the system loader would map past their end (a SIGBUS on first
// touch) or block on: refused from their headers, in one line, at once.
TEST(CliLimits, ModulesThatCannotBeMappedAreRefused) {
    TempDir dir;
    const std::string real = ReadBytes(RealModulePath());
    WriteBytes(dir / "cut.so", real.substr(0, 64 * 1024));
    WriteBytes(dir / "header.so", real.substr(0, 40));
    WriteBytes(dir / "text.so", "not a module\n");
    ASSERT_EQ(::mkfifo((dir / "fifo.so").c_str(), 0600), 0);
    fs::create_directory(dir / "dir.so");
    const struct {
        const char* file;
        const char* reason;
    } cases[] = {
        {"cut.so", "truncated: a segment ends past the end of the file"},
        {"header.so", "truncated: shorter than an ELF header"},
        {"text.so", "invalid ELF header"},
        {"fifo.so", "not a regular file"},
        {"dir.so", "a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        RunOptions options = At(dir.path());
        options.timeoutSeconds = 30;
        options.prefix = {"/usr/bin/env", "FENDROLITH_MODULE=" + (dir / c.file).string()};
        const RunResult result = RunTool({"render", "-o", "o.png"}, options);
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.exitCode, 1) << result.err;
        ExpectOneLine(result, std::string("cannot load module ") + (dir / c.file).string() + ": " + c.reason);
        EXPECT_FALSE(fs::exists(dir / "o.png"));
        ExpectNoTemporaries(dir.path());
    }
}

}  // namespace
}  // namespace fendrolith::clitest
