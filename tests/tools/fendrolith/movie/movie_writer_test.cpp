// The movie writer: lossless round trips, the defaults per container, the background for
// formats without alpha, audio copied, and every refusal before a byte is written.
#include <ostream>
#include <gtest/gtest.h>

#include "tests/tools/fendrolith/cli_support.h"
#include "tests/tools/fendrolith/movie/movie_test_support.h"
#include "tools/fendrolith/movie/movie_reader.h"
#include "tools/fendrolith/movie/movie_writer.h"
#include "tools/fendrolith/parse/render_settings.h"
#include "tools/fendrolith/parse/tool_error.h"

namespace fendrolith::movietest {
namespace {

using cli::MovieOptions;
using cli::MovieReader;
using cli::MovieWriter;
using cli::RgbaFrame;
using clitest::Listing;
using clitest::TempDir;

// Third argument of each MovieReader built in these tests. The int64_t operand is needed because
// shifting a 32-bit int by 40 bits is undefined.
constexpr int64_t kNoLimit = int64_t{1} << 40;

// Noise in every channel, alpha included, different for each frame.
RgbaFrame NoiseFrame(int32_t width, int32_t height, bool deep, uint32_t seed) {
    RgbaFrame frame;
    frame.Resize(width, height, deep);
    // Unsigned arithmetic wraps, so a seed gives the same samples on each run. Seed 0 starts at
    // 12345 rather than at zero.
    uint32_t state = seed * 2654435761u + 12345u;
    for (size_t i = 0; i < frame.SampleCount(); ++i) {
        state = state * 1664525u + 1013904223u;
        // Samples come from the top of the state because the low bits of such a generator repeat
        // after short periods. With one seed, an 8-bit sample is the high byte of the 16-bit one.
        if (deep) {
            frame.samples16[i] = static_cast<uint16_t>(state >> 16);
        } else {
            frame.samples8[i] = static_cast<uint8_t>(state >> 24);
        }
    }
    return frame;
}

// The left half transparent red, the right half opaque green: flat areas survive 4:2:0.
RgbaFrame HalvesFrame(int32_t width, int32_t height) {
    RgbaFrame frame;
    frame.Resize(width, height, false);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            // The row offset is computed in size_t, and a pixel takes four samples. In a frame 64
            // wide, pixel (56, 16) starts at (16 * 64 + 56) * 4 = 4320.
            uint8_t* p = frame.samples8.data() + (static_cast<size_t>(y) * width + x) * 4;
            const bool left = x < width / 2;
            // Red stays at 255 under alpha 0. A writer that dropped alpha without compositing
            // would therefore show red where the background belongs.
            p[0] = left ? 255 : 0;
            p[1] = left ? 0 : 200;
            p[2] = 0;
            p[3] = left ? 0 : 255;
        }
    }
    return frame;
}

// Noise has no flat areas, so a lossy step or a detour through subsampled colour changes samples.
// The odd size of 37 x 21 also shows up padding or row-stride mistakes.
TEST(MovieWriter, LosslessMkvDecodesBackToTheSameSamplesInBothDepths) {
    for (const bool deep : {false, true}) {
        TempDir dir;
        const fs::path movie = dir / "out.mkv";
        MovieOptions options;
        // Each frame has its own seed, so frames put out of order by threaded encoding would fail
        // the comparison below.
        options.threads = 3;
        std::vector<RgbaFrame> frames;
        {
            MovieWriter writer(movie.string(), 37, 21, deep, cli::MovieRate{30000, 1001}, options);
            for (uint32_t i = 0; i < 3; ++i) {
                frames.push_back(NoiseFrame(37, 21, deep, i));
                writer.WriteFrame(frames.back());
            }
            // Finish must run before the writer goes out of scope; a writer destroyed without it
            // leaves no movie, as AnUnfinishedMovieLeavesNothingBehind checks.
            writer.Finish();
        }
        // The exact listing also proves that the temporary file used during writing is gone.
        EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"out.mkv"});
        MovieReader reader(movie.string(), 1, kNoLimit);
        EXPECT_EQ(reader.info().frameCount, 3);
        // A frame lasts about 33.37 ms here, which is no whole number of milliseconds, yet the
        // rate has to come back as the exact fraction.
        EXPECT_EQ(reader.info().rate, (cli::MovieRate{30000, 1001}));
        EXPECT_EQ(reader.info().deepFile, deep);
        RgbaFrame back;
        for (int i = 0; i < 3; ++i) {
            reader.ReadFrame(i, &back);
            // Both sample vectors are compared, so a frame that comes back in the other depth
            // fails as well.
            EXPECT_TRUE(back.samples8 == frames[static_cast<size_t>(i)].samples8 &&
                        back.samples16 == frames[static_cast<size_t>(i)].samples16)
                << "frame " << i << (deep ? " 16-bit" : " 8-bit");
        }
    }
}

// One container written with its default codec. The alpha field selects which pixels the test
// expects in the left half.
struct ContainerCase {
    const char* file;
    const char* codec;  // what the stream holds
    bool alpha;
};
// Named in test listings by what it tests, not by its bytes.
inline void PrintTo(const ContainerCase& c, std::ostream* os) { *os << c.file; }

// Empty on purpose: TEST_P needs a class of its own to carry the parameter type and to name the
// suite.
class MovieContainers : public ::testing::TestWithParam<ContainerCase> {};

TEST_P(MovieContainers, DefaultCodecKeepsAlphaOrCompositesOverTheBackground) {
    const ContainerCase& c = GetParam();
    TempDir dir;
    const fs::path movie = dir / c.file;
    MovieOptions options;
    // Shows only where alpha is dropped: the transparent left half then becomes opaque white,
    // while the opaque right half stays green.
    options.background = {65535, 65535, 65535};  // white
    {
        MovieWriter writer(movie.string(), 64, 32, false, cli::MovieRate{25, 1}, options);
        // The three frames are alike, so reading the last one below checks that decoding reaches
        // the end without needing separate expected pixels.
        for (int i = 0; i < 3; ++i) writer.WriteFrame(HalvesFrame(64, 32));
        writer.Finish();
    }
    // The list must match as a whole, so an unexpected second stream fails too.
    EXPECT_EQ(StreamsOf(movie), std::vector<std::string>{std::string("video:") + c.codec});
    MovieReader reader(movie.string(), 1, kNoLimit);
    EXPECT_EQ(reader.info().frameCount, 3);
    EXPECT_EQ(reader.info().hasAlpha, c.alpha);
    RgbaFrame back;
    reader.ReadFrame(2, &back);
    // Returns a sample on the 8-bit scale whichever depth the reader delivers. A 16-bit 51400
    // gives 51400 >> 8 = 200. The 64 is this movie's width and must change together with it.
    const auto at = [&](int x, int y, int ch) -> int {
        if (back.deep) return back.samples16[(static_cast<size_t>(y) * 64 + x) * 4 + ch] >> 8;
        return back.samples8[(static_cast<size_t>(y) * 64 + x) * 4 + ch];
    };
    // Away from the edge between the halves, where lossy codecs blur.
    const int leftWant[4] = {c.alpha ? 255 : 255, c.alpha ? 0 : 255, c.alpha ? 0 : 255, c.alpha ? 0 : 255};
    // Opaque green is the same in both kinds of container, since compositing an opaque pixel over
    // a background leaves it as it was.
    const int rightWant[4] = {0, 200, 0, 255};
    for (int ch = 0; ch < 4; ++ch) {
        // Colour under alpha 0 is invisible and not compared. For containers with alpha, the left
        // half is checked in its alpha channel alone; without alpha, all four channels must be the
        // opaque background.
        if (!(c.alpha && ch < 3)) {
            EXPECT_NEAR(at(8, 16, ch), leftWant[ch], 4) << "left, channel " << ch;
        }
        // Columns 8 and 56 both lie 24 pixels from the edge at column 32. The tolerance of 4
        // leaves room for the rounding of lossy codecs.
        EXPECT_NEAR(at(56, 16, ch), rightWant[ch], 4) << "right, channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P(Defaults, MovieContainers,
                         ::testing::Values(ContainerCase{"out.mkv", "ffv1", true},
                                           ContainerCase{"out.mov", "prores", true},
                                           ContainerCase{"out.mp4", "h264", false},
                                           ContainerCase{"out.webm", "vp9", true}),
                         [](const ::testing::TestParamInfo<ContainerCase>& info) {
                             // Test names may not contain a dot, so ".mkv" becomes "mkv". Names
                             // must be unique within a suite, hence one case per extension.
                             return fs::path(info.param.file).extension().string().substr(1);
                         });

// A codec named by the user instead of the container's default, with the single stream that
// StreamsOf should then report.
struct ChoiceCase {
    const char* file;
    const char* codec;
    int quality;  // -1: none
    const char* stream;
};
// Named in test listings by what it tests, not by its bytes.
inline void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.file << " " << c.codec; }

class MovieCodecChoices : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(MovieCodecChoices, CodecAndQualityChooseOtherwise) {
    const ChoiceCase& c = GetParam();
    TempDir dir;
    MovieOptions options;
    options.codec = c.codec;
    // Zero is a real quality, used by the h264 case, so the check is >= 0 and not > 0. With -1 the
    // option keeps the value MovieOptions gives it.
    if (c.quality >= 0) options.quality = c.quality;
    {
        MovieWriter writer((dir / c.file).string(), 32, 16, false, cli::MovieRate{24, 1}, options);
        for (int i = 0; i < 2; ++i) writer.WriteFrame(HalvesFrame(32, 16));
        writer.Finish();
    }
    // This test stops at the stream's codec and the frame count; pixel values for chosen codecs
    // are the business of MovieCodecPixels.
    EXPECT_EQ(StreamsOf(dir / c.file), std::vector<std::string>{c.stream});
    MovieReader reader((dir / c.file).string(), 1, kNoLimit);
    EXPECT_EQ(reader.info().frameCount, 2);
}

INSTANTIATE_TEST_SUITE_P(Codecs, MovieCodecChoices,
                         ::testing::Values(ChoiceCase{"h264.mkv", "h264", 0, "video:h264"},
                                           // Matroska does not list these, but takes them.
                                           ChoiceCase{"utvideo.mkv", "utvideo", -1, "video:utvideo"},
                                           ChoiceCase{"vp8.webm", "vp8", 20, "video:vp8"},
                                           ChoiceCase{"png.mov", "png", -1, "video:png"},
                                           ChoiceCase{"prores.mov", "prores", 6, "video:prores"}),
                         [](const ::testing::TestParamInfo<ChoiceCase>& info) {
                             // The file's stem names the test, "utvideo.mkv" giving "utvideo", so
                             // two cases may not share a stem even with different containers.
                             return fs::path(info.param.file).stem().string();
                         });

// One combination the writer must refuse. The message field is a fragment searched for in the
// error text, not the full text.
struct RefusalCase {
    const char* name;
    const char* file;
    int width;
    const char* codec;
    int quality;  // -1: none
    const char* message;
    // Last and with a default, so a case can leave it out; only the clock case sets another rate.
    int fps = 24;
};
// Named in test listings by what it tests, not by its bytes.
inline void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class MovieRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(MovieRefusals, AreErrorsBeforeAnythingIsWritten) {
    const RefusalCase& c = GetParam();
    TempDir dir;
    MovieOptions options;
    options.codec = c.codec;
    if (c.quality >= 0) options.quality = c.quality;
    try {
        // No frame is written and Finish is not called, so the refusal has to come from the
        // constructor itself.
        MovieWriter writer((dir / c.file).string(), c.width, 16, false, cli::MovieRate{c.fps, 1}, options);
        // Reached only when the constructor returned. An exception of another type is not caught
        // here and fails the test as well.
        ADD_FAILURE() << "accepted";
    } catch (const cli::ToolError& error) {
        EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        // The specific reason must come wrapped in the general context, so both fragments are
        // looked for in the same text.
        EXPECT_NE(std::string(error.what()).find("cannot write output"), std::string::npos) << error.what();
    }
    // A constructor that throws never gets its destructor run, so whatever it created by then must
    // already have been removed.
    EXPECT_TRUE(Listing(dir.path()).empty());
}

// Cases sit just past a limit or differ in one thing: width 33 is odd, quality 52 is one above 51,
// and aac is an encoder but not one for video. At 2000 frames a second frames lie 0.5 ms apart,
// which a clock of 1/1000 s cannot tell apart.
INSTANTIATE_TEST_SUITE_P(
    Cases, MovieRefusals,
    ::testing::Values(RefusalCase{"odd_width_h264", "o.mp4", 33, "", -1, "needs a width divisible by 2"},
                      RefusalCase{"odd_width_vp9", "o.webm", 33, "", -1, "needs a width divisible by 2"},
                      RefusalCase{"ffv1_in_mp4", "o.mp4", 32, "ffv1", -1, "cannot hold ffv1"},
                      RefusalCase{"prores_in_webm", "o.webm", 32, "prores", -1, "cannot hold prores_ks"},
                      RefusalCase{"unknown_codec", "o.mkv", 32, "nosuchcodec", -1, "no video encoder named"},
                      RefusalCase{"audio_codec", "o.mkv", 32, "aac", -1, "no video encoder named"},
                      RefusalCase{"quality_lossless", "o.mkv", 32, "", 10, "lossless and takes no --quality"},
                      RefusalCase{"quality_range", "o.mp4", 32, "", 52, "outside 0 to 51"},
                      RefusalCase{"unknown_container", "o.flv", 32, "", -1, "unknown movie format"},
                      RefusalCase{"missing_directory", "no/such/o.mkv", 32, "", -1, "No such file"},
                      // Written, it would not decode: refused before any frame.
                      RefusalCase{"qtrle_in_mkv", "o.mkv", 32, "qtrle", -1, "does not decode back as written"},
                      // A millisecond clock would give two frames one time stamp.
                      RefusalCase{"rate_finer_than_the_clock", "o.mkv", 32, "", -1, "clock counts 1/1000 s", 2000}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// Every frame one colour: opaque red.
RgbaFrame RedFrame(int32_t width, int32_t height) {
    RgbaFrame frame;
    frame.Resize(width, height, false);
    // Steps pixel by pixel and sets red and alpha; green and blue keep what Resize left there, and
    // the frame is pure red only if that is zero.
    for (size_t i = 0; i < frame.SampleCount(); i += 4) {
        frame.samples8[i] = 255;
        frame.samples8[i + 3] = 255;
    }
    return frame;
}

// A codec and container with the pixels and colour tags a decoder should get. The exact flag picks
// both the test picture and the strictness of the comparison.
struct PixelCase {
    const char* name;
    const char* file;
    const char* codec;
    // Lossless: noise with alpha comes back exactly. Otherwise opaque red comes back red.
    bool exact;
    const char* range;  // the colour tags ffmpeg reads, for YUV
    const char* space;
};
// Named in test listings by what it tests, not by its bytes.
inline void PrintTo(const PixelCase& c, std::ostream* os) { *os << c.name; }

class MovieCodecPixels : public ::testing::TestWithParam<PixelCase> {};

// Decoded by ffmpeg, not by the tool's reader: what a player gets.
TEST_P(MovieCodecPixels, DecodeBackAsWrittenAndTaggedSo) {
    const PixelCase& c = GetParam();
    TempDir dir;
    const fs::path movie = dir / c.file;
    MovieOptions options;
    options.codec = c.codec;
    // A lossy codec cannot return noise within a small tolerance, but it can return a flat colour,
    // so errors in matrix or range stand out there.
    const RgbaFrame written = c.exact ? NoiseFrame(48, 32, false, 7) : RedFrame(48, 32);
    {
        MovieWriter writer(movie.string(), 48, 32, false, cli::MovieRate{25, 1}, options);
        writer.WriteFrame(written);
        writer.WriteFrame(written);
        writer.Finish();
    }
    const std::vector<std::string> back = RawFrames(movie, "rgba", 48, 32);
    ASSERT_EQ(back.size(), 2u);
    // RawFrames returns each frame as a string of bytes, so the samples are copied into a string
    // for a direct comparison of 48 * 32 * 4 = 6144 bytes.
    const std::string bytes(written.samples8.begin(), written.samples8.end());
    if (c.exact) {
        EXPECT_TRUE(back[0] == bytes);
    } else {
        for (size_t i = 0; i < back[0].size(); ++i) {
            // Plain char may be signed, in which case a byte of 255 would read as -1 without the
            // cast.
            EXPECT_NEAR(static_cast<unsigned char>(back[0][i]), written.samples8[i], 3) << "sample " << i;
            // One wrong sample is enough; a wrong colour would otherwise print a failure for
            // thousands of them.
            if (HasFailure()) break;
        }
    }
    // The tags tell a player which matrix and range to use when turning YUV into RGB, so right
    // samples with wrong tags would still show wrong colours.
    const VideoTags tags = VideoTagsOf(movie);
    EXPECT_EQ(tags.range, c.range);
    EXPECT_EQ(tags.space, c.space);
}

// The lossless rows store RGB, hence the gbr matrix and no stated range. The others store YUV:
// "pc" means the full 0 to 255, "tv" means luma from 16 to 235.
INSTANTIATE_TEST_SUITE_P(
    Codecs, MovieCodecPixels,
    ::testing::Values(PixelCase{"utvideo_planar_rgb_with_alpha", "o.mkv", "utvideo", true, "unknown", "gbr"},
                      PixelCase{"qtrle_in_mov", "o.mov", "qtrle", true, "unknown", "gbr"},
                      PixelCase{"ffv1_in_mkv", "o.mkv", "ffv1", true, "unknown", "gbr"},
                      PixelCase{"mjpeg_full_range_in_mkv", "o.mkv", "mjpeg", false, "pc", "bt470bg"},
                      PixelCase{"mjpeg_full_range_in_mov", "o.mov", "mjpeg", false, "pc", "bt470bg"},
                      PixelCase{"h264_limited_range", "o.mp4", "h264", false, "tv", "bt709"}),
    [](const ::testing::TestParamInfo<PixelCase>& info) { return std::string(info.param.name); });

// The rate of 2000 is the one MovieRefusals sees refused for Matroska; in a .mov it must work.
TEST(MovieWriter, AClockFineEnoughKeepsEveryFrameItsOwnTime) {
    TempDir dir;
    const fs::path movie = dir / "fast.mov";
    MovieWriter writer(movie.string(), 16, 16, false, cli::MovieRate{2000, 1}, MovieOptions{});
    for (uint32_t i = 0; i < 5; ++i) writer.WriteFrame(NoiseFrame(16, 16, false, i));
    // The file is read while the writer still exists, so Finish itself has to complete it, not the
    // destructor.
    writer.Finish();
    const std::vector<double> times = VideoFrameTimes(movie);
    ASSERT_EQ(times.size(), 5u);
    // Frames are due at 0, 0.0005, 0.001 and so on. The tolerance is 500 times smaller than that
    // gap, so two frames sharing a time would fail.
    for (size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(times[i], static_cast<double>(i) / 2000, 1e-6) << i;
}

// Counterpart to the odd_width refusals: the default codecs of these two containers accept 33 x
// 17.
TEST(MovieWriter, OddSizesAreWrittenWhereTheCodecTakesThem) {
    TempDir dir;
    for (const char* file : {"odd.mkv", "odd.mov"}) {
        MovieWriter writer((dir / file).string(), 33, 17, false, cli::MovieRate{24, 1}, MovieOptions{});
        writer.WriteFrame(NoiseFrame(33, 17, false, 1));
        writer.Finish();
        MovieReader reader((dir / file).string(), 1, kNoLimit);
        // The size must come back as 33 x 17, not rounded up to an even 34 x 18.
        EXPECT_EQ(reader.info().width, 33);
        EXPECT_EQ(reader.info().height, 17);
    }
}

TEST(MovieWriter, AnUnfinishedMovieLeavesNothingBehind) {
    TempDir dir;
    {
        MovieWriter writer((dir / "out.mov").string(), 32, 16, false, cli::MovieRate{24, 1}, MovieOptions{});
        // A frame has gone in but Finish is left out, so the end of the scope destroys a writer in
        // mid-movie.
        writer.WriteFrame(NoiseFrame(32, 16, false, 1));
        EXPECT_EQ(Listing(dir.path()).size(), 1u);  // the temporary file
    }
    EXPECT_TRUE(Listing(dir.path()).empty());
}

TEST(MovieWriter, AudioIsCopiedWhereTheContainerTakesIt) {
    TempDir dir;
    const fs::path source = dir / "source.mkv";
    // 48 frames at 24 a second make two seconds of picture, with AAC sound beside it.
    ASSERT_TRUE(MakeMovie(source, 32, 16, 48, "24", "-c:v ffv1", "-c:a aac"));
    MovieReader reader(source.string(), 1, kNoLimit);
    // Frames 12 to 35: one second from the middle.
    cli::AudioSource audio{source.string(), reader.FrameTimeMicros(12), reader.FrameTimeMicros(36)};
    for (const char* file : {"out.mp4", "out.mov", "out.webm"}) {
        MovieOptions options;
        options.audio = audio;
        MovieWriter writer((dir / file).string(), 32, 16, false, cli::MovieRate{24, 1}, options);
        RgbaFrame frame;
        // At 24 frames a second, frame 12 starts at 0.5 s and frame 36 at 1.5 s. The audio end is
        // thus the end of frame 35, the last one written here.
        for (int i = 12; i < 36; ++i) {
            reader.ReadFrame(i, &frame);
            writer.WriteFrame(frame);
        }
        writer.Finish();
        const std::string name = file;
        std::vector<std::string> want{name == "out.mp4" ? "video:h264" : name == "out.mov" ? "video:prores" : "video:vp9"};
        // WebM takes Vorbis or Opus but not AAC, so the movie is written without sound and the
        // writer leaves one note instead of failing.
        if (name != "out.webm") want.push_back("audio:aac");
        EXPECT_EQ(StreamsOf(dir / file), want) << file;
        EXPECT_EQ(writer.notes().size(), name == "out.webm" ? 1u : 0u) << file;
    }
    // The copied audio spans the frames' second, not the whole two seconds of the source.
    EXPECT_NEAR(AudioSeconds(dir / "out.mp4"), 1.0, 0.05);
}

TEST(BackgroundColour, ParsesNamesAndHex) {
    EXPECT_EQ(cli::ParseBackgroundColour("black"), (std::array<uint16_t, 3>{0, 0, 0}));
    EXPECT_EQ(cli::ParseBackgroundColour("White"), (std::array<uint16_t, 3>{65535, 65535, 65535}));
    // Two digits per channel are widened by 257, so that ff reaches the full 65535: 0x80 is 128 *
    // 257 = 32896 and 0x01 is 257.
    EXPECT_EQ(cli::ParseBackgroundColour("#ff8001"), (std::array<uint16_t, 3>{65535, 32896, 257}));
    // Twelve digits give four per channel and are taken as they are: 0001, ffff and 8000. The
    // leading # may be left out.
    EXPECT_EQ(cli::ParseBackgroundColour("0001ffff8000"), (std::array<uint16_t, 3>{1, 65535, 32768}));
    // Among these are wrong digit counts (three and seven), digits that are not hexadecimal, and a
    // name the parser does not know.
    for (const char* bad : {"", "#fff", "#gg0000", "purple", "#1234567"}) {
        EXPECT_THROW(cli::ParseBackgroundColour(bad), cli::ToolError) << bad;
    }
}

}  // namespace
}  // namespace fendrolith::movietest
