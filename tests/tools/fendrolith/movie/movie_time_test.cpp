// The real binary, movie in and movie out: the output keeps the input's pixel aspect and
// display matrix, its audio where the container takes it, and its time: a variable rate keeps
// its own time stamps, another rate cuts the audio, audio without a place is left out. Every
// choice of that kind is one note.
#include <ostream>
#include <gtest/gtest.h>
#include <OpenImageIO/imageio.h>

#include <cmath>
#include <cstdio>

#include "tests/tools/fendrolith/cli_support.h"
#include "tests/support/probe_layout.h"
#include "tests/tools/fendrolith/movie/movie_test_support.h"
#include "tools/fendrolith/movie/movie_reader.h"

namespace fendrolith::movietest {
namespace {

using clitest::At;
using clitest::RunResult;
using clitest::RunTool;
using clitest::TempDir;

constexpr int64_t kNoLimit = int64_t{1} << 40;

// Each input the cases start from, made in `dir`.
fs::path MakeInput(const std::string& name, const TempDir& dir) {
    const fs::path path = dir / name;
    const std::string video = "-f lavfi -i testsrc2=size=64x48:rate=25 ";
    const std::string tone = "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=3 ";
    if (name == "flac.mkv") Ffmpeg(video + tone + "-frames:v 25 -c:v ffv1 -c:a flac -shortest " + path.string());
    if (name == "opus.mkv") Ffmpeg(video + tone + "-frames:v 25 -c:v ffv1 -c:a libopus -shortest " + path.string());
    if (name == "tone.mkv") Ffmpeg(video + tone + "-frames:v 50 -c:v ffv1 -c:a aac " + path.string());
    if (name == "vfr.mkv") {
        // One second at 30 frames a second, then one at 10.
        Ffmpeg("-f lavfi -i testsrc2=size=64x48:rate=30 " + tone +
               "-vf \"select='lt(n,30)+not(mod(n,3))'\" -fps_mode passthrough -t 2 -c:v ffv1 -c:a aac " +
               path.string());
    }
    if (name == "vfr.mp4") {
        // The same in H.264 with B-frames, whose packets come in decode order.
        Ffmpeg("-f lavfi -i testsrc2=size=64x48:rate=30 " + tone +
               "-vf \"select='lt(n,30)+not(mod(n,3))'\" -fps_mode passthrough -t 2 -c:v libx264 -c:a aac " +
               path.string());
    }
    if (name == "joined.ts") {
        const fs::path part = dir / "part.ts";
        Ffmpeg(video + tone + "-frames:v 12 -c:v mpeg2video -c:a mp2 -shortest " + part.string());
        const std::string bytes = clitest::ReadBytes(part);
        clitest::WriteBytes(path, bytes + bytes);
    }
    if (name == "pal.mkv") {
        Ffmpeg("-f lavfi -i testsrc2=size=72x48:rate=25 -vf setsar=16/15 -frames:v 3 -c:v ffv1 " + path.string());
    }
    if (name == "turned.mov") {
        const fs::path plain = dir / "plain.mov";
        Ffmpeg("-f lavfi -i testsrc2=size=64x36:rate=25 -frames:v 3 -c:v png " + plain.string());
        CopyWithDisplayMatrix(plain, path, -90, false);
    }
    return path;
}

struct TimeCase {
    const char* name;
    const char* input;
    std::vector<std::string> args;  // after INPUT, with -o
    const char* output;
    std::vector<std::string> streams;
    const char* note;  // in the notes on stderr, empty: none
    int width = 0;     // the output's frames, when checked
    int height = 0;
    // The output's frames start when the input's do; its audio lasts as long as its video.
    bool keepsTimes = false;
    bool audioFitsVideo = false;
    int aspectNum = 0;  // the output's sample aspect, when checked
    int aspectDen = 1;
    bool displayMatrix = false;
};
// Named in test listings by what it tests, not by its bytes.
inline void PrintTo(const TimeCase& c, std::ostream* os) { *os << c.name; }

class MovieTime : public ::testing::TestWithParam<TimeCase> {};

TEST_P(MovieTime, TheOutputKeepsWhatItCanAndSaysWhatItCannot) {
    const TimeCase& c = GetParam();
    TempDir dir;
    const fs::path input = MakeInput(c.input, dir);
    ASSERT_TRUE(fs::exists(input));
    std::vector<std::string> args{"render", c.input, "--quiet"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult run = RunTool(args, At(dir.path()));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    if (*c.note == '\0') {
        EXPECT_EQ(run.err, "");
    } else {
        for (const std::string& line : clitest::Lines(run.err)) {
            EXPECT_EQ(line.rfind("fendrolith: note: ", 0), 0u) << line;
        }
        EXPECT_NE(run.err.find(c.note), std::string::npos) << run.err;
    }
    const fs::path output = dir / c.output;
    EXPECT_EQ(StreamsOf(output), c.streams);
    if (c.width != 0) {
        const cli::MovieReader movie(output.string(), 1, kNoLimit);
        EXPECT_EQ(movie.info().width, c.width);
        EXPECT_EQ(movie.info().height, c.height);
    }
    const std::vector<double> times = VideoFrameTimes(output);
    ASSERT_FALSE(times.empty());
    if (c.keepsTimes) {
        const std::vector<double> wanted = VideoFrameTimes(input);
        ASSERT_EQ(times.size(), wanted.size());
        // The first frame starts the output; a millisecond clock rounds.
        for (size_t i = 0; i < times.size(); ++i) {
            EXPECT_NEAR(times[i] - times[0], wanted[i] - wanted[0], 0.0015) << "frame " << i;
        }
    }
    if (c.audioFitsVideo) {
        const cli::MovieReader movie(output.string(), 1, kNoLimit);
        const double video = static_cast<double>(movie.FrameTimeMicros(movie.info().frameCount)) / 1e6;
        // Audio comes in packets of about 21 ms.
        EXPECT_NEAR(AudioSpanSeconds(output), video, 0.025);
    }
    const VideoTags tags = VideoTagsOf(output);
    if (c.aspectNum != 0) {
        EXPECT_EQ(tags.sampleAspectNum, c.aspectNum);
        EXPECT_EQ(tags.sampleAspectDen, c.aspectDen);
    }
    EXPECT_EQ(tags.hasDisplayMatrix, c.displayMatrix);
    if (c.displayMatrix) {
        EXPECT_EQ(tags.rotation, VideoTagsOf(input).rotation);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MovieTime,
    ::testing::Values(
        TimeCase{"flac_into_mp4", "flac.mkv", {"-o", "o.mp4"}, "o.mp4", {"video:h264"},
                 "audio stream 1 (flac) is not copied: a .mp4 file cannot hold it"},
        TimeCase{"opus_into_mov", "opus.mkv", {"-o", "o.mov"}, "o.mov", {"video:prores"},
                 "audio stream 1 (opus) is not copied: a .mov file cannot hold it"},
        TimeCase{"audio_copied", "tone.mkv", {"-o", "o.mkv"}, "o.mkv", {"video:ffv1", "audio:aac"}, "", 0, 0,
                 true, true},
        TimeCase{"faster_rate_cuts_the_audio", "tone.mkv", {"--fps", "48", "-o", "o.mkv"}, "o.mkv",
                 {"video:ffv1", "audio:aac"}, "the audio is cut to the video's length", 0, 0, false, true},
        TimeCase{"slower_rate_says_the_audio_ends_first", "tone.mkv", {"--fps", "12", "-o", "o.mkv"}, "o.mkv",
                 {"video:ffv1", "audio:aac"}, "the audio ends before the video"},
        TimeCase{"variable_rate_keeps_its_times", "vfr.mkv", {"-o", "o.mkv"}, "o.mkv", {"video:ffv1", "audio:aac"},
                 "", 0, 0, true, true},
        TimeCase{"variable_rate_keeps_its_times_in_mp4", "vfr.mkv", {"-o", "o.mp4"}, "o.mp4",
                 {"video:h264", "audio:aac"}, "", 0, 0, true, true},
        TimeCase{"variable_rate_mp4_with_audio_into_mkv", "vfr.mp4", {"-o", "o.mkv"}, "o.mkv",
                 {"video:ffv1", "audio:aac"}, "", 0, 0, true, true},
        TimeCase{"variable_rate_at_a_given_rate", "vfr.mkv", {"--fps", "20", "-o", "o.mkv"}, "o.mkv",
                 {"video:ffv1", "audio:aac"}, "the input's frames last different times"},
        TimeCase{"restarting_clock_leaves_the_audio_out", "joined.ts", {"-o", "o.mkv"}, "o.mkv", {"video:ffv1"},
                 "its time stamps restart or are missing"},
        TimeCase{"anamorphic_keeps_its_aspect", "pal.mkv", {"-o", "o.mov"}, "o.mov", {"video:prores"}, "", 72, 48,
                 false, false, 16, 15},
        TimeCase{"pixel_aspect_given_wins", "pal.mkv", {"--pixel-aspect", "1", "-o", "o.mkv"}, "o.mkv",
                 {"video:ffv1"}, "", 72, 48, false, false, 1, 1},
        TimeCase{"turned_as_players_show_it", "turned.mov", {"-o", "o.mov"}, "o.mov", {"video:prores"}, "", 36, 64},
        TimeCase{"kept_as_stored_carries_the_matrix", "turned.mov", {"--no-autorotate", "-o", "o.mov"}, "o.mov",
                 // Stored as they came, and turned when read back, by the matrix carried on.
                 {"video:prores"}, "is not applied (--no-autorotate)", 36, 64, false, false, 0, 1, true}),
    [](const ::testing::TestParamInfo<TimeCase>& info) { return std::string(info.param.name); });

// The effect is handed the pixel aspect the movie or image states, unless --pixel-aspect says
// otherwise, and an image output is tagged with the aspect rendered.
TEST(MovieTime, TheEffectRendersWithTheInputsPixelAspect) {
    TempDir dir;
    MakeInput("pal.mkv", dir);
    {
        OIIO::ImageSpec desc(72, 48, 4, OIIO::TypeDesc::UINT8);
        desc.attribute("PixelAspectRatio", 16.0f / 15.0f);
        const std::vector<unsigned char> pixels(72 * 48 * 4, 90);
        auto output = OIIO::ImageOutput::create("tiff");
        ASSERT_TRUE(output->open((dir / "pal.tif").string(), desc));
        ASSERT_TRUE(output->write_image(OIIO::TypeDesc::UINT8, pixels.data()));
        ASSERT_TRUE(output->close());
    }
    struct Case {
        const char* input;
        std::vector<std::string> extra;
        int32_t num;
        uint32_t den;
    };
    const Case cases[] = {{"pal.mkv", {}, 16, 15},
                          {"pal.mkv", {"--pixel-aspect", "10/11"}, 10, 11},
                          // A number in the file, as the simplest fraction that reads back as it.
                          {"pal.tif", {}, 16, 15},
                          {"pal.tif", {"--pixel-aspect", "1"}, 10000, 10000}};
    int n = 0;
    for (const Case& c : cases) {
        const std::string out = "probe" + std::to_string(n++) + ".tif";
        SCOPED_TRACE(out);
        std::vector<std::string> args{"render", c.input, "--frame", "0", "--module", clitest::ProbeModulePath(),
                                      "--quiet", "-o", out};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const RunResult run = RunTool(args, At(dir.path()));
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const clitest::Image image = clitest::ReadImage(dir / out);
        ASSERT_GE(image.width, probe::kWordCount);
        const auto word = [&](int i) {
            // File order R, G, B, A; the world's bytes were A, R, G, B.
            return static_cast<int32_t>(image.At(i, 0, 3) | image.At(i, 0, 0) << 8 | image.At(i, 0, 1) << 16 |
                                        image.At(i, 0, 2) << 24);
        };
        EXPECT_EQ(word(probe::kMagic), probe::kMagicValue);
        EXPECT_EQ(word(probe::kAspectNum), c.num);
        EXPECT_EQ(word(probe::kAspectDen), static_cast<int32_t>(c.den));
        auto written = OIIO::ImageInput::open((dir / out).string());
        ASSERT_TRUE(written);
        const float wanted = static_cast<float>(c.num) / static_cast<float>(c.den);
        EXPECT_NEAR(written->spec().get_float_attribute("PixelAspectRatio", 1.0f), wanted, 1e-4);
    }
}

// What ffprobe reads as the video stream's `field` in `path`.
std::string ProbedField(const fs::path& path, const std::string& field) {
    const std::string command = "ffprobe -v error -select_streams v -show_entries stream=" + field +
                                " -of default=nw=1:nk=1 '" + path.string() + "'";
    std::string text;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
        ::pclose(pipe);
    }
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// The tag an output gets reads back, through the image library or ffprobe, as the aspect
// rendered; and rendering a tagged output again renders it at that aspect.
TEST(MovieTime, PixelAspectTagsReadBackAsTheAspectRendered) {
    TempDir dir;
    struct Case {
        const char* aspect;
        const char* output;
        float readBack;         // images: the image library's PixelAspectRatio
        const char* probed;     // movies: ffprobe's sample_aspect_ratio
    };
    const Case cases[] = {
        {"10/11", "a.png", 10.0f / 11.0f, nullptr}, {"0.001", "b.png", 0.001f, nullptr},
        {"0.0001", "c.png", 0.0001f, nullptr},      {"300", "d.png", 300.0f, nullptr},
        {"10/11", "e.tif", 10.0f / 11.0f, nullptr}, {"300", "f.mov", 0, "300:1"},
        {"1/500", "g.mp4", 0, "1:500"},             {"300", "h.mp4", 0, "300:1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        const RunResult run = RunTool({"render", "--pixel-aspect", c.aspect, "--frames", "0", "--scatter", "20",
                                       "--quiet", "-o", c.output},
                                      At(dir.path()));
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "");
        if (c.probed != nullptr) {
            EXPECT_EQ(ProbedField(dir / c.output, "sample_aspect_ratio"), c.probed);
            continue;
        }
        auto written = OIIO::ImageInput::open((dir / c.output).string());
        ASSERT_TRUE(written);
        EXPECT_EQ(written->spec().get_float_attribute("PixelAspectRatio", 0.0f), c.readBack);
    }
    // The PNG at 10/11 rendered again renders at 10/11, as the same image with the aspect given.
    const auto render = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "render");
        const RunResult run = RunTool(args, At(dir.path()));
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return run.err;
    };
    render({"a.png", "--scatter", "20", "-q", "-o", "again.png"});
    render({"a.png", "--scatter", "20", "--pixel-aspect", "10/11", "-q", "-o", "given.png"});
    EXPECT_EQ(clitest::ReadBytes(dir / "again.png"), clitest::ReadBytes(dir / "given.png"));

    // A file tagged far outside the range renders at its end, says so, and is tagged as rendered.
    {
        OIIO::ImageSpec desc(8, 8, 4, OIIO::TypeDesc::UINT8);
        desc.attribute("XResolution", 4e9f);
        desc.attribute("YResolution", 1.0f);
        desc.attribute("PixelAspectRatio", 2.5e-10f);
        const std::vector<unsigned char> pixels(8 * 8 * 4, 90);
        auto output = OIIO::ImageOutput::create("png");
        ASSERT_TRUE(output->open((dir / "thin.png").string(), desc));
        ASSERT_TRUE(output->write_image(OIIO::TypeDesc::UINT8, pixels.data()));
        ASSERT_TRUE(output->close());
    }
    EXPECT_EQ(render({"thin.png", "-q", "-o", "thin-fx.png"}),
              "fendrolith: note: input thin.png states a pixel aspect of 2.5e-10, outside 0.0001 to 10000: "
              "rendered and tagged at 0.0001 (--pixel-aspect sets another)\n");
    auto thin = OIIO::ImageInput::open((dir / "thin-fx.png").string());
    ASSERT_TRUE(thin);
    EXPECT_EQ(thin->spec().get_float_attribute("PixelAspectRatio", 0.0f), 0.0001f);
}

}  // namespace
}  // namespace fendrolith::movietest
