// Hostile files and places: damaged PNG, TIFF and EXR files, headers that claim huge or empty
// images, things that are not files, outputs that cannot be written and a full disk, and a stop
// by Ctrl-C. Each must end in one clear line and a non-zero exit, never a crash or a hang, with
// no partial file left and the input untouched. The fixtures are made here, small, at run time.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/tools/fendrolith/cli_support.h"

namespace fendrolith::clitest {
namespace {

uint32_t Crc32(const std::string& bytes, size_t begin, size_t end) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = begin; i < end; ++i) {
        crc ^= static_cast<unsigned char>(bytes[i]);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void PutBigEndian(std::string* bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) (*bytes)[at + i] = static_cast<char>(value >> (24 - 8 * i));
}
void PutLittleEndian(std::string* bytes, size_t at, uint32_t value, int size) {
    for (int i = 0; i < size; ++i) (*bytes)[at + i] = static_cast<char>(value >> (8 * i));
}
uint32_t LittleEndian(const std::string& bytes, size_t at, int size) {
    uint32_t value = 0;
    for (int i = 0; i < size; ++i) value |= uint32_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
    return value;
}

// A PNG whose header claims another size, with a valid header checksum.
std::string PngClaiming(std::string png, uint32_t width, uint32_t height) {
    // Signature (8), then the IHDR chunk: length, type, width, height, ..., CRC at 29.
    PutBigEndian(&png, 16, width);
    PutBigEndian(&png, 20, height);
    PutBigEndian(&png, 29, Crc32(png, 12, 29));
    return png;
}

// A little-endian TIFF whose first directory claims another size.
std::string TiffClaiming(std::string tiff, uint32_t width, uint32_t height) {
    EXPECT_EQ(tiff.substr(0, 4), std::string("II*\0", 4));
    const uint32_t ifd = LittleEndian(tiff, 4, 4);
    const uint32_t count = LittleEndian(tiff, ifd, 2);
    for (uint32_t i = 0; i < count; ++i) {
        const size_t entry = ifd + 2 + 12 * i;
        const uint32_t tag = LittleEndian(tiff, entry, 2);
        if (tag == 256 || tag == 257) {
            PutLittleEndian(&tiff, entry + 2, 4, 2);  // LONG
            PutLittleEndian(&tiff, entry + 4, 1, 4);
            PutLittleEndian(&tiff, entry + 8, tag == 256 ? width : height, 4);
        }
    }
    return tiff;
}

// An EXR whose data window claims another size (max = min + size - 1; 0 makes it empty).
std::string ExrClaiming(std::string exr, int32_t width, int32_t height) {
    const std::string key("dataWindow\0box2i\0", 17);
    const size_t at = exr.find(key);
    EXPECT_NE(at, std::string::npos);
    const size_t box = at + key.size() + 4;
    const int32_t xmin = static_cast<int32_t>(LittleEndian(exr, box, 4));
    const int32_t ymin = static_cast<int32_t>(LittleEndian(exr, box + 4, 4));
    PutLittleEndian(&exr, box + 8, static_cast<uint32_t>(xmin + width - 1), 4);
    PutLittleEndian(&exr, box + 12, static_cast<uint32_t>(ymin + height - 1), 4);
    return exr;
}

// `bytes` with the span [from, to) of its length (fractions) overwritten with noise.
std::string Scrambled(std::string bytes, double from, double to) {
    uint32_t state = 12345;
    for (size_t i = static_cast<size_t>(bytes.size() * from); i < static_cast<size_t>(bytes.size() * to); ++i) {
        state = state * 1103515245u + 12345u;
        bytes[i] = static_cast<char>(state >> 16);
    }
    return bytes;
}

std::string Cut(const std::string& bytes, double fraction) {
    return bytes.substr(0, static_cast<size_t>(bytes.size() * fraction));
}

struct Hostile {
    std::string name;   // file name of the input
    std::string bytes;  // its content
};

// Smooth RGBA ramps, so that the files are really compressed: noise would be stored as it is,
// and scrambling stored bytes only makes other pixels.
std::vector<uint32_t> Ramps(int width, int height, uint32_t full) {
    std::vector<uint32_t> samples;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            samples.insert(samples.end(), {full * x / width, full * y / height, full * (x + y) / (width + height),
                                           x % 8 == 0 ? 0 : full});
        }
    }
    return samples;
}

// Every hostile input, from good files of each format made here.
std::vector<Hostile> HostileFiles(const TempDir& dir) {
    const int w = 64, h = 48;
    WriteImage(dir / "good.png", w, h, 4, 8, Ramps(w, h, 255));
    WriteImage(dir / "good.tif", w, h, 4, 16, Ramps(w, h, 65535));
    std::vector<float> floats;
    for (uint32_t s : Ramps(w, h, 65535)) floats.push_back(static_cast<float>(s) / 65535.0f);
    WriteImage(dir / "good.exr", w, h, 4, 16, {}, true, floats);
    const std::string png = ReadBytes(dir / "good.png");
    const std::string tif = ReadBytes(dir / "good.tif");
    const std::string exr = ReadBytes(dir / "good.exr");
    for (const char* good : {"good.png", "good.tif", "good.exr"}) fs::remove(dir / good);
    return {
        {"cut-half.png", Cut(png, 0.5)},
        {"cut-header.png", png.substr(0, 33)},
        {"cut-signature.png", png.substr(0, 8)},
        {"scrambled-data.png", Scrambled(png, 0.4, 0.6)},
        {"scrambled-header.png", Scrambled(png, 0.02, 0.1)},
        {"huge.png", PngClaiming(png, 100000, 100000)},
        {"zero-width.png", PngClaiming(png, 0, 48)},
        {"zero-height.png", PngClaiming(png, 64, 0)},
        {"empty.png", ""},
        {"noise.png", Scrambled(std::string(4096, '\0'), 0, 1)},
        {"cut-half.tif", Cut(tif, 0.5)},
        {"cut-header.tif", tif.substr(0, 8)},
        {"scrambled-data.tif", Scrambled(tif, 0.2, 0.5)},
        {"scrambled-directory.tif", Scrambled(tif, 0.9, 1.0)},
        {"huge.tif", TiffClaiming(tif, 100000, 100000)},
        {"zero-sized.tif", TiffClaiming(tif, 0, 0)},
        {"cut-half.exr", Cut(exr, 0.5)},
        {"cut-header.exr", exr.substr(0, 40)},
        {"scrambled-data.exr", Scrambled(exr, 0.6, 0.9)},
        {"huge.exr", ExrClaiming(exr, 100000, 100000)},
        {"zero-sized.exr", ExrClaiming(exr, 0, 0)},
        {"empty.exr", ""},
    };
}

int gHostileCount = 0;  // every hostile file and place tried, printed at the end

// Runs `args` and checks the one-line failure: nothing left in `dir` but what was there, and
// the input (if any) unchanged.
void ExpectRefused(const fs::path& dir, const std::vector<std::string>& args, const std::string& input,
                   const char* message, const RunOptions& extra = {}) {
    ++gHostileCount;
    const std::vector<std::string> before = Listing(dir);
    const std::string inputBytes = input.empty() ? "" : ReadBytes(dir / input);
    RunOptions options = extra;
    if (options.directory.empty()) options.directory = dir;
    options.timeoutSeconds = 60;
    const RunResult result = RunTool(args, options);
    EXPECT_FALSE(result.timedOut) << "hung";
    EXPECT_EQ(result.signal, 0) << "crashed";
    EXPECT_EQ(result.exitCode, 1) << result.err;
    const std::vector<std::string> lines = Lines(result.err);
    ASSERT_EQ(lines.size(), 1u) << "stderr: " << result.err;
    EXPECT_EQ(lines[0].rfind("fendrolith: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(message), std::string::npos) << lines[0];
    EXPECT_EQ(Listing(dir), before) << "a file was left behind";
    if (!input.empty()) {
        EXPECT_EQ(ReadBytes(dir / input), inputBytes) << "the input was changed";
    }
}

TEST(CliHostile, DamagedAndLyingImageFiles) {
    TempDir dir;
    for (const Hostile& file : HostileFiles(dir)) {
        SCOPED_TRACE(file.name);
        WriteBytes(dir / file.name, file.bytes);
        const bool huge = file.name.rfind("huge", 0) == 0;
        const char* message = huge ? "" : "cannot read input " ;
        ExpectRefused(dir.path(), {"render", file.name, "-o", "out.png", "--quiet"}, file.name, message);
        // Damaged pixel data shows only while decoding, on a worker thread in the middle of a
        // sequence: the run fails there and takes back the frames it finished.
        if (file.name.rfind("cut-half", 0) != 0 && file.name.rfind("scrambled-data", 0) != 0) continue;
        fs::copy_file(dir / file.name, dir / "seq.2.png");
        for (int f : {1, 3}) WriteImage(dir / Numbered("seq.", f, ".png"), 8, 8, 4, 8, Pattern(8, 8, 8, f));
        ExpectRefused(dir.path(), {"render", "seq.#.png", "--frames", "1-3", "--depth", "16", "-o", "o.#.tif", "--quiet"},
                      "seq.2.png", "");
        for (int f : {1, 2, 3}) fs::remove(dir / Numbered("seq.", f, ".png"));
    }
    // A header that claims 100000 x 100000 is refused by the bound before anything is allocated.
    WriteBytes(dir / "huge.png", HostileFiles(dir)[5].bytes);
    ExpectRefused(dir.path(), {"render", "huge.png", "-o", "out.png"}, "huge.png",
                  "input huge.png is too large to render: 100000x100000 = 10000000000 pixels");
}

TEST(CliHostile, ThingsThatAreNotImageFiles) {
    TempDir dir;
    fs::create_directory(dir / "folder.png");
    ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0644), 0);
    fs::create_symlink("nowhere.png", dir / "dangling.png");
    fs::create_symlink("loop.png", dir / "loop.png");
    ExpectRefused(dir.path(), {"render", "folder.png", "-o", "out.png"}, "", "cannot read input folder.png: is a directory");
    // A FIFO would block reading forever: refused at once.
    ExpectRefused(dir.path(), {"render", "pipe.png", "-o", "out.png"}, "", "cannot read input pipe.png: not a regular file");
    ExpectRefused(dir.path(), {"render", "/dev/zero", "-o", "out.png"}, "", "cannot read input /dev/zero: not a regular file");
    ExpectRefused(dir.path(), {"render", "dangling.png", "-o", "out.png"}, "", "cannot read input dangling.png");
    ExpectRefused(dir.path(), {"render", "loop.png", "-o", "out.png"}, "", "cannot read input loop.png");
    ExpectRefused(dir.path(), {"contact-sheet", "pipe.png", "-o", "sheet.png"}, "", "not a regular file");
}

TEST(CliHostile, OutputsThatCannotBeWritten) {
    TempDir dir;
    WriteImage(dir / "in.png", 32, 32, 4, 8, Pattern(32, 32, 8, 0));
    WriteBytes(dir / "plain.txt", "x");
    ExpectRefused(dir.path(), {"render", "in.png", "-o", "missing/out.png"}, "in.png", "directory missing does not exist");
    ExpectRefused(dir.path(), {"render", "in.png", "-o", "plain.txt/out.png"}, "in.png", "plain.txt is not a directory");
    // A directory nobody may create files in, root included.
    ExpectRefused(dir.path(), {"render", "in.png", "-o", "/proc/out.png"}, "in.png", "cannot write output /proc/out.png");
    if (::geteuid() != 0) {
        fs::create_directory(dir / "locked");
        fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
        ExpectRefused(dir.path(), {"render", "in.png", "-o", "locked/out.png"}, "in.png", "not writable");
    }
    // A file size limit fails the write itself, as a full disk does: nothing half-written stays.
    RunOptions limited;
    limited.fileSizeLimit = 2000;
    ExpectRefused(dir.path(), {"render", "in.png", "--scatter", "3", "-o", "out.png"}, "in.png",
                  "cannot write output out.png: File too large", limited);
    ExpectRefused(dir.path(), {"render", "--downsample", "2", "--frames", "0-3", "-o", "f.#.tif"}, "",
                  "File too large", limited);
}

// Runs `script` (sh, with the mount point as $0 and the tool's command line as "$@") in a
// private mount namespace, so that a tmpfs can be mounted without touching the machine's mounts.
// Skips the test where mounting is not allowed.
std::vector<std::string> InPrivateMount(const fs::path& mountPoint, const std::string& script) {
    const std::string probe = "unshare --mount --propagation private sh -c 'mount -t tmpfs -o size=64k tmpfs \"" +
                              mountPoint.string() + "\"' >/dev/null 2>&1";
    if (std::system(probe.c_str()) != 0) return {};
    return {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c", script,
            mountPoint.string()};
}

TEST(CliHostile, FullDiskAndReadOnlyFileSystem) {
    TempDir dir;    // the working directory, with the input and the mount point
    TempDir notes;  // where the script lists what is left on the tmpfs
    fs::create_directory(dir / "mnt");
    WriteImage(dir / "in.png", 32, 32, 4, 8, Pattern(32, 32, 8, 0));
    const fs::path left = notes / "left";
    const auto script = [&](const std::string& mountOptions) {
        return "mount -t tmpfs -o " + mountOptions + " tmpfs \"$0\" || exit 99; \"$@\"; rc=$?; ls -A \"$0\" > \"" +
               left.string() + "\"; exit $rc";
    };
    const std::string mnt = (dir / "mnt").string();

    // A 16 KB tmpfs: the sample layer does not fit.
    RunOptions options;
    options.prefix = InPrivateMount(dir / "mnt", script("size=16k"));
    if (options.prefix.empty()) GTEST_SKIP() << "mounting a tmpfs is not allowed here";
    ExpectRefused(dir.path(), {"render", "-o", mnt + "/out.png"}, "", "No space left on device", options);
    EXPECT_EQ(ReadBytes(left), "") << "something was left on the full disk";
    // Several frames on three threads: the first fit, a later one does not, and the failed run
    // takes back what it wrote.
    ExpectRefused(dir.path(), {"render", "--frames", "0-5", "--downsample", "3", "--threads", "3",
                               "-o", mnt + "/f.##.png"}, "", "No space left on device", options);
    EXPECT_EQ(ReadBytes(left), "");

    options.prefix = InPrivateMount(dir / "mnt", script("ro,size=16k"));
    ExpectRefused(dir.path(), {"render", "in.png", "-o", mnt + "/out.png"}, "in.png",
                  "is not writable (Read-only file system)", options);
    EXPECT_EQ(ReadBytes(left), "");
}

TEST(CliHostile, StopSignalsEndTheRenderAndRemoveUnfinishedFiles) {
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        TempDir dir;
        ++gHostileCount;
        const Started started = StartTool({"render", "--frames", "0-99999", "--scatter", "0=5,9=40",
                                       "--threads", "2", "-o", "f.#####.png"},
                                      At(dir.path()));
        // Stop once a first frame is out, so the stop lands in the middle of others.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (ReadBytes(started.outFile).find("written") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(started.pid, signal);
        const RunResult result = FinishTool(started, 60);
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.exitCode, 130) << result.err;
        EXPECT_EQ(result.err, "fendrolith: stopped; unfinished frames were not written\n");
        const std::vector<std::string> files = Listing(dir.path());
        EXPECT_GE(files.size(), 1u);
        EXPECT_LT(files.size(), 1000u);
        for (const std::string& name : files) {
            EXPECT_EQ(name.find("partial"), std::string::npos) << name;
            EXPECT_EQ(ReadImage(dir / name).width, 480) << name << " is not a whole frame";
        }
    }
}

class CountReport : public ::testing::Environment {
public:
    void TearDown() override {
        if (gHostileCount > 0) std::printf("hostile files and places tried: %d\n", gHostileCount);
    }
};
const auto* const kCountReport = ::testing::AddGlobalTestEnvironment(new CountReport);

}  // namespace
}  // namespace fendrolith::clitest
