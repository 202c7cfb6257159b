// The real binary with movies: frames equal to renders of the same frames extracted
// losslessly, lossless movie output equal to the PNG sequence output, seeking through the frame
// list, audio kept, EXR output, bad inputs, stopped and failed runs, and the README's commands.
#include <ostream>
#include <gtest/gtest.h>
#include <signal.h>

#include <Imath/half.h>
#include <OpenImageIO/imageio.h>

#include <chrono>
#include <thread>

#include "tests/tools/fendrolith/cli_support.h"
#include "tests/tools/fendrolith/movie/movie_test_support.h"
#include "tools/fendrolith/image/exr_output.h"
#include "tools/fendrolith/movie/movie_reader.h"

namespace fendrolith::movietest {
namespace {

using clitest::At;
using clitest::Listing;
using clitest::ReadBytes;
using clitest::RunResult;
using clitest::RunTool;
using clitest::TempDir;

// Each test builds its inputs with ffmpeg, or uses the tool's own sample layer, inside a temporary
// directory, runs the command line there, and judges the exit code, the error text and the files
// left behind. Pixels are checked against a second route to the same result: another render, a PNG
// of the same frame, or the finished movie opened again with MovieReader. Render puts "render" in
// front and "--quiet" at the end for most runs. The stopped-run test goes without "--quiet",
// because it has to see progress before it sends its signal.
constexpr int64_t kNoLimit = int64_t{1} << 40;

// "PREFIX0007.png" for frame 7.
std::string Frame4(const std::string& prefix, int frame) {
    // Sixteen bytes hold the longest 32-bit int, 11 characters with its sign, plus the terminator.
    // The padding to four digits has to match the "####" in the output patterns below.
    char digits[16];
    std::snprintf(digits, sizeof digits, "%04d", frame);
    return prefix + digits + ".png";
}

// The arguments are taken by value, so the caller's list stays as it was: {"clip.mkv", "-o",
// "o.mkv"} runs as render clip.mkv -o o.mkv --quiet. File names in the list are relative to the
// test's directory, and error messages are expected to repeat them in that form.
RunResult Render(const TempDir& dir, std::vector<std::string> args) {
    args.insert(args.begin(), "render");
    args.push_back("--quiet");
    return RunTool(args, At(dir.path()));
}

// A failed ASSERT returns from this helper only. The calling test is marked as failed but runs on,
// so later checks may fail as a result of the first one.
void RenderOk(const TempDir& dir, const std::vector<std::string>& args) {
    const RunResult result = Render(dir, args);
    ASSERT_EQ(result.exitCode, 0) << result.err;
}

// Packed RGBA bytes of an 8-bit PNG.
std::string PngRgba(const fs::path& path) {
    // Each sample is narrowed to one byte, which keeps its value only up to 255. A 16-bit PNG must
    // not be passed here.
    const clitest::Image image = clitest::ReadImage(path);
    std::string bytes;
    for (const uint32_t sample : image.samples) bytes.push_back(static_cast<char>(sample));
    return bytes;
}

// A movie whose frames all differ, with alpha and a sound track, at 30000/1001.
const char* const kEffect[] = {"--scatter", "0=2,7=30", "--right-twist", "25", "--shutter-angle", "180"};

// The effect goes after the caller's arguments, so these must not end in an option that still
// waits for its value.
std::vector<std::string> WithEffect(std::vector<std::string> args) {
    args.insert(args.end(), std::begin(kEffect), std::end(kEffect));
    return args;
}

// FFV1 with bgra keeps 8-bit colour and alpha exactly, so the extracted PNGs and the movie hold
// the same pixels, and the outputs can be compared for equality without a tolerance.
TEST(MovieCli, EachFrameEqualsTheRenderOfTheSameFrameExtractedLosslessly) {
    TempDir dir;
    ASSERT_TRUE(MakeMovie(dir / "clip.mkv", 64, 48, 8, "30000/1001", "-c:v ffv1 -pix_fmt bgra", "-c:a aac", true));
    // The frames as PNG files, taken out by ffmpeg, and rendered as a sequence.
    ASSERT_TRUE(Ffmpeg("-i " + (dir / "clip.mkv").string() + " -fps_mode passthrough -start_number 0 " +
                       (dir / "in.%04d.png").string()));
    // A PNG sequence carries no frame rate, so range and rate are spelled out here; the runs on
    // the movie take both from the file.
    RenderOk(dir, WithEffect({"in.####.png", "--frames", "0-7", "--fps", "30000/1001", "-o", "ref.####.png"}));
    // The movie itself: every frame, at its own rate, as PNGs and as a lossless movie.
    RenderOk(dir, WithEffect({"clip.mkv", "-o", "mv.####.png", "--threads", "3"}));
    // No codec is named. The stream list at the end of the test expects ffv1 for .mkv, and that
    // losslessness is what allows the decoded frames to be compared exactly.
    RenderOk(dir, WithEffect({"clip.mkv", "-o", "out.mkv", "--threads", "3"}));
    const std::vector<std::string> decoded = RawFrames(dir / "out.mkv", "rgba", 64, 48);
    // This must stop the test on a wrong count, because the loop indexes the decoded frames up to
    // 7.
    ASSERT_EQ(decoded.size(), 8u);
    for (int i = 0; i < 8; ++i) {
        const std::string ref = Frame4("ref.", i);
        ASSERT_TRUE(fs::exists(dir / ref)) << ref;
        EXPECT_TRUE(ReadBytes(dir / ref) == ReadBytes(dir / Frame4("mv.", i))) << "frame " << i;
        EXPECT_TRUE(decoded[static_cast<size_t>(i)] == PngRgba(dir / ref)) << "frame " << i;
    }
    // The last argument limits the pixels of a frame. At 2^40 it is far above the 64 * 48 = 3072
    // used here, so it never decides the outcome.
    cli::MovieReader out((dir / "out.mkv").string(), 1, kNoLimit);
    EXPECT_EQ(out.info().rate, (cli::MovieRate{30000, 1001}));
    EXPECT_EQ(StreamsOf(dir / "out.mkv"), (std::vector<std::string>{"video:ffv1", "audio:aac"}));
}

// With a key frame at least every 4 frames and up to 2 B-frames in a row, a frame such as 7
// depends on others and is stored out of display order. The codec is lossy, but both runs decode
// the same stream, so the PNGs must still match byte for byte.
TEST(MovieCli, FramesInAnyOrderOnThreadsEqualTheSameFramesRenderedInOrder) {
    TempDir dir;
    ASSERT_TRUE(MakeMovie(dir / "clip.mp4", 64, 48, 12, "24", "-c:v libx264 -g 4 -bf 2 -pix_fmt yuv420p"));
    RenderOk(dir, WithEffect({"clip.mp4", "-o", "all.####.png", "--threads", "2"}));
    RenderOk(dir, WithEffect({"clip.mp4", "--frames", "10,3,7,0,11", "-o", "some.####.png", "--threads", "3"}));
    // Output names carry the movie's frame number and not the place in the list: the first entry,
    // 10, is written as some.0010.png.
    for (const int frame : {10, 3, 7, 0, 11}) {
        EXPECT_TRUE(ReadBytes(dir / Frame4("all.", frame)) == ReadBytes(dir / Frame4("some.", frame)))
            << "frame " << frame;
    }
}

TEST(MovieCli, AStillWithFramesBecomesAMovieOverTheBackground) {
    TempDir dir;
    RenderOk(dir, {"-o", "sample.mp4", "--frames", "0-5", "--fps", "25", "--scatter", "0=0,5=20", "--background",
                   "white"});
    cli::MovieReader movie((dir / "sample.mp4").string(), 1, kNoLimit);
    EXPECT_EQ(movie.info().frameCount, 6);
    EXPECT_EQ(movie.info().rate, (cli::MovieRate{25, 1}));
    cli::RgbaFrame frame;
    // The first three samples are red, green and blue of the top left pixel. They get a tolerance
    // of 3 because the movie's encoding need not return exact white.
    movie.ReadFrame(0, &frame);
    // The sample layer's corner is transparent: white shows through.
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(frame.samples8[static_cast<size_t>(c)], 255, 3);
}

// The PNG keeps colour and alpha apart, so it supplies the inputs from which the expected EXR
// values are worked out. Both files must come from the same effect arguments.
TEST(MovieCli, ExrHoldsTheWorldOverFullWithColourTimesAlpha) {
    TempDir dir;
    RenderOk(dir, {"-o", "fx.png", "--scatter", "12"});
    RenderOk(dir, {"-o", "fx.exr", "--scatter", "12"});
    const clitest::Image png = clitest::ReadImage(dir / "fx.png");
    auto input = OIIO::ImageInput::open((dir / "fx.exr").string());
    ASSERT_TRUE(input);
    EXPECT_EQ(input->spec().format, OIIO::TypeDesc::HALF);
    std::vector<float> values(static_cast<size_t>(png.width) * png.height * 4);
    // Every half value is exact as a float, so reading as FLOAT loses nothing and the comparison
    // below can be for equality.
    ASSERT_TRUE(input->read_image(0, 0, 0, 4, OIIO::TypeDesc::FLOAT, values.data()));
    size_t partial = 0;
    for (size_t i = 0; i < values.size() / 4; ++i) {
        const uint32_t alpha = png.samples[i * 4 + 3];
        // Counts partly transparent pixels. At alpha 255 the product equals the plain colour, so
        // an image of opaque pixels alone could not show whether the multiplication took place.
        partial += alpha > 0 && alpha < 255;
        for (int c = 0; c < 4; ++c) {
            const uint32_t v = png.samples[i * 4 + static_cast<size_t>(c)];
            // Colour 200 at alpha 128 is expected as 200 * 128 / (255 * 255), about 0.394. Alpha
            // itself is only divided, 128 / 255 or about 0.502, and not multiplied by itself.
            const double want = c == 3 ? v / 255.0 : cli::AssociatedExrValue(v, alpha, false);
            Imath::half half;
            half.setBits(cli::HalfBitsOf(want));
            ASSERT_EQ(values[i * 4 + static_cast<size_t>(c)], static_cast<float>(half)) << "pixel " << i << " channel " << c;
        }
    }
    EXPECT_GT(partial, 0u);  // the association was put to the test
}

// The message is a part of the expected error line, not the whole of it. In the cases below, exit
// code 2 goes with an option value that is refused in itself, and 1 with trouble in the files or
// in how input, output and codec fit together.
struct BadCase {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    const char* message;
};
// Named in test listings by what it tests, not by its bytes.
inline void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class MovieCliRefusals : public ::testing::TestWithParam<BadCase> {};

// All inputs are made for every case, whichever one it uses. The listing is taken after that and
// compared after the run, so a partial or temporary output left behind shows up as a difference.
TEST_P(MovieCliRefusals, GiveOneLineAndLeaveNothing) {
    TempDir dir;
    ASSERT_TRUE(MakeMovie(dir / "clip.mkv", 32, 24, 6, "24", "-c:v ffv1"));
    // Raw pixels: ffmpeg's generators round odd sizes down.
    clitest::WriteBytes(dir / "odd.rgba", std::string(33 * 24 * 4, '\x7f'));
    // The raw file holds one frame, 33 * 24 * 4 = 3168 bytes. It has no header, so format and size
    // must stand before -i. The bgra output has no subsampled chroma and can keep the odd width.
    ASSERT_TRUE(Ffmpeg("-f rawvideo -pix_fmt rgba -s 33x24 -i " + (dir / "odd.rgba").string() +
                       " -c:v ffv1 -pix_fmt bgra " + (dir / "odd.mkv").string()));
    fs::remove(dir / "odd.rgba");
    ASSERT_TRUE(Ffmpeg("-f lavfi -i sine=duration=1 -c:a flac " + (dir / "tone.mkv").string()));
    clitest::WriteBytes(dir / "garbage.mp4", std::string(5000, 'x'));
    const std::string good = ReadBytes(dir / "clip.mkv");
    clitest::WriteBytes(dir / "cut.mkv", good.substr(0, 300));
    std::string renamed = ReadBytes(dir / "clip.mkv");
    // The new tag is as long as the old one, so the sizes recorded in the container stay true and
    // only the codec is unknown.
    renamed.replace(renamed.find("FFV1"), 4, "ZZZ9");
    clitest::WriteBytes(dir / "unknown.mkv", renamed);
    const std::vector<std::string> before = Listing(dir.path());

    const RunResult result = Render(dir, GetParam().args);
    EXPECT_EQ(result.exitCode, GetParam().exitCode) << result.err;
    EXPECT_NE(result.err.find(GetParam().message), std::string::npos) << result.err;
    EXPECT_EQ(clitest::Lines(result.err).size(), 1u) << result.err;
    EXPECT_EQ(Listing(dir.path()), before);
}

// Several cases sit just past a limit: the clip has frames 0 to 5, so 0-6 fails on 6, and quality
// 52 is one above 51. The names become parts of test names, so they must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, MovieCliRefusals,
    ::testing::Values(
        BadCase{"past_the_end", {"clip.mkv", "--frames", "0-6", "-o", "o.mkv"}, 1, "frame 6 is beyond its end"},
        BadCase{"damaged", {"garbage.mp4", "-o", "o.mkv"}, 1, "not a movie or damaged"},
        BadCase{"truncated", {"cut.mkv", "-o", "o.mkv"}, 1, "cannot read movie cut.mkv"},
        BadCase{"no_video", {"tone.mkv", "-o", "o.mkv"}, 1, "has no video stream"},
        BadCase{"undecodable", {"unknown.mkv", "-o", "o.mkv"}, 1, "cannot be decoded by this build"},
        BadCase{"odd_size_h264", {"odd.mkv", "-o", "o.mp4"}, 1, "needs a width divisible by 2"},
        BadCase{"codec_not_in_container", {"clip.mkv", "-o", "o.mp4", "--codec", "ffv1"}, 1, "cannot hold ffv1"},
        BadCase{"unknown_codec", {"clip.mkv", "-o", "o.mkv", "--codec", "nope"}, 2, "no video encoder named"},
        BadCase{"quality_out_of_range", {"clip.mkv", "-o", "o.mp4", "--quality", "52"}, 2, "is outside 0 to 51"},
        BadCase{"quality_for_lossless", {"clip.mkv", "-o", "o.mkv", "--quality", "5"}, 2, "takes no --quality"},
        BadCase{"pattern_in_movie", {"clip.mkv", "-o", "o.####.mov"}, 1, "takes no frame pattern"},
        BadCase{"overwrite_input", {"clip.mkv", "-o", "clip.mkv"}, 1, "would overwrite an input"},
        BadCase{"bad_background", {"clip.mkv", "-o", "o.mp4", "--background", "mauve"}, 2, "--background"},
        BadCase{"bad_quality", {"clip.mkv", "-o", "o.mp4", "--quality", "best"}, 2, "--quality"}),
    [](const ::testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

// One thread encodes in turn with rendering; several hand the encoding to a thread of its own,
// whose failure must stop the run the same way.
TEST(MovieCli, AFullDiskLeavesNoMovie) {
    for (const char* threads : {"1", "3"}) {
        SCOPED_TRACE(std::string("--threads ") + threads);
        TempDir dir;
        clitest::RunOptions options = At(dir.path());
        // A limit of 20000 bytes on a file takes the place of the full disk. The ten frames must
        // encode to more than that, or the write would succeed and the test would fail.
        options.fileSizeLimit = 20000;
        const RunResult result = RunTool(
            {"render", "--frames", "0-9", "--scatter", "5", "-o", "big.mkv", "--threads", threads, "--quiet"}, options);
        EXPECT_EQ(result.exitCode, 1) << result.err;
        EXPECT_NE(result.err.find("cannot write output big.mkv"), std::string::npos) << result.err;
        EXPECT_EQ(clitest::Lines(result.err).size(), 1u) << result.err;
        // The run has no input file and the directory starts empty, so anything listed here would
        // be a remnant of the movie.
        EXPECT_TRUE(Listing(dir.path()).empty());
    }
}

TEST(MovieCli, AStoppedRunLeavesNoMovie) {
    TempDir dir;
    // 100000 frames keep the tool busy long past the signal.
    const clitest::Started started = clitest::StartTool(
        {"render", "--frames", "0-99999", "--scatter", "0=5,9=40", "--threads", "2", "-o", "long.mov"}, At(dir.path()));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Waits until progress is reported, so that the signal arrives with the movie under way. The
    // deadline keeps a silent tool from hanging the test; the checks below then decide.
    while (ReadBytes(started.outFile).find("written") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(started.pid, SIGINT);
    const RunResult result = clitest::FinishTool(started, 60);
    // 130 is the shell convention of 128 plus the signal number, and SIGINT is 2.
    EXPECT_EQ(result.exitCode, 130) << result.err;
    EXPECT_EQ(result.err, "fendrolith: stopped; the movie long.mov was not written\n");
    EXPECT_TRUE(Listing(dir.path()).empty());
}

// The commands of the README's movie section, word for word (with the tool's path).
TEST(MovieCli, TheReadmeCommandsRun) {
    TempDir dir;
    ASSERT_TRUE(MakeMovie(dir / "clip.mp4", 96, 54, 48, "24000/1001", "-c:v libx264 -pix_fmt yuv420p", "-c:a aac"));
    ASSERT_TRUE(MakeMovie(dir / "clip.mov", 96, 54, 12, "25", "-c:v prores_ks -profile:v 4444 -pix_fmt yuva444p10le",
                          "", true));
    ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc2=size=96x54 -frames:v 1 " + (dir / "photo.png").string()));
    const std::vector<std::vector<std::string>> commands{
        {"clip.mp4", "-o", "clip-fx.mov", "--scatter", "0=0,47=40", "--shutter-angle", "180"},
        {"clip.mp4", "--frames", "24-47", "-o", "fx/clip.####.png", "--scatter", "20"},
        {"clip.mov", "-o", "clip-fx.mp4", "--background", "white", "--quality", "20"},
        {"clip.mp4", "-o", "clip-fx.mkv", "--depth", "16"},
        {"photo.png", "--frames", "0-47", "--fps", "25", "-o", "photo-fx.webm", "--scatter", "0=0,47=60"},
        {"clip.mp4", "--frame", "12", "-o", "frame12.exr", "--exr-float"},
    };
    fs::create_directory(dir / "fx");
    // The commands share one directory, but none reads what another wrote, so a failure in one
    // does not spoil the input of the next.
    for (const auto& command : commands) RenderOk(dir, command);
    EXPECT_EQ(StreamsOf(dir / "clip-fx.mov"), (std::vector<std::string>{"video:prores", "audio:aac"}));
    // clip.mov was made without sound, so its result has a video stream alone.
    EXPECT_EQ(StreamsOf(dir / "clip-fx.mp4"), std::vector<std::string>{"video:h264"});
    EXPECT_EQ(StreamsOf(dir / "clip-fx.mkv"), (std::vector<std::string>{"video:ffv1", "audio:aac"}));
    EXPECT_EQ(StreamsOf(dir / "photo-fx.webm"), std::vector<std::string>{"video:vp9"});
    // The range 24-47 includes both ends: 47 - 24 + 1 = 24 files.
    EXPECT_EQ(Listing(dir / "fx").size(), 24u);
    EXPECT_TRUE(fs::exists(dir / "frame12.exr"));
    cli::MovieReader mov((dir / "clip-fx.mov").string(), 1, kNoLimit);
    EXPECT_EQ(mov.info().frameCount, 48);
    EXPECT_EQ(mov.info().rate, (cli::MovieRate{24000, 1001}));
}

}  // namespace
}  // namespace fendrolith::movietest
