// Running the real `fendrolith` binary from the tests, and the image files they read and write.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fendrolith::clitest {

namespace fs = std::filesystem;

// Paths the build hands the tests.
std::string ToolPath();
std::string ProbeModulePath();
std::string NoEntryModulePath();
std::string RealModulePath();

struct RunResult {
    int exitCode = -1;    // -1 when killed by a signal
    int signal = 0;
    bool timedOut = false;
    std::string out;
    std::string err;
};

struct RunOptions {
    fs::path directory;           // working directory
    double timeoutSeconds = 120;  // a hang is killed and reported
    int64_t fileSizeLimit = -1;   // RLIMIT_FSIZE in bytes; -1 none (SIGXFSZ is ignored)
    // A command that runs the tool: prefix, then the tool's path and arguments.
    std::vector<std::string> prefix;
};

/// Options with only the working directory set.
inline RunOptions At(const fs::path& directory) {
    RunOptions options;
    options.directory = directory;
    return options;
}

/// Runs the tool with `args` and waits for it.
RunResult RunTool(const std::vector<std::string>& args, const RunOptions& options = {});

/// Starts the tool without waiting; Finish collects it.
struct Started {
    pid_t pid = -1;
    fs::path outFile, errFile;
};
Started StartTool(const std::vector<std::string>& args, const RunOptions& options);
RunResult FinishTool(const Started& started, double timeoutSeconds);

/// Runs the tool on a pseudo-terminal; returns everything it wrote there.
RunResult RunOnTerminal(const std::vector<std::string>& args, const RunOptions& options);

/// A fresh directory, removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

/// Names (not paths) of everything in `directory`, sorted.
std::vector<std::string> Listing(const fs::path& directory);
std::string ReadBytes(const fs::path& path);
void WriteBytes(const fs::path& path, const std::string& bytes);

/// prefix + n + suffix, e.g. Numbered("seq.", 3, ".png") is "seq.3.png".
std::string Numbered(const std::string& prefix, int n, const std::string& suffix);

/// The lines of `text`, without their line breaks.
std::vector<std::string> Lines(const std::string& text);

/// A decoded image: samples row after row, `channels` per pixel, as stored in the file
/// (8-bit files as 0..255, everything else as 0..65535 or float). Alpha is never associated.
struct Image {
    int width = 0, height = 0, channels = 0;
    int bits = 8;  // 8, 16, or 32 for float
    std::vector<uint32_t> samples;  // integer files
    std::vector<float> floats;      // float files
    uint32_t At(int x, int y, int c) const {
        return samples[(static_cast<size_t>(y) * width + x) * channels + c];
    }
};

/// Reads with OpenImageIO, straight alpha. Fails the test (and returns an empty image) if the
/// file cannot be read.
Image ReadImage(const fs::path& path);

/// Writes samples as a file of the format its extension names: `bits` 8 or 16 (integers in
/// `samples`), 16 for half or 32 for float from `floats` when `floating`. Straight alpha.
void WriteImage(const fs::path& path, int width, int height, int channels, int bits,
                const std::vector<uint32_t>& samples, bool floating = false,
                const std::vector<float>& floats = {});

/// A colourful RGBA test pattern with opaque, partly and fully transparent pixels, where the
/// fully transparent ones still carry colour. `bits` 8 or 16; `seed` varies it per frame.
std::vector<uint32_t> Pattern(int width, int height, int bits, int seed);

}  // namespace fendrolith::clitest
