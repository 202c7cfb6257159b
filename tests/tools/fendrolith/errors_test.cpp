// Bad command lines, bad inputs and failing modules: each gets one line on stderr naming the
// problem, a non-zero exit, and leaves the working directory as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/tools/fendrolith/cli_support.h"

namespace fendrolith::clitest {
namespace {

// The command line was accepted but an input, an output, a module or a render failed.
constexpr int kFailure = 1;
// The command line itself is wrong, which includes option values outside their range.
constexpr int kUsage = 2;

// One failing command line and what it must produce. `name` only labels the case in test output.
struct ErrorCase {
    const char* name;
    std::vector<std::string> args;  // after "render"
    int exitCode;
    // Matched as a substring, so a case can pin the whole wording or just the telling words.
    const char* message;  // part of the one line
};

// A directory with a small still, a sequence lacking frame 3, a text file and a directory
// named like an image.
void MakeInputs(const TempDir& dir) {
    WriteImage(dir / "in.png", 20, 10, 4, 8, Pattern(20, 10, 8, 0));
    // The frame number is the seed, so each frame's pixels differ. The gap at 3 is what a run over
    // --frames 1-4 must report.
    for (int f : {1, 2, 4}) {
        WriteImage(dir / Numbered("seq.", f, ".png"), 20, 10, 4, 8, Pattern(20, 10, 8, f));
    }
    WriteBytes(dir / "notes.txt", "not a module\n");
    // Serves as an output path that already exists but cannot be written as a file.
    fs::create_directory(dir / "taken.png");
}

// Runs one case in `dir` and checks the exit code, the single stderr line and that the directory
// is unchanged. An assertion that fails here ends this case only, and the caller's loop goes on to
// the next. The tool's captured output lives in the system's temporary directory, so it does not
// show up in the listing of `dir`.
void ExpectCleanFailure(const TempDir& dir, const ErrorCase& c) {
    SCOPED_TRACE(c.name);
    // Taken anew for each case, so a file left behind by one case is not blamed on those after it.
    const std::vector<std::string> before = Listing(dir.path());
    // The listing compares names only; an input overwritten under its own name, as the ./in.png
    // case could do, shows only in its bytes.
    const std::string input = ReadBytes(dir / "in.png");
    std::vector<std::string> args = {"render"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult result = RunTool(args, At(dir.path()));
    EXPECT_FALSE(result.timedOut);
    // A crash leaves exitCode at -1; checking the signal too says which one ended the tool.
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    const std::vector<std::string> lines = Lines(result.err);
    // Must be an ASSERT: the checks below read lines[0], which does not exist when stderr is
    // empty.
    ASSERT_EQ(lines.size(), 1u) << "stderr: " << result.err;
    // rfind with position 0 can match only at the start, so this is a starts-with test.
    EXPECT_EQ(lines[0].rfind("fendrolith: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(c.message), std::string::npos) << lines[0];
    EXPECT_EQ(Listing(dir.path()), before) << "a file was left behind";
    EXPECT_EQ(ReadBytes(dir / "in.png"), input);
}

TEST(CliErrors, BadCommandLinesAndValues) {
    // Values such as -24 and -1e9 start with a dash and must still be taken as the option's value,
    // not as another option. Several cases sit just past a bound: 1/10001 is about 0.00009999,
    // under 0.0001, and 10000.5 is over 10000. At 1/1000 frames per second, frame 30000 lies
    // 30,000,000 seconds in, so a modest frame number is already too far. For the 400-digit memory
    // size the message gives the length instead of the digits.
    const ErrorCase cases[] = {
        {"bad keyframe syntax", {"--scatter", "0=1,x", "-o", "o.png"}, kUsage, "--scatter: bad keyframe 'x'"},
        {"keyframe without value", {"--left-twist", "0=", "-o", "o.png"}, kUsage, "--left-twist: bad keyframe"},
        {"not a number", {"--right-twist", "ninety", "-o", "o.png"}, kUsage, "--right-twist: 'ninety'"},
        {"non-increasing keys", {"--right-twist", "5=1,5=2", "-o", "o.png"}, kUsage, "must increase"},
        {"decreasing keys", {"--scatter", "4=1,2=2", "-o", "o.png"}, kUsage, "must increase"},
        {"unknown mode", {"--mode", "over", "-o", "o.png"}, kUsage, "unknown transfer mode 'over'"},
        {"mode out of range", {"--mode", "5", "-o", "o.png"}, kUsage, "unknown transfer mode '5'"},
        {"zero fps", {"--fps", "0", "-o", "o.png"}, kUsage, "--fps: '0' must be more than zero"},
        {"negative fps", {"--fps", "-24", "-o", "o.png"}, kUsage, "must be more than zero"},
        {"zero fps denominator", {"--fps", "24/0", "-o", "o.png"}, kUsage, "must be more than zero"},
        {"bad fps", {"--fps", "fast", "-o", "o.png"}, kUsage, "--fps: 'fast' is not a rate"},
        {"reversed range", {"--frames", "5-1", "-o", "o.#.png"}, kUsage, "reversed frame range '5-1'"},
        {"zero step", {"--frames", "1-5x0", "-o", "o.#.png"}, kUsage, "must be 1 or more"},
        {"bad frame list", {"--frames", "1-3,a", "-o", "o.#.png"}, kUsage, "bad frame list item 'a'"},
        {"several frames, no pattern", {"--frames", "1-3", "-o", "o.png"}, kUsage, "needs a frame pattern"},
        {"list for --frame", {"--frame", "1-3", "-o", "o.png"}, kUsage, "--frame takes one frame"},
        {"bad memory size", {"--memory", "lots", "-o", "o.png"}, kUsage, "--memory: 'lots' is not a size"},
        {"memory size too long for a number", {"--memory", std::string(400, '9'), "-o", "o.png"}, kUsage,
         "(400 characters) is not a size"},
        {"bad pixel aspect", {"--pixel-aspect", "0", "-o", "o.png"}, kUsage, "--pixel-aspect: '0'"},
        {"bad shutter", {"--shutter-angle", "wide", "-o", "o.png"}, kUsage, "--shutter-angle: 'wide'"},
        {"shutter out of range", {"--shutter-angle", "800", "-o", "o.png"}, kUsage, "outside"},
        {"bad depth", {"--depth", "12", "-o", "o.png"}, kUsage, "--depth"},
        {"zero threads", {"--threads", "0", "-o", "o.png"}, kUsage, "--threads"},
        {"zero downsample", {"--downsample", "0", "-o", "o.png"}, kUsage, "--downsample"},
        {"no output", {"in.png"}, kUsage, "--output is required"},
        {"frame and frames", {"--frame", "1", "--frames", "1-2", "-o", "o.#.png"}, kUsage, "excludes"},
        {"unknown option", {"--scater", "5", "-o", "o.png"}, kUsage, "--scater"},
        // Values outside their range, also those that show only once the module or the rate is
        // known, are bad command lines too.
        {"scatter key out of range", {"--scatter", "0=0,9=10001", "-o", "o.png"}, kUsage,
         "--scatter: value 10001 is outside the range -10000 to 10000"},
        {"scatter out of range", {"--scatter", "10001", "-o", "o.png"}, kUsage, "outside the range"},
        {"scatter far out of range", {"--scatter", "1e308", "-o", "o.png"}, kUsage, "outside the range"},
        {"twist out of range", {"--left-twist", "-1e9", "-o", "o.png"}, kUsage, "--left-twist: value"},
        {"twist just past its range", {"--right-twist", "-32768", "-o", "o.png"}, kUsage,
         "--right-twist: value -32768 is outside the range -32767.99998 to 32767.99998"},
        {"frame time overflows", {"--frame", "30000000", "-o", "o.png"}, kUsage, "too far from 0"},
        {"frame too far for the rate", {"--frame", "21474836", "-o", "o.png"}, kUsage,
         "frame 21474836 is too far from 0 for this frame rate"},
        {"frame too far for a slow rate", {"--fps", "1/1000", "--frames", "1-2,30000", "-o", "o.#.png"},
         kUsage, "frame 30000 is too far"},
        {"pixel aspect too small", {"--pixel-aspect", "1/10001", "-o", "o.png"}, kUsage,
         "--pixel-aspect: '1/10001' is not a ratio from 0.0001 to 10000"},
        {"pixel aspect too large", {"--pixel-aspect", "10000.5", "-o", "o.png"}, kUsage,
         "from 0.0001 to 10000"},
        {"shutter far out of range", {"--shutter-angle", "1e9", "-o", "o.png"}, kUsage, "outside"},
        {"escaped percent is no frame token", {"--frames", "1-2", "-o", "o.%%d.png"}, kUsage,
         "needs a frame pattern"},
    };
    // One directory serves the whole table, which works because each case must leave it as it
    // found it.
    TempDir dir;
    MakeInputs(dir);
    for (const ErrorCase& c : cases) ExpectCleanFailure(dir, c);
}

TEST(CliErrors, BadInputsOutputsAndModules) {
    const std::string probe = ProbeModulePath();
    // The probe module picks its behaviour from the scatter value: 66 fails with code 1234 and 44
    // runs out of memory. With keys 0=60 and 6=72, frame 3 gets 60 + 12 * 3/6 = 66, so the message
    // must name frame 3. The pixel bound of 199 is one short of 20 * 10 = 200, and 2399 bytes is
    // one short of the 2400 a frame takes; there the message must switch to exact bytes, as
    // rounded sizes would read the same on both sides.
    const ErrorCase cases[] = {
        {"missing input", {"nothere.png", "-o", "o.png"}, kFailure,
         "cannot read input nothere.png: no such file"},
        {"sequence missing a frame", {"seq.#.png", "--frames", "1-4", "-o", "o.#.png"}, kFailure,
         "input sequence seq.#.png is missing frame 3 (seq.3.png)"},
        {"not an image", {"notes.txt", "-o", "o.png"}, kFailure, "cannot read input notes.txt"},
        {"image too large", {"in.png", "--max-pixels", "199", "-o", "o.png"}, kFailure,
         "too large to render: 20x10 = 200 pixels, more than the bound of 199 (raise it with --max-pixels)"},
        {"output directory missing", {"in.png", "-o", "nodir/o.png"}, kFailure,
         "cannot write output nodir/o.png: directory nodir does not exist"},
        {"output under a file", {"in.png", "-o", "in.png/o.png"}, kFailure, "in.png is not a directory"},
        {"output is a directory", {"in.png", "-o", "taken.png"}, kFailure,
         "cannot write output taken.png: is a directory"},
        {"output format unknown", {"in.png", "-o", "o.jpg"}, kFailure, "unknown format"},
        {"output replaces the input", {"in.png", "-o", "./in.png"}, kFailure, "would overwrite an input"},
        {"memory for less than a frame", {"in.png", "--memory", "1K", "-o", "o.png"}, kFailure,
         "a 20x10 8-bit frame takes about 3 KiB while it renders, more than --memory 1 KiB"},
        // Both round to 3 KiB.
        {"memory a byte short of a frame", {"in.png", "--memory", "2399", "-o", "o.png"}, kFailure,
         "a 20x10 8-bit frame takes 2400 bytes while it renders, more than --memory 2399 bytes"},
        {"module missing", {"--module", "nothere.so", "-o", "o.png"}, kFailure, "cannot load module nothere.so"},
        {"module not a library", {"--module", "notes.txt", "-o", "o.png"}, kFailure, "cannot load module notes.txt"},
        {"module without MainEntry", {"--module", NoEntryModulePath(), "-o", "o.png"}, kFailure,
         "lacks the entry point MainEntry"},
        {"render fails", {"--module", probe, "--scatter", "66", "-o", "o.png"}, kFailure,
         "the module failed to render frame 0 (code 1234)"},
        {"render fails in a sequence", {"--module", probe, "--scatter", "0=60,6=72", "--frames", "3", "-o", "o.#.png"},
         kFailure, "failed to render frame 3 (code 1234)"},
        {"render out of memory", {"--module", probe, "--scatter", "44", "-o", "o.png"}, kFailure,
         "out of memory rendering frame 0 (try fewer --threads)"},
    };
    TempDir dir;
    MakeInputs(dir);
    for (const ErrorCase& c : cases) ExpectCleanFailure(dir, c);
    // Added after the loop, so the table's cases run without this file. TempDir can still delete
    // it, since removal needs rights on the directory and not on the file.
    if (::geteuid() != 0) {
        // Root reads every file, so this one only shows for other users.
        WriteImage(dir / "locked.png", 4, 4, 4, 8, Pattern(4, 4, 8, 0));
        fs::permissions(dir / "locked.png", fs::perms::none);
        ExpectCleanFailure(dir, {"unreadable input", {"locked.png", "-o", "o.png"}, kFailure,
                                 "cannot read input locked.png: Permission denied"});
    }
}

TEST(CliErrors, AFailingFrameFailsTheWholeRunAndLeavesNoOutput) {
    TempDir dir;
    // Scatter passes 66 at frame 3 exactly; the frames around it render fine.
    const RunResult result = RunTool({"render", "--module", ProbeModulePath(), "--scatter", "0=60,6=72",
                                      "--frames", "0-9", "--threads", "2", "-o", "o.#.png"},
                                     At(dir.path()));
    // One failing frame out of ten decides the exit code of the whole run.
    EXPECT_EQ(result.exitCode, kFailure);
    // Compares all of stderr, so a second message, from the other thread or about a skipped frame,
    // would fail the test.
    EXPECT_EQ(result.err, "fendrolith: the module failed to render frame 3 (code 1234)\n");
    // The directory started empty, so this catches finished frames and partly written files alike,
    // whichever frames were done when frame 3 failed.
    EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{});
}

// Run A writes frames 0-4 and fails at frame 5; run B writes the same five names in between
// and succeeds. A takes back only its own files: B's five stay, as B wrote them. A is held
// (SIGSTOP) once its frame 4 is on disk, while frame 5's large input is still being read.
TEST(CliErrors, AFailedRunRemovesOnlyItsOwnFilesNotAnotherRunsUnderTheSameNames) {
    using namespace std::chrono_literals;
    TempDir dir;
    // These 20x10 inputs are small, 800 bytes of samples each, so run A gets through frames 0-4
    // quickly.
    for (int f = 0; f < 5; ++f) WriteImage(dir / Numbered("s.", f, ".png"), 20, 10, 4, 8, Pattern(20, 10, 8, f));
    // 1500 * 1500 pixels of four 16-bit channels are 18,000,000 bytes of samples, which keeps run
    // A reading long enough to be stopped before it fails.
    WriteImage(dir / "s.5.png", 1500, 1500, 4, 16, Pattern(1500, 1500, 16, 5));
    // Scatter reaches 66 exactly at frame 5, where the stand-in module fails.
    const std::vector<std::string> runA = {"render", "s.#.png", "--module", ProbeModulePath(), "--scatter",
                                           "0=61,5=66", "--frames", "0-5", "--threads", "1", "-o", "o.#.png"};
    // A constant scatter of 20 never meets the failing value, and stopping at frame 4 leaves out
    // the large input.
    const std::vector<std::string> runB = {"render", "s.#.png", "--module", ProbeModulePath(), "--scatter", "20",
                                           "--frames", "0-4", "--threads", "1", "-q", "-o", "o.#.png"};
    // The outcome depends on how two processes interleave, so one round could pass by luck.
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Clears the files run B left in the previous round, so those found at the end belong to
        // this one. On the first round there is nothing to remove, and fs::remove does not mind.
        for (int f = 0; f < 5; ++f) fs::remove(dir / Numbered("o.", f, ".png"));
        const Started a = StartTool(runA, At(dir.path()));
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        // Polls run A's stdout file while A is writing it. When the deadline passes the loop just
        // ends, and the checks below decide the round.
        while (ReadBytes(a.outFile).find("frame 4 written") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        // The child is not reaped before FinishTool, so its process id still names run A for this
        // signal and for the SIGCONT later.
        ASSERT_EQ(::kill(a.pid, SIGSTOP), 0);
        // Run A is frozen here, so run B replaces the five files and exits without A touching
        // them.
        const RunResult b = RunTool(runB, At(dir.path()));
        EXPECT_EQ(b.exitCode, 0) << b.err;
        std::vector<std::string> written;
        // Read while run A is still stopped, so these bytes can only be what run B left.
        for (int f = 0; f < 5; ++f) written.push_back(ReadBytes(dir / Numbered("o.", f, ".png")));
        ::kill(a.pid, SIGCONT);
        // Run A must have been resumed by now: a stopped process never exits, and Wait would kill
        // it after 60 seconds.
        const RunResult failed = FinishTool(a, 60);
        EXPECT_EQ(failed.exitCode, kFailure);
        // Shows that run A really failed at frame 5 and so went through its cleanup; had it
        // succeeded, the checks below would prove nothing.
        EXPECT_EQ(failed.err, "fendrolith: the module failed to render frame 5 (code 1234)\n");
        for (int f = 0; f < 5; ++f) {
            const fs::path name = dir / Numbered("o.", f, ".png");
            // Checked before the bytes because ReadBytes gives an empty string for a missing file,
            // which would hide that it was removed.
            ASSERT_TRUE(fs::exists(name)) << name << ", written by the run that succeeded, was removed";
            EXPECT_EQ(ReadBytes(name), written[f]);
        }
    }
}

}  // namespace
}  // namespace fendrolith::clitest
