// Runs that the machine or the user cuts short: stops and double stops, limits on file size,
// address space and processes, and modules that cannot be mapped. Each ends with one line on
// stderr and exit 1 or 130 (or the stop signal itself), never an abort or a hang, and leaves no
// temporary file behind.
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/tools/fendrolith/cli_support.h"

namespace fendrolith::clitest {
namespace {

using namespace std::chrono_literals;

// Once or Twice: SIGINT; Ending: SIGUSR1, which ends the process as it would have.
enum class Stop { None, Once, Twice, Ending };

struct LimitCase {
    const char* name;
    std::vector<std::string> prefix;  // before the tool: env, prlimit, setpriv
    std::vector<std::string> args;
    Stop stop = Stop::None;
    // The one line holds one of these; a limit the machine happens to have room for may also
    // end in success, with nothing on stderr (limits are set low enough that it rarely does).
    std::vector<std::string> lines;
    bool mayFinish = false;
    int processes = 0;  // a limit on the user's processes, when not 0
    bool finishes = false;  // must end in success
};

// As root a process limit does not hold: the run goes to an unprivileged user, in a directory
// that user may write.
std::vector<std::string> ProcessLimit(int processes, const fs::path& directory) {
    std::vector<std::string> prefix;
    if (::geteuid() == 0) {
        fs::permissions(directory, fs::perms::all);
        prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    prefix.push_back("/usr/bin/prlimit");
    prefix.push_back("--nproc=" + std::to_string(processes));
    return prefix;
}

// The test's runs ignore SIGXFSZ; a user's shell does not.
std::vector<std::string> FileSizeLimit(int bytes) {
    return {"/usr/bin/env", "--default-signal=XFSZ", "/usr/bin/prlimit", "--fsize=" + std::to_string(bytes)};
}

// AddressSanitizer reserves terabytes of shadow address space as a process starts, so under it
// an address-space limit stops the instrumented tool before any code of ours runs.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kShadowMemoryTakesTheAddressSpace = true;
#else
constexpr bool kShadowMemoryTakesTheAddressSpace = false;
#endif

bool LimitsAddressSpace(const std::vector<std::string>& prefix) {
    for (const std::string& word : prefix) {
        if (word.rfind("--as=", 0) == 0) return true;
    }
    return false;
}

std::vector<std::string> AddressSpaceLimit(int64_t bytes) {
    return {"/usr/bin/prlimit", "--as=" + std::to_string(bytes)};
}

std::vector<std::string> ModuleNamed(const fs::path& module) {
    return {"/usr/bin/env", "FENDROLITH_MODULE=" + module.string()};
}

// Waits for the first frame written, so that a stop lands in the middle of others.
void WaitForAFrame(const Started& started) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (ReadBytes(started.outFile).find("written") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
}

void Check(const fs::path& directory, const LimitCase& c) {
    SCOPED_TRACE(c.name);
    // Frames for the contact sheet.
    for (int f = 0; f < 2; ++f) WriteImage(directory / Numbered("s.", f, ".png"), 40, 20, 4, 8, Pattern(40, 20, 8, f));
    RunOptions options = At(directory);
    options.prefix = c.processes > 0 ? ProcessLimit(c.processes, directory) : c.prefix;
    options.timeoutSeconds = 60;
    const Started started = StartTool(c.args, options);
    if (c.stop != Stop::None) {
        WaitForAFrame(started);
        ::kill(started.pid, c.stop == Stop::Ending ? SIGUSR1 : SIGINT);
        if (c.stop == Stop::Twice) {
            std::this_thread::sleep_for(30ms);
            ::kill(started.pid, SIGINT);
        }
    }
    const RunResult result = FinishTool(started, 60);
    EXPECT_FALSE(result.timedOut);
    const bool stopped = c.stop == Stop::Ending ? result.signal == SIGUSR1
                                                : result.exitCode == 130 || (c.stop == Stop::Twice && result.signal == SIGINT);
    if (c.stop != Stop::None) {
        EXPECT_TRUE(stopped) << "exit " << result.exitCode << ", signal " << result.signal << ": " << result.err;
    } else if (c.finishes || (c.mayFinish && result.exitCode == 0)) {
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.err, "");
    } else {
        EXPECT_EQ(result.signal, 0) << result.err;
        EXPECT_EQ(result.exitCode, 1) << result.err;
    }
    if (result.exitCode != 0) {
        const std::vector<std::string> lines = Lines(result.err);
        ASSERT_EQ(lines.size(), 1u) << "stderr: " << result.err;
        EXPECT_EQ(lines[0].rfind("fendrolith: ", 0), 0u) << lines[0];
        bool named = false;
        for (const std::string& part : c.lines) named = named || lines[0].find(part) != std::string::npos;
        EXPECT_TRUE(named) << lines[0];
    }
    for (const std::string& name : Listing(directory)) {
        EXPECT_EQ(name.find(".partial-"), std::string::npos) << name << " was left behind";
    }
}

// The module's ELF header and program headers, read from its bytes.
Elf64_Ehdr HeaderOf(const std::string& module) {
    Elf64_Ehdr header{};
    std::memcpy(&header, module.data(), sizeof header);
    return header;
}

std::vector<Elf64_Phdr> SegmentsOf(const std::string& module) {
    const Elf64_Ehdr header = HeaderOf(module);
    std::vector<Elf64_Phdr> segments(header.e_phnum);
    std::memcpy(segments.data(), module.data() + header.e_phoff, segments.size() * sizeof(Elf64_Phdr));
    return segments;
}

// The module with its dynamic segment's bytes all zero: sound headers, nothing behind them.
std::string WithZeroedDynamicSegment(std::string module) {
    for (const Elf64_Phdr& segment : SegmentsOf(module)) {
        if (segment.p_type == PT_DYNAMIC) std::fill_n(module.begin() + segment.p_offset, segment.p_filesz, '\0');
    }
    return module;
}

// The module cut where its last segment ends: the section headers after it are for linkers
// and debuggers, and the loader does without them.
std::string CutAtItsLastSegment(const std::string& module) {
    uint64_t end = 0;
    for (const Elf64_Phdr& segment : SegmentsOf(module)) end = std::max<uint64_t>(end, segment.p_offset + segment.p_filesz);
    return module.substr(0, end);
}

std::string ForMachine(std::string module, uint16_t machine) {
    std::memcpy(module.data() + offsetof(Elf64_Ehdr, e_machine), &machine, sizeof machine);
    return module;
}

TEST(CliLimits, StopsLimitsAndUnmappableModulesEndInOneLine) {
    TempDir modules;
    const std::string real = ReadBytes(RealModulePath());
    ASSERT_EQ(HeaderOf(real).e_ident[EI_CLASS], ELFCLASS64);
    WriteBytes(modules / "zeroed.so", WithZeroedDynamicSegment(real));
    WriteBytes(modules / "exact.so", CutAtItsLastSegment(real));
    ASSERT_LT(ReadBytes(modules / "exact.so").size(), real.size());
    WriteBytes(modules / "arm.so", ForMachine(real, EM_AARCH64));
    WriteBytes(modules / "cut.so", real.substr(0, 64 * 1024));
    WriteBytes(modules / "header.so", real.substr(0, 40));
    WriteBytes(modules / "text.so", "not a module\n");
    ASSERT_EQ(::mkfifo((modules / "fifo.so").c_str(), 0600), 0);
    // A movie that takes some memory to decode, on several threads.
    const std::string clip = (modules / "clip.mp4").string();
    ASSERT_EQ(std::system(("ffmpeg -v error -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 12 -c:v libx264 "
                           "-pix_fmt yuv420p " + clip).c_str()),
              0);
    fs::create_directory(modules / "dir.so");

    const std::vector<std::string> sequence = {"render", "--frames", "0-99999", "--scatter", "0=5,9=40",
                                               "--threads", "3", "-o", "f.#####.png"};
    const std::vector<std::string> movie = {"render", "--frames", "0-99999", "--scatter", "0=5,9=40",
                                            "--threads", "3", "-o", "o.mkv"};
    const std::vector<std::string> still = {"render", "--scatter", "20", "-q", "-o", "o.png"};
    const std::vector<std::string> frames = {"render", "--scatter", "20", "--frames", "0-11", "-q", "-o", "f.##.png"};
    const std::vector<std::string> decode = {"render", clip, "--threads", "4", "-q", "-o", "f.##.png"};
    const std::vector<std::string> decode12 = {"render", clip, "--threads", "12", "-q", "-o", "f.##.png"};
    const std::vector<std::string> stopped = {"stopped; unfinished frames were not written", "stopped at once"};
    const std::vector<std::string> memory = {"out of memory", "cannot start", "cannot write output",
                                             "cannot get memory", "Cannot allocate memory"};
    // Short of memory inside the decoder, the movie library may report the frame as bad data.
    std::vector<std::string> decodeMemory = memory;
    decodeMemory.push_back("a video frame does not decode");
    const std::string cut = "cannot load module " + (modules / "cut.so").string() + ": truncated: a segment ends";

    const LimitCase cases[] = {
        {"a stop during a sequence", {}, sequence, Stop::Once, stopped},
        {"a stop during a movie", {}, movie, Stop::Once, {"stopped; the movie o.mkv was not written"}},
        {"a second stop during a sequence", {}, sequence, Stop::Twice, stopped},
        {"a second stop during a movie", {}, movie, Stop::Twice,
         {"stopped; the movie o.mkv was not written", "stopped at once"}},
        {"SIGUSR1 during a movie", {}, movie, Stop::Ending, {"ended by a signal; unfinished files were removed"}},
        {"SIGUSR1 during a sequence", {}, sequence, Stop::Ending, {"ended by a signal; unfinished files were removed"}},
        {"a file-size limit on a still", FileSizeLimit(20000), still, Stop::None, {"o.png: File too large"}},
        {"a file-size limit on a movie", FileSizeLimit(300000),
         {"render", "--frames", "0-40", "--scatter", "20", "-q", "-o", "o.mkv"}, Stop::None,
         {"o.mkv: File too large"}},
        {"a file-size limit on a contact sheet", FileSizeLimit(2000),
         {"contact-sheet", "s.#.png", "--frames", "0-1", "-o", "sheet.png"}, Stop::None, {"sheet.png: File too large"}},
        {"an address space too small to load", AddressSpaceLimit(400'000'000), still, Stop::None, memory, true},
        {"an address space too small for threads", AddressSpaceLimit(600'000'000), frames, Stop::None, memory,
         true},
        {"an address space too small for frames", AddressSpaceLimit(1'000'000'000),
         {"render", "--scatter", "20", "--frames", "0-11", "--downsample", "1", "--threads", "12",
          "-q", "-o", "f.##.png"},
         Stop::None, memory, true},
        // The movie's decoder runs short at one of these: that is the machine's lack, not a
        // fault of the movie.
        {"an address space too small to decode (500 MB)", AddressSpaceLimit(500'000'000), decode, Stop::None, decodeMemory, true},
        {"an address space too small to decode (550 MB)", AddressSpaceLimit(550'000'000), decode, Stop::None, decodeMemory, true},
        {"an address space too small to decode (600 MB)", AddressSpaceLimit(600'000'000), decode, Stop::None, decodeMemory, true},
        {"an address space too small to decode, 12 threads", AddressSpaceLimit(550'000'000), decode12, Stop::None,
         decodeMemory, true},
        {"three processes", {}, still, Stop::None, {"cannot start"}, true, 3},
        {"eight processes", {}, frames, Stop::None, {"cannot start"}, true, 8},
        {"a module cut short", ModuleNamed(modules / "cut.so"), still, Stop::None, {cut}},
        {"a module shorter than its header", ModuleNamed(modules / "header.so"), still, Stop::None,
         {"truncated: shorter than an ELF header"}},
        {"a text file as the module", ModuleNamed(modules / "text.so"), still, Stop::None,
         {"text.so: invalid ELF header"}},
        {"a FIFO as the module", ModuleNamed(modules / "fifo.so"), still, Stop::None,
         {"fifo.so: not a regular file"}},
        {"a directory as the module", ModuleNamed(modules / "dir.so"), still, Stop::None,
         {"dir.so: a directory"}},
        {"a module with its dynamic segment zeroed", ModuleNamed(modules / "zeroed.so"), still, Stop::None,
         {"zeroed.so: a dynamic segment without a string table"}},
        {"a module for another machine", ModuleNamed(modules / "arm.so"), still, Stop::None,
         {"arm.so: a module built for another machine (aarch64, not x86-64)"}},
        {"a module whose last segment ends at the end of the file", ModuleNamed(modules / "exact.so"), still,
         Stop::None, {}, false, 0, true},
    };
    for (const LimitCase& c : cases) {
        if (kShadowMemoryTakesTheAddressSpace && LimitsAddressSpace(c.prefix)) continue;
        TempDir dir;
        Check(dir.path(), c);
    }
}

// The name is given back and forth to a whole module and one cut short while the tool starts
// many times: each start loads the file it checked, so it renders or refuses in one line,
// never a SIGBUS from mapping a file the check did not see.
TEST(CliLimits, AModuleRenamedWhileItLoadsIsTheOneChecked) {
    TempDir dir;
    const std::string real = ReadBytes(RealModulePath());
    WriteBytes(dir / "race.so", real);
    WriteBytes(dir / "other.so", real.substr(0, 64 * 1024));
    std::atomic<bool> done{false};
    std::thread swapper([&] {
        while (!done.load()) {
            ::renameat2(AT_FDCWD, (dir / "race.so").c_str(), AT_FDCWD, (dir / "other.so").c_str(), RENAME_EXCHANGE);
        }
    });
    int rendered = 0, refused = 0;
    for (int start = 0; start < 40; ++start) {
        const RunResult result = RunTool({"render", "--module", (dir / "race.so").string(), "--scatter", "20", "-q",
                                          "-o", (dir / "o.png").string()},
                                         At(dir.path()));
        EXPECT_EQ(result.signal, 0) << "start " << start;
        if (result.exitCode == 0) {
            ++rendered;
            EXPECT_EQ(result.err, "");
        } else {
            ++refused;
            EXPECT_EQ(result.exitCode, 1);
            EXPECT_NE(result.err.find("race.so: truncated: a segment ends past the end of the file"), std::string::npos)
                << result.err;
        }
    }
    done = true;
    swapper.join();
    // Both files were seen, or the race was not run.
    EXPECT_GT(rendered, 0);
    EXPECT_GT(refused, 0);
}

// Frames in flight within the memory: three sample-layer frames of about 1.5 MB each do not fit
// in 4 MiB, so two render at once, as a note says, and every frame is still written.
TEST(CliLimits, FramesInFlightStayWithinTheMemory) {
    TempDir dir;
    const RunResult result = RunTool({"render", "--scatter", "20", "--frames", "0-7", "--threads", "8",
                                      "--memory", "4M", "-q", "-o", "f.#.png"},
                                     At(dir.path()));
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err,
              "fendrolith: note: 2 frames render at once instead of 8: a 480x270 8-bit frame takes about "
              "1 MiB and --memory allows 4 MiB\n");
    EXPECT_EQ(Listing(dir.path()).size(), 8u);

    // Room for exactly one frame (480 x 270 x 4 bytes, three times over) is enough.
    TempDir one;
    const RunResult exact = RunTool({"render", "--scatter", "20", "--memory", "1555200", "-q", "-o", "o.png"},
                                    At(one.path()));
    EXPECT_EQ(exact.exitCode, 0) << exact.err;
    EXPECT_EQ(exact.err, "");
}

}  // namespace
}  // namespace fendrolith::clitest
