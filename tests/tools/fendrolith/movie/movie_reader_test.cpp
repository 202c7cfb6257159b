// The movie reader on movies made by ffmpeg: frames as ffmpeg decodes them, seeking against
// decoding from the start, the rate as a fraction, the colour matrix and range, bad files.
#include <ostream>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "tests/tools/fendrolith/cli_support.h"
#include "tests/tools/fendrolith/movie/movie_test_support.h"
#include "tools/fendrolith/movie/movie_reader.h"
#include "tools/fendrolith/parse/tool_error.h"

namespace fendrolith::movietest {
namespace {

using cli::MovieReader;
using cli::RgbaFrame;
using clitest::TempDir;

// Small movies written by ffmpeg are opened with MovieReader, and its reported properties, frames
// and errors are checked. Opening a file already finds its properties and refuses bad ones with a
// ToolError; ReadFrame then fills an RgbaFrame for any frame number, in any order. The expected
// pixels come from ffmpeg's raw decode, from the reader's own pass in order, or from formulas
// worked out in the test. The pixel limit is set out of reach except in the one test that is about
// it.
constexpr int64_t kNoLimit = int64_t{1} << 40;

// The deep flag decides which sample vector counts. 16-bit samples are copied in the machine's
// byte order at two bytes each, so a frame of 4 samples per pixel gives 8 bytes per pixel instead
// of 4.
std::string BytesOf(const RgbaFrame& frame) {
    if (frame.deep) {
        return std::string(reinterpret_cast<const char*>(frame.samples16.data()), frame.samples16.size() * 2);
    }
    return std::string(reinterpret_cast<const char*>(frame.samples8.data()), frame.samples8.size());
}

TEST(MovieReader, LosslessFramesAreWhatFfmpegDecodesAndTheRateStaysAFraction) {
    TempDir dir;
    const fs::path movie = dir / "clip.mkv";
    ASSERT_TRUE(MakeMovie(movie, 48, 32, 10, "30000/1001", "-c:v ffv1 -pix_fmt bgra", "-c:a aac", true));
    MovieReader reader(movie.string(), 2, kNoLimit);
    const cli::MovieInfo& info = reader.info();
    EXPECT_EQ(info.width, 48);
    EXPECT_EQ(info.height, 32);
    EXPECT_EQ(info.frameCount, 10);
    EXPECT_EQ(info.rate, (cli::MovieRate{30000, 1001}));
    EXPECT_TRUE(info.hasAlpha);
    EXPECT_FALSE(info.deepFile);
    const std::vector<std::string> expected = RawFrames(movie, "rgba", 48, 32);
    // The loop indexes ten expected frames, so a short decode has to stop the test here.
    ASSERT_EQ(expected.size(), 10u);
    RgbaFrame frame;
    for (int i = 0; i < 10; ++i) {
        reader.ReadFrame(i, &frame);
        EXPECT_TRUE(BytesOf(frame) == expected[static_cast<size_t>(i)]) << "frame " << i;
        // Neighbouring frames must differ; otherwise a reader that returned the frame before or
        // after would pass unnoticed.
        if (i > 0) {
            EXPECT_TRUE(expected[static_cast<size_t>(i)] != expected[static_cast<size_t>(i - 1)]) << "frame " << i;
        }
    }
}

TEST(MovieReader, DeepMoviesReadAsSixteenBitSamples) {
    TempDir dir;
    const fs::path movie = dir / "deep.mkv";
    ASSERT_TRUE(MakeMovie(movie, 40, 24, 4, "25", "-c:v ffv1 -pix_fmt yuva444p10le", "", true));
    MovieReader reader(movie.string(), 1, kNoLimit);
    EXPECT_TRUE(reader.info().deepFile);
    EXPECT_EQ(reader.info().rate, (cli::MovieRate{25, 1}));
    // rgba64le has four 16-bit samples per pixel, so each string holds 40 * 24 * 8 = 7680 bytes.
    const std::vector<std::string> expected = RawFrames(movie, "rgba64le", 40, 24);
    ASSERT_EQ(expected.size(), 4u);
    RgbaFrame frame;
    for (int i = 0; i < 4; ++i) {
        reader.ReadFrame(i, &frame);
        ASSERT_TRUE(frame.deep);
        // Both go through the same conversion library, but not necessarily the same path, so
        // allow a little; the alpha plane is exact.
        const auto* want = reinterpret_cast<const uint16_t*>(expected[static_cast<size_t>(i)].data());
        int worst = 0;
        for (size_t s = 0; s < frame.samples16.size(); ++s) {
            const int difference = std::abs(int{frame.samples16[s]} - int{want[s]});
            // Samples run R, G, B, A, so index 3 of every four is alpha. It takes no part in the
            // colour matrix, which is why no difference is allowed.
            if (s % 4 == 3) {
                ASSERT_EQ(difference, 0) << "alpha, frame " << i;
            }
            worst = std::max(worst, difference);
        }
        // 256 of 65535 is about 0.4 percent, or four steps of the 10-bit source, where one step is
        // about 64.
        EXPECT_LE(worst, 256) << "frame " << i;
    }
}

// The file name's extension picks the container, and videoArgs picks the codec and, where -g is
// given, the largest distance between key frames.
struct SeekCase {
    const char* name;
    const char* file;
    const char* videoArgs;
    bool alpha;
};
// Named in test listings by what it tests, not by its bytes.
inline void PrintTo(const SeekCase& c, std::ostream* os) { *os << c.name; }

class MovieSeeking : public ::testing::TestWithParam<SeekCase> {};

// The reader is compared with itself, so lossy codecs can take part: whatever a frame decodes to
// in order, it must decode to again after a seek. With key frames at 0, 5, 10 and 15, for example,
// frame 17 has to be decoded by way of 15 and 16.
TEST_P(MovieSeeking, AFrameReachedBySeekingEqualsTheSameFrameDecodedFromTheStart) {
    TempDir dir;
    const fs::path movie = dir / GetParam().file;
    ASSERT_TRUE(MakeMovie(movie, 64, 48, 24, "24", GetParam().videoArgs, "", GetParam().alpha));
    std::vector<std::string> inOrder;
    {
        // This reader lives only in the inner block, so the seeking reader below starts with no
        // decoder state from the ordered pass.
        MovieReader reader(movie.string(), 1, kNoLimit);
        ASSERT_EQ(reader.info().frameCount, 24);
        RgbaFrame frame;
        for (int i = 0; i < 24; ++i) {
            reader.ReadFrame(i, &frame);
            inOrder.push_back(BytesOf(frame));
        }
    }
    // If two neighbours were equal, a seek that landed one frame off could not be told from a
    // right one.
    for (size_t i = 1; i < inOrder.size(); ++i) ASSERT_TRUE(inOrder[i] != inOrder[i - 1]) << "frame " << i;
    MovieReader reader(movie.string(), 4, kNoLimit);
    RgbaFrame frame;
    // The order covers a jump back (17 to 3), the last and first frames, a step forward by one (11
    // to 12) and the same frame twice (12, 12).
    for (const int i : {17, 3, 23, 0, 11, 12, 12, 5, 22, 1, 16, 9}) {
        reader.ReadFrame(i, &frame);
        EXPECT_TRUE(BytesOf(frame) == inOrder[static_cast<size_t>(i)]) << "frame " << i;
    }
}

// The -g values of 4 to 7 put several key frames into 24 frames, so the seeks have different
// places to start from. ProRes needs no such option, as each of its frames is coded by itself.
INSTANTIATE_TEST_SUITE_P(
    Codecs, MovieSeeking,
    ::testing::Values(SeekCase{"h264_bframes", "s.mp4", "-c:v libx264 -g 5 -bf 2 -pix_fmt yuv420p", false},
                      SeekCase{"h264_mkv", "s.mkv", "-c:v libx264 -g 7 -bf 3 -pix_fmt yuv420p", false},
                      SeekCase{"vp9_alpha", "s.webm", "-c:v libvpx-vp9 -g 6 -pix_fmt yuva420p -deadline realtime", true},
                      SeekCase{"ffv1", "s.mkv", "-c:v ffv1 -g 4 -pix_fmt bgra", true},
                      SeekCase{"prores", "s.mov", "-c:v prores_ks -profile:v 4444 -pix_fmt yuva444p10le", true},
                      // Decode times only, with reordered frames: presentation times are worked out.
                      SeekCase{"mpeg4_avi", "s.avi", "-c:v mpeg4 -g 5 -bf 2", false},
                      SeekCase{"h264_ts", "s.ts", "-c:v libx264 -g 5 -bf 2 -pix_fmt yuv420p", false}),
    [](const ::testing::TestParamInfo<SeekCase>& info) { return std::string(info.param.name); });

TEST(MovieReader, FramesOutsideTheMovieAreAnError) {
    TempDir dir;
    const fs::path movie = dir / "short.mkv";
    ASSERT_TRUE(MakeMovie(movie, 16, 16, 3, "24", "-c:v ffv1 -pix_fmt bgra"));
    MovieReader reader(movie.string(), 1, kNoLimit);
    RgbaFrame frame;
    // The movie has frames 0 to 2, so 3 is the first number past the end. The others are a
    // negative number and one far outside.
    for (const int64_t index : {int64_t{3}, int64_t{-1}, int64_t{1000}}) {
        try {
            reader.ReadFrame(index, &frame);
            ADD_FAILURE() << "frame " << index << " was read";
        } catch (const cli::ToolError& error) {
            EXPECT_NE(std::string(error.what()).find("holds frames 0 to 2"), std::string::npos) << error.what();
        }
    }
    // A refused number must leave the reader working. An exception here would fail the test.
    reader.ReadFrame(2, &frame);  // still usable
}

// Y'CbCr of one pixel and the matrix constants; the expected RGB is computed here from the
// standard formulas, independently of the conversion library.
struct ColourCase {
    const char* name;
    const char* tags;  // ffmpeg options that tag the file
    // Weights of red and blue in luma. Green's weight is what remains to 1: for BT.709, 1 - 0.2126
    // - 0.0722 = 0.7152.
    double kr, kb;
    bool fullRange;
};
// Named in test listings by what it tests, not by its bytes.
inline void PrintTo(const ColourCase& c, std::ostream* os) { *os << c.name; }

class MovieColour : public ::testing::TestWithParam<ColourCase> {};

TEST_P(MovieColour, YuvBecomesRgbWithTheFilesMatrixAndRange) {
    const ColourCase& c = GetParam();
    TempDir dir;
    // 4x2 pixels of 4:4:4, so no chroma filtering takes part.
    const uint8_t ys[8] = {16, 235, 81, 145, 41, 170, 106, 128};
    const uint8_t cbs[8] = {128, 128, 90, 54, 240, 166, 202, 100};
    const uint8_t crs[8] = {128, 128, 240, 34, 110, 16, 222, 150};
    std::string raw;
    // yuv444p is planar: all Y, then all Cb, then all Cr, 8 bytes each. These 24 bytes are exactly
    // one 4x2 frame.
    raw.append(reinterpret_cast<const char*>(ys), 8);
    raw.append(reinterpret_cast<const char*>(cbs), 8);
    raw.append(reinterpret_cast<const char*>(crs), 8);
    clitest::WriteBytes(dir / "in.yuv", raw);
    const fs::path movie = dir / "colour.mkv";
    // Format and size describe the raw input and must stand before -i; the colour tags belong to
    // the output and follow it. FFV1 is lossless, so the codec itself does not alter the samples.
    ASSERT_TRUE(Ffmpeg("-f rawvideo -pix_fmt yuv444p -s 4x2 -i " + (dir / "in.yuv").string() +
                       " -c:v ffv1 " + c.tags + " " + movie.string()));
    MovieReader reader(movie.string(), 1, kNoLimit);
    RgbaFrame frame;
    reader.ReadFrame(0, &frame);
    const double kg = 1.0 - c.kr - c.kb;
    for (int i = 0; i < 8; ++i) {
        // Limited range puts luma at 16 to 235, a span of 219, and chroma in a span of 224 around
        // 128. A luma of 235 is therefore 1.0 in limited range, but 235 / 255 or about 0.92 in
        // full range.
        const double y = c.fullRange ? ys[i] / 255.0 : (ys[i] - 16) / 219.0;
        const double cb = c.fullRange ? (cbs[i] - 128) / 255.0 : (cbs[i] - 128) / 224.0;
        const double cr = c.fullRange ? (crs[i] - 128) / 255.0 : (crs[i] - 128) / 224.0;
        // For the third pixel (81, 90, 240) with BT.601 limited, y is 65 / 219 = 0.297 and cr is
        // 112 / 224 = 0.5, so red is 0.297 + 1.402 * 0.5 = 0.998, nearly full.
        const double r = y + 2 * (1 - c.kr) * cr;
        const double b = y + 2 * (1 - c.kb) * cb;
        // Solves y = kr * r + kg * g + kb * b for green. It needs r and b before clamping, or the
        // equation would no longer hold.
        const double g = (y - c.kr * r - c.kb * b) / kg;
        const double want[3] = {r, g, b};
        for (int ch = 0; ch < 3; ++ch) {
            // Some of these triples lie outside the RGB cube: the third pixel's blue comes out at
            // about -0.004 with BT.601 limited. An 8-bit sample can only hold the nearest end of
            // the range.
            const double expected = std::clamp(want[ch], 0.0, 1.0) * 255.0;
            EXPECT_NEAR(frame.samples8[static_cast<size_t>(i * 4 + ch)], expected, 2.0)
                << "pixel " << i << " channel " << ch;
        }
        // The source has no alpha plane, so every pixel must come back opaque.
        EXPECT_EQ(frame.samples8[static_cast<size_t>(i * 4 + 3)], 255);
    }
}

// The first two cases differ only in the matrix, the first and third only in the range, so the set
// of failing cases points to the part that went wrong.
INSTANTIATE_TEST_SUITE_P(
    Tags, MovieColour,
    ::testing::Values(ColourCase{"bt709_limited", "-colorspace bt709 -color_range tv", 0.2126, 0.0722, false},
                      ColourCase{"bt601_limited", "-colorspace bt470bg -color_range tv", 0.299, 0.114, false},
                      ColourCase{"bt709_full", "-colorspace bt709 -color_range pc", 0.2126, 0.0722, true},
                      ColourCase{"bt2020_limited", "-colorspace bt2020nc -color_range tv", 0.2627, 0.0593, false},
                      // Untagged and small: BT.601, limited range, as players assume.
                      ColourCase{"untagged_sd", "", 0.299, 0.114, false}),
    [](const ::testing::TestParamInfo<ColourCase>& info) { return std::string(info.param.name); });

// The name picks the branch of MakeBadMovie as well as naming the test, so a new case needs both.
// The message is the part of the error that tells the cause.
struct BadMovieCase {
    const char* name;
    const char* message;
};
// Named in test listings by what it tests, not by its bytes.
inline void PrintTo(const BadMovieCase& c, std::ostream* os) { *os << c.name; }

class BadMovies : public ::testing::TestWithParam<BadMovieCase> {};

// Each case makes its file in `dir` and returns its path.
fs::path MakeBadMovie(const std::string& name, const TempDir& dir) {
    // Only a path at this point; the truncated case alone writes a movie there.
    const fs::path good = dir / "good.mp4";
    if (name == "missing") return dir / "missing.mp4";
    if (name == "empty") {
        clitest::WriteBytes(dir / "empty.mp4", "");
        return dir / "empty.mp4";
    }
    if (name == "garbage") {
        clitest::WriteBytes(dir / "garbage.mkv", std::string(4096, '\x5a'));
        return dir / "garbage.mkv";
    }
    if (name == "truncated") {
        // The index of an mp4 is written at its end: cut, the movie has none.
        MakeMovie(good, 32, 32, 12, "24", "-c:v libx264 -pix_fmt yuv420p");
        const std::string bytes = clitest::ReadBytes(good);
        clitest::WriteBytes(dir / "cut.mp4", bytes.substr(0, bytes.size() / 2));
        return dir / "cut.mp4";
    }
    if (name == "audio_only") {
        Ffmpeg("-f lavfi -i sine=duration=1 -c:a flac " + (dir / "tone.mkv").string());
        return dir / "tone.mkv";
    }
    if (name == "unknown_codec") {
        // A codec tag no decoder claims in place of the real one.
        const fs::path movie = dir / "odd.mkv";
        MakeMovie(movie, 16, 16, 2, "24", "-c:v ffv1");
        std::string bytes = clitest::ReadBytes(movie);
        // The replacement has the same length, so the container's recorded sizes stay true. If the
        // tag were not found, the movie would stay readable and the test would report that it was
        // opened.
        const size_t at = bytes.find("FFV1");
        if (at != std::string::npos) bytes.replace(at, 4, "ZZZ9");
        clitest::WriteBytes(movie, bytes);
        return movie;
    }
    // The folder bears a movie's extension, so its name alone does not give it away.
    if (name == "directory") {
        fs::create_directory(dir / "folder.mov");
        return dir / "folder.mov";
    }
    return {};
}

// Opening alone must throw; no frame is asked for. The error has to name the path as it was passed
// in, tell the cause and stay on one line.
TEST_P(BadMovies, GetOneClearError) {
    TempDir dir;
    const fs::path movie = MakeBadMovie(GetParam().name, dir);
    try {
        MovieReader reader(movie.string(), 1, kNoLimit);
        ADD_FAILURE() << "opened " << movie;
    } catch (const cli::ToolError& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find("cannot read movie " + movie.string()), std::string::npos) << message;
        EXPECT_NE(message.find(GetParam().message), std::string::npos) << message;
        EXPECT_EQ(message.find('\n'), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadMovies,
    ::testing::Values(BadMovieCase{"missing", "no such file"}, BadMovieCase{"empty", "not a movie or damaged"},
                      BadMovieCase{"garbage", "not a movie or damaged"},
                      BadMovieCase{"truncated", "not a movie or damaged"},
                      BadMovieCase{"audio_only", "has no video stream"},
                      BadMovieCase{"unknown_codec", "cannot be decoded by this build"},
                      BadMovieCase{"directory", "is a directory"}),
    [](const ::testing::TestParamInfo<BadMovieCase>& info) { return std::string(info.param.name); });

TEST(MovieReader, TooLargeFramesAreRefusedBeforeDecoding) {
    TempDir dir;
    const fs::path movie = dir / "big.mkv";
    ASSERT_TRUE(MakeMovie(movie, 64, 64, 1, "24", "-c:v ffv1"));
    try {
        // The limit is 4095 pixels and the frame has 64 * 64 = 4096, so it is refused by a single
        // pixel. The message must name the option that sets the limit.
        MovieReader reader(movie.string(), 1, 64 * 64 - 1);
        ADD_FAILURE() << "opened";
    } catch (const cli::ToolError& error) {
        EXPECT_NE(std::string(error.what()).find("--max-pixels"), std::string::npos) << error.what();
    }
}

TEST(MovieFiles, MoviesAreToldFromPictures) {
    TempDir dir;
    const fs::path movie = dir / "clip.bin";
    // ffmpeg picks the container by the extension, so the clip is first written as .mkv. After the
    // rename, .bin says nothing about the contents.
    ASSERT_TRUE(MakeMovie(movie.string() + ".mkv", 16, 16, 2, "24", "-c:v ffv1"));
    fs::rename(movie.string() + ".mkv", movie);
    ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc2=size=16x16 -frames:v 1 " + (dir / "still.png").string()));
    EXPECT_TRUE(cli::IsMovieFile(movie.string()));  // by its contents
    EXPECT_FALSE(cli::IsMovieFile((dir / "still.png").string()));
    EXPECT_TRUE(cli::IsMovieFile((dir / "not-there.MOV").string()));  // by its name
    EXPECT_FALSE(cli::IsMovieFile((dir / "not-there.png").string()));
}

}  // namespace
}  // namespace fendrolith::movietest
