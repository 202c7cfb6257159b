// Movies as people have them, each frame against ffmpeg's own decode of the same frame number:
// phone video with a display matrix, anamorphic pixels, animated GIFs, joined transport
// streams, repeated time stamps and a raw elementary stream.
#include <ostream>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "tests/tools/fendrolith/cli_support.h"
#include "tests/tools/fendrolith/movie/movie_test_support.h"
#include "tools/fendrolith/movie/movie_reader.h"
#include "tools/fendrolith/parse/tool_error.h"

namespace fendrolith::movietest {
namespace {

using cli::MovieReader;
using cli::RgbaFrame;
using cli::WholeRatio;
using clitest::TempDir;

constexpr int64_t kNoLimit = int64_t{1} << 40;

struct FrameCase {
    const char* name;
    int width;  // as the frames are given
    int height;
    int frames;
    WholeRatio aspect;  // square when unknown
    bool autorotate = true;
    // The display matrix is not applied, and a note says so; ffmpeg is asked for the frames
    // as stored.
    bool asStored = false;
    bool irregularTimes = false;
};
// Named in test listings by what it tests, not by its bytes.
inline void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

// Frames that differ each from the last, in lossless RGB (PNG in .mov keeps a display matrix).
bool MakeRgbMovie(const fs::path& movie, const std::string& filters = "") {
    return Ffmpeg("-f lavfi -i testsrc2=size=64x36:rate=10 -vf \"hue=H=t*3" + filters +
                  "\" -frames:v 5 -c:v png " + movie.string());
}

// Each case makes its movie in `dir` and returns its path.
fs::path MakeCase(const std::string& name, const TempDir& dir) {
    const fs::path plain = dir / "plain.mov";
    const fs::path movie = dir / "movie.mov";
    const auto turned = [&](double degrees, bool mirror, const std::string& filters = "") {
        MakeRgbMovie(plain, filters);
        CopyWithDisplayMatrix(plain, movie, degrees, mirror);
        return movie;
    };
    if (name == "quarter_turn" || name == "quarter_turn_kept") return turned(-90, false);
    if (name == "half_turn") return turned(180, false);
    if (name == "three_quarter_turn") return turned(90, false);
    if (name == "quarter_turn_mirrored") return turned(-90, true);
    if (name == "odd_angle") return turned(30, false);
    if (name == "anamorphic_turned") return turned(-90, false, ",setsar=16/15");
    if (name == "anamorphic") {
        const fs::path pal = dir / "pal.mkv";
        Ffmpeg("-f lavfi -i testsrc2=size=72x48:rate=25 -vf \"hue=H=t*3,setsar=16/15\" -frames:v 4 -c:v ffv1 " +
               pal.string());
        return pal;
    }
    if (name == "gif" || name == "gif_alpha") {
        // ffmpeg writes each frame after the first as the rectangle that changed, with
        // transparent pixels where it did not: the frames are composed by the file's disposal.
        const fs::path gif = dir / "anim.gif";
        MakeMovie(gif, 48, 40, 8, "10", "", "", name == "gif_alpha");
        return gif;
    }
    if (name == "joined_ts") {
        // Two clips, each with its clock from 0, joined byte for byte.
        const fs::path first = dir / "a.ts";
        const fs::path second = dir / "b.ts";
        const std::string codec = " -c:v libx264 -pix_fmt yuv444p -g 4 -bf 0 ";
        Ffmpeg("-f lavfi -i testsrc2=size=64x48:rate=25 -vf hue=H=n*0.9 -frames:v 12" + codec + first.string());
        Ffmpeg("-f lavfi -i testsrc=size=64x48:rate=25 -vf hue=H=n*0.9 -frames:v 12" + codec + second.string());
        const fs::path joined = dir / "joined.ts";
        clitest::WriteBytes(joined, clitest::ReadBytes(first) + clitest::ReadBytes(second));
        return joined;
    }
    if (name == "repeated_stamps") {
        // 2000 frames a second on a millisecond clock: two frames per time stamp.
        const fs::path mkv = dir / "fast.mkv";
        Ffmpeg("-f lavfi -i testsrc2=size=32x24:rate=2000 -vf hue=H=n*0.9 -frames:v 6 -c:v ffv1 -pix_fmt bgra " +
               mkv.string());
        return mkv;
    }
    if (name == "raw_h264") {
        const fs::path raw = dir / "clip.h264";
        MakeMovie(raw, 64, 48, 10, "25", "-c:v libx264 -pix_fmt yuv444p -g 4 -bf 2 -f h264");
        return raw;
    }
    return {};
}

class MovieFrames : public ::testing::TestWithParam<FrameCase> {};

TEST_P(MovieFrames, EachFrameIsWhatFfmpegDecodesAsThatFrame) {
    const FrameCase& c = GetParam();
    TempDir dir;
    const fs::path movie = MakeCase(c.name, dir);
    ASSERT_TRUE(fs::exists(movie));
    MovieReader reader(movie.string(), cli::MovieReadOptions{2, kNoLimit, c.autorotate});
    const cli::MovieInfo& info = reader.info();
    EXPECT_EQ(info.width, c.width);
    EXPECT_EQ(info.height, c.height);
    EXPECT_EQ(info.frameCount, c.frames);
    const auto square = [](WholeRatio aspect) { return aspect.known() ? aspect : WholeRatio{1, 1}; };
    EXPECT_EQ(square(info.pixelAspect), square(c.aspect));
    EXPECT_EQ(info.irregularTimes, c.irregularTimes);
    EXPECT_EQ(!info.orientationNote.empty(), c.asStored) << info.orientationNote;
    const std::vector<std::string> expected =
        RawFrames(movie, "rgba", c.width, c.height, c.asStored ? "-noautorotate" : "");
    ASSERT_EQ(expected.size(), static_cast<size_t>(c.frames));
    const auto check = [&](int index) {
        RgbaFrame frame;
        reader.ReadFrame(index, &frame);
        const std::string bytes(frame.samples8.begin(), frame.samples8.end());
        EXPECT_TRUE(bytes == expected[static_cast<size_t>(index)]) << "frame " << index;
    };
    for (int i = 0; i < c.frames; ++i) check(i);
    // Reached by seeking, backwards and across a join, the same frames.
    for (int i = c.frames - 1; i >= 0; i -= 3) check(i);
    for (size_t i = 1; i < expected.size(); ++i) EXPECT_TRUE(expected[i] != expected[i - 1]) << "frame " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MovieFrames,
    ::testing::Values(FrameCase{"quarter_turn", 36, 64, 5, {}},
                      FrameCase{"half_turn", 64, 36, 5, {}},
                      FrameCase{"three_quarter_turn", 36, 64, 5, {}},
                      FrameCase{"quarter_turn_mirrored", 36, 64, 5, {}},
                      FrameCase{"quarter_turn_kept", 64, 36, 5, {}, false, true},
                      FrameCase{"odd_angle", 64, 36, 5, {}, true, true},
                      FrameCase{"anamorphic", 72, 48, 4, {16, 15}},
                      FrameCase{"anamorphic_turned", 36, 64, 5, {15, 16}},
                      FrameCase{"gif", 48, 40, 8, {}},
                      FrameCase{"gif_alpha", 48, 40, 8, {}},
                      FrameCase{"joined_ts", 64, 48, 24, {}, true, false, true},
                      FrameCase{"repeated_stamps", 32, 24, 6, {}},
                      FrameCase{"raw_h264", 64, 48, 10, {}, true, false, true}),
    [](const ::testing::TestParamInfo<FrameCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fendrolith::movietest
