/*
 * Launches the command-line tool as a child process, gives back its exit code, signal and output,
 * and reads and writes the image files used around it. RunTool is StartTool followed by
 * FinishTool; a test that must act while the tool runs calls the two itself, and then owes each
 * start one finish, which reaps the child and deletes its output files. RunOnTerminal shares the
 * child's setup but collects the output from a pseudo-terminal. ReadImage and WriteImage both ask
 * OpenImageIO for straight alpha, which the coloured transparent pixels of Pattern depend on.
 */
#include "tests/tools/fendrolith/cli_support.h"

#include <OpenImageIO/imageio.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace fendrolith::clitest {

// ExecTool changes directory before it calls execv, so a relative path here would be looked up
// from the test's working directory.
std::string ToolPath() { return FENDROLITH_TOOL; }
std::string ProbeModulePath() { return FENDROLITH_PROBE_MODULE; }
std::string NoEntryModulePath() { return FENDROLITH_NO_ENTRY_MODULE; }
std::string RealModulePath() { return FENDROLITH_REAL_MODULE; }

namespace {

// The returned pointers point into `storage`, which must outlive them and stay unchanged. They are
// taken only once every string is in place, because a growing vector would move the strings. With
// a prefix, its first entry becomes argv[0], the program execv starts; execv searches no PATH, so
// that entry must be a path.
std::vector<char*> Argv(const std::vector<std::string>& prefix, const std::vector<std::string>& args,
                        std::vector<std::string>* storage) {
    storage->assign(prefix.begin(), prefix.end());
    storage->push_back(ToolPath());
    storage->insert(storage->end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : *storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    return argv;
}

// In the child: the limits and working directory the test asked for, then the tool.
[[noreturn]] void ExecTool(const std::vector<std::string>& args, const RunOptions& options) {
    // Failures before the tool starts exit with 126 or 127, apart from the 1 and 2 the error tests
    // expect of the tool. _exit skips the exit handlers and stdio buffers copied from the test
    // process.
    if (!options.directory.empty() && ::chdir(options.directory.c_str()) != 0) _exit(126);
    ::signal(SIGXFSZ, SIG_IGN);  // a size limit then fails the write instead of killing
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGPIPE, SIG_DFL);
    // An ignored signal stays ignored across execv, so the tool sees a failed write. The limit
    // covers every file it writes, its redirected stdout and stderr included; 0 is a real limit,
    // and only a negative value leaves the inherited one.
    if (options.fileSizeLimit >= 0) {
        const rlimit limit{static_cast<rlim_t>(options.fileSizeLimit),
                           static_cast<rlim_t>(options.fileSizeLimit)};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    std::vector<std::string> storage;
    std::vector<char*> argv = Argv(options.prefix, args, &storage);
    ::execv(argv[0], argv.data());
    _exit(127);
}

// Waits for `pid` up to `timeoutSeconds`, killing it (by its own id) when it takes longer.
void Wait(pid_t pid, double timeoutSeconds, RunResult* result) {
    // Fractions of a second count down to the millisecond: 0.5 becomes 500 ms.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<int64_t>(timeoutSeconds * 1000));
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        // After the kill, the blocking waitpid reaps the child and fills `status`, so a timed-out
        // run normally reports SIGKILL as its signal too. A child that ended just before the kill
        // still reports its own status beside timedOut.
        if (std::chrono::steady_clock::now() > deadline) {
            result->timedOut = true;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Just one of these holds for an ended child; the other field keeps its default, exitCode -1
    // or signal 0.
    if (WIFEXITED(status)) result->exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result->signal = WTERMSIG(status);
}

}  // namespace

Started StartTool(const std::vector<std::string>& args, const RunOptions& options) {
    // The process id separates test processes running at once, the counter separates runs within
    // one process.
    static int counter = 0;
    Started started;
    const fs::path base = fs::temp_directory_path() /
                          ("fendrolith-cli-run-" + std::to_string(::getpid()) + "-" +
                           std::to_string(counter++));
    // Files rather than pipes: the tool cannot block on output nobody has read yet, and a test can
    // look at outFile while the tool is still running.
    started.outFile = base.string() + ".out";
    started.errFile = base.string() + ".err";
    // O_CLOEXEC keeps these descriptors out of the tool; the copies dup2 makes on 0, 1 and 2 lack
    // the flag and stay open.
    const int out = ::open(started.outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = ::open(started.errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    started.pid = ::fork();
    if (started.pid == 0) {
        ::dup2(devnull, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ExecTool(args, options);
    }
    ::close(out);
    ::close(err);
    ::close(devnull);
    return started;
}

// Reads the output only after the child has ended, so it is complete. The timeout counts from this
// call, not from StartTool.
RunResult FinishTool(const Started& started, double timeoutSeconds) {
    RunResult result;
    Wait(started.pid, timeoutSeconds, &result);
    result.out = ReadBytes(started.outFile);
    result.err = ReadBytes(started.errFile);
    fs::remove(started.outFile);
    fs::remove(started.errFile);
    return result;
}

RunResult RunTool(const std::vector<std::string>& args, const RunOptions& options) {
    return FinishTool(StartTool(args, options), options.timeoutSeconds);
}

// The child's stdout and stderr are both the terminal, so their text arrives mixed in `out` and
// `err` stays empty.
RunResult RunOnTerminal(const std::vector<std::string>& args, const RunOptions& options) {
    RunResult result;
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) ExecTool(args, options);
    if (pid < 0) {
        ADD_FAILURE() << "forkpty failed: " << std::strerror(errno);
        return result;
    }
    // Read until the terminal closes (EIO once the child is gone).
    char buffer[4096];
    // Draining comes before Wait because a tool that fills the terminal's buffer would block and
    // never exit.
    for (;;) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n > 0) {
            result.out.append(buffer, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    ::close(master);
    Wait(pid, options.timeoutSeconds, &result);
    return result;
}

TempDir::TempDir() {
    // mkdtemp overwrites the six X in place, hence the writable string.
    std::string pattern = (fs::temp_directory_path() / "fendrolith-cli-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave a directory read-only; make it removable again.
    for (const auto& entry : fs::recursive_directory_iterator(path_, ec)) {
        // A directory is visited before its contents, so the rights added here let the iterator
        // enter it on the next step. Files need no change: removing one takes rights on its
        // directory only.
        std::error_code ignored;
        if (entry.is_directory(ignored)) fs::permissions(entry.path(), fs::perms::owner_all,
                                                         fs::perm_options::add, ignored);
    }
    fs::remove_all(path_, ec);
}

// Does not descend into subdirectories. Sorted because directory order is unspecified and tests
// compare whole lists; a directory that cannot be opened gives an empty list.
std::vector<std::string> Listing(const fs::path& directory) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(directory, ec)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A file that cannot be opened reads as an empty string.
std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string Numbered(const std::string& prefix, int n, const std::string& suffix) {
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about "a" + std::to_string(n).
    std::string text = prefix;
    text.append(std::to_string(n));
    text.append(suffix);
    return text;
}

// A final line break adds no empty line: "a\n" and "a" both give one line, "a\n\n" gives two, and
// empty text none.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

Image ReadImage(const fs::path& path) {
    Image image;
    OIIO::ImageSpec config;
    // Without this hint OpenImageIO may multiply colour by alpha while reading, turning
    // transparent pixels black.
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto input = OIIO::ImageInput::open(path.string(), &config);
    if (!input) {
        ADD_FAILURE() << "cannot read " << path << ": " << OIIO::geterror();
        return image;
    }
    const OIIO::ImageSpec& desc = input->spec();
    image.width = desc.width;
    image.height = desc.height;
    image.channels = desc.nchannels;
    const size_t count = static_cast<size_t>(desc.width) * desc.height * desc.nchannels;
    bool ok = false;
    if (desc.format == OIIO::TypeDesc::UINT8) {
        image.bits = 8;
        std::vector<uint8_t> raw(count);
        ok = input->read_image(0, 0, 0, desc.nchannels, OIIO::TypeDesc::UINT8, raw.data());
        image.samples.assign(raw.begin(), raw.end());
    } else if (desc.format == OIIO::TypeDesc::UINT16) {
        image.bits = 16;
        std::vector<uint16_t> raw(count);
        ok = input->read_image(0, 0, 0, desc.nchannels, OIIO::TypeDesc::UINT16, raw.data());
        image.samples.assign(raw.begin(), raw.end());
    } else {
        // Half files land here too: their samples are widened to float and `bits` says 32.
        image.bits = 32;
        image.floats.resize(count);
        ok = input->read_image(0, 0, 0, desc.nchannels, OIIO::TypeDesc::FLOAT, image.floats.data());
    }
    if (!ok) ADD_FAILURE() << "cannot read pixels of " << path << ": " << input->geterror();
    return image;
}

// `samples`, or `floats` when `floating`, must hold width * height * channels values, since
// write_image reads that many through a bare pointer. The assertions return from this function
// only; the caller carries on.
void WriteImage(const fs::path& path, int width, int height, int channels, int bits,
                const std::vector<uint32_t>& samples, bool floating,
                const std::vector<float>& floats) {
    const OIIO::TypeDesc type = floating ? (bits == 16 ? OIIO::TypeDesc::HALF : OIIO::TypeDesc::FLOAT)
                                         : (bits == 16 ? OIIO::TypeDesc::UINT16 : OIIO::TypeDesc::UINT8);
    OIIO::ImageSpec desc(width, height, channels, type);
    if (channels == 2 || channels == 4) desc.alpha_channel = channels - 1;
    desc.attribute("oiio:UnassociatedAlpha", 1);
    auto output = OIIO::ImageOutput::create(path.string());
    ASSERT_TRUE(output) << OIIO::geterror();
    ASSERT_TRUE(output->open(path.string(), desc)) << output->geterror();
    bool ok = false;
    if (floating) {
        ok = output->write_image(OIIO::TypeDesc::FLOAT, floats.data());
    } else if (bits == 16) {
        // Narrowing keeps the low bits only, so samples must fit the depth: 256 written as 8-bit
        // would become 0.
        const std::vector<uint16_t> raw(samples.begin(), samples.end());
        ok = output->write_image(OIIO::TypeDesc::UINT16, raw.data());
    } else {
        const std::vector<uint8_t> raw(samples.begin(), samples.end());
        ok = output->write_image(OIIO::TypeDesc::UINT8, raw.data());
    }
    ASSERT_TRUE(ok) << output->geterror();
    ASSERT_TRUE(output->close()) << output->geterror();
}

std::vector<uint32_t> Pattern(int width, int height, int bits, int seed) {
    const uint32_t full = bits == 16 ? 65535u : 255u;
    std::vector<uint32_t> samples(static_cast<size_t>(width) * height * 4);
    // Xorshift never leaves zero, so the state must not start there; the +1 keeps seed 0 usable.
    // Seeds must not be negative: -1 would give a zero state, and the alpha index below could fall
    // under 0.
    uint32_t state = 0x9E3779B9u * static_cast<uint32_t>(seed + 1);
    const auto next = [&] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint32_t* p = &samples[(static_cast<size_t>(y) * width + x) * 4];
            for (int c = 0; c < 3; ++c) p[c] = next() % (full + 1);
            // Columns cycle through transparent, barely visible, half and opaque; every
            // transparent pixel keeps its colour.
            const uint32_t alphas[] = {0, 1, full / 2, full, next() % (full + 1)};
            // Each row shifts the cycle by three columns and each seed by one. At x=2, y=1, seed=0
            // the index is (2+3+0) % 5 = 0, transparent; in 8 bits the fixed alphas are 0, 1, 127
            // and 255.
            p[3] = alphas[(x + y * 3 + seed) % 5];
        }
    }
    return samples;
}

}  // namespace fendrolith::clitest
