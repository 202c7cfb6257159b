// End to end: the real `fendrolith` binary renders stills and sequences from files the test
// makes, and the results are decoded and compared pixel by pixel or byte by byte.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <string>
#include <vector>

#include "tests/tools/fendrolith/cli_support.h"
#include "tests/support/probe_layout.h"

namespace fendrolith::clitest {
namespace {

// Runs a render that must succeed quietly.
void RenderOk(const TempDir& dir, std::vector<std::string> args) {
    args.insert(args.begin(), "render");
    args.push_back("--quiet");
    const RunResult result = RunTool(args, At(dir.path()));
    // ASSERT returns from this helper alone, not from the calling test, so after a failed render
    // the caller goes on and its own checks report the missing results.
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "");
}

// Both mappings round to the nearest value by adding about half the divisor before dividing. The
// largest input, 65535, gives 65535 * 32768 + 32767 = 2147483647, which still fits in 32 bits. The
// world scale has 32769 steps (0 to 32768) for 65536 file values, so going there and back loses
// detail: 257 becomes 129, and 129 comes back as 258.
uint32_t FileToWorld16(uint32_t p) { return (p * 32768u + 32767u) / 65535u; }
uint32_t WorldToFile16(uint32_t v) { return (v * 65535u + 16384u) / 32768u; }

// What a pass-through render writes for a decoded input, by the documented mappings: RGBA,
// gray and RGB expanded, a missing alpha full, 8-bit files in an 8-bit world as they are.
std::vector<uint32_t> PassThroughOf(const Image& in, int worldBits) {
    // The cast comes before the multiplication, so the size is computed in size_t and not in int.
    std::vector<uint32_t> out(static_cast<size_t>(in.width) * in.height * 4);
    for (size_t i = 0; i < static_cast<size_t>(in.width) * in.height; ++i) {
        for (int c = 0; c < 4; ++c) {
            const int n = in.channels;
            // Gives the input channel that feeds output channel c, or -1 for a missing alpha. With
            // one or two channels, R, G and B all read channel 0 and alpha reads channel 1 if
            // there is one. With three or more, colours map straight across and alpha reads
            // channel 3 when it exists.
            const int source = n <= 2 ? (c < 3 ? 0 : (n == 2 ? 1 : -1)) : (c < 3 ? c : (n >= 4 ? 3 : -1));
            uint32_t p16;
            if (source < 0) {
                // Full alpha on the 16-bit scale comes out as 255 in an 8-bit world and, by way of
                // 32768, as 65535 in a 16-bit one.
                p16 = 65535;
            } else if (in.bits == 32) {
                const float f = in.floats[i * n + source];
                // The negated comparison sends NaN to 0 along with zero and the negatives. Values
                // of 1 and more, infinity included, are cut off before lround sees them.
                p16 = !(f > 0.0f) ? 0 : f >= 1.0f ? 65535 : static_cast<uint32_t>(std::lround(f * 65535.0));
            } else if (in.bits == 8) {
                // Multiplying by 257 repeats the byte in both halves, so 255 becomes exactly 65535
                // and a division by 257 gets the byte back without loss.
                p16 = in.samples[i * n + source] * 257u;
            } else {
                p16 = in.samples[i * n + source];
            }
            if (worldBits == 8) {
                // An 8-bit source returns exactly to its own value. A deeper one is rounded to the
                // nearest step: 128 gives 0 and 129 gives 1.
                out[i * 4 + c] = in.bits == 8 ? p16 / 257u : (p16 + 128u) / 257u;
            } else {
                // A 16-bit file is not expected back unchanged even in a 16-bit world, as it
                // passes through the 0 to 32768 scale. A file value of 1 becomes 1 in the world
                // and is written as 2.
                out[i * 4 + c] = WorldToFile16(FileToWorld16(p16));
            }
        }
    }
    return out;
}

// Compares a written file with the expected interleaved RGBA samples, which must be on the scale
// of the given bit depth. There is no tolerance: one step of difference in one sample fails.
void ExpectImage(const fs::path& path, int width, int height, int bits,
                 const std::vector<uint32_t>& rgba) {
    const Image image = ReadImage(path);
    ASSERT_EQ(image.width, width) << path;
    ASSERT_EQ(image.height, height) << path;
    ASSERT_EQ(image.channels, 4) << path << ": the tool always writes RGBA";
    ASSERT_EQ(image.bits, bits) << path;
    // The loop below indexes both vectors by the same i, so a difference in size has to stop the
    // check here.
    ASSERT_EQ(image.samples.size(), rgba.size());
    size_t mismatches = 0;
    // Stops after five mismatches, so that a wholly wrong picture does not flood the log with a
    // line for each sample.
    for (size_t i = 0; i < rgba.size() && mismatches < 5; ++i) {
        if (image.samples[i] != rgba[i]) {
            ++mismatches;
            ADD_FAILURE() << path << ": pixel " << i / 4 << " channel " << i % 4 << " is "
                          << image.samples[i] << ", expected " << rgba[i];
        }
    }
}

// One input format with the output it is rendered to. The name serves both as the file the test
// writes and as the input argument on the command line.
struct PassThroughCase {
    const char* name;
    int channels;
    int bits;        // 8, 16; 16 or 32 with floating for half / float
    bool floating;
    int depth;       // --depth, 0 for the default
    const char* out;  // output extension
};

TEST(CliRender, PassThroughEqualsTheInput) {
    const PassThroughCase cases[] = {
        {"in8.png", 4, 8, false, 0, ".png"},     {"in16.png", 4, 16, false, 0, ".png"},
        {"in8.tif", 4, 8, false, 0, ".tif"},     {"in16.tif", 4, 16, false, 0, ".tiff"},
        {"gray8.png", 1, 8, false, 0, ".png"},   {"graya16.png", 2, 16, false, 0, ".png"},
        {"rgb8.png", 3, 8, false, 0, ".tif"},    {"rgb16.tif", 3, 16, false, 0, ".png"},
        {"half.exr", 4, 16, true, 0, ".png"},    {"float.exr", 3, 32, true, 0, ".tif"},
        {"in8.png", 4, 8, false, 16, ".png"},    {"in16.png", 4, 16, false, 8, ".png"},
        {"in8.jpg", 3, 8, false, 0, ".png"},
    };
    TempDir dir;
    const int w = 37, h = 23;
    for (const PassThroughCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " depth " + std::to_string(c.depth) + " to " + c.out);
        // Float inputs are derived from the 16-bit pattern too, so only the plain 8-bit cases ask
        // for 8-bit values.
        const std::vector<uint32_t> rgba = Pattern(w, h, c.bits == 8 ? 8 : 16, c.channels);
        std::vector<uint32_t> samples;
        std::vector<float> floats;
        for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) {
            for (int k = 0; k < c.channels; ++k) {
                // A gray and alpha file takes its gray from the pattern's red and its second
                // channel from the pattern's alpha at index 3. Other layouts take the first
                // channels in order.
                const int from = c.channels == 2 && k == 1 ? 3 : k;
                // Both vectors are filled for every case, and WriteImage is told by c.floating
                // which kind the case is about. On the float side, 0 turns into -0.1 and 65535
                // into about 1.21.
                samples.push_back(rgba[i * 4 + from]);
                // Floats reach below 0 and above 1, which clamp.
                floats.push_back(static_cast<float>(rgba[i * 4 + from]) / 50000.0f - 0.1f);
            }
        }
        const fs::path input = dir / c.name;
        WriteImage(input, w, h, c.channels, c.bits, samples, c.floating, floats);
        const std::string before = ReadBytes(input);
        // The depth is part of the name because in8.png and in16.png each appear twice with the
        // same output extension. Without it, the later case would overwrite the earlier one's
        // output.
        const std::string output = std::string("out-") + c.name + std::to_string(c.depth) + c.out;
        std::vector<std::string> args = {c.name, "-o", output};
        if (c.depth != 0) args.insert(args.end(), {"--depth", std::to_string(c.depth)});
        RenderOk(dir, args);
        // The expectation starts from the input as decoded again, not from the pattern, because
        // the file itself may not hold the pattern exactly: JPEG is lossy.
        const Image decoded = ReadImage(input);
        // Mirrors the choice of depth expected from the tool: --depth wins, else an integer 8-bit
        // file gives an 8-bit world and everything else, half and float included, a 16-bit one.
        const int worldBits = c.depth != 0 ? c.depth : (c.bits == 8 && !c.floating ? 8 : 16);
        ExpectImage(dir / output, w, h, worldBits, PassThroughOf(decoded, worldBits));
        EXPECT_EQ(ReadBytes(input), before) << "the input was changed";
        // Only in8.png and in8.tif at the default depth get here; both have an alpha of their own
        // and stay in 8 bits from end to end.
        if (c.channels == 4 && c.bits == 8 && !c.floating && c.depth == 0) {
            // Fully transparent pixels keep their colour: nothing premultiplied on the way.
            const Image out = ReadImage(dir / output);
            int transparentWithColour = 0;
            for (size_t i = 0; i < out.samples.size(); i += 4) {
                if (out.samples[i + 3] == 0 && (out.samples[i] | out.samples[i + 1] | out.samples[i + 2]) != 0) {
                    ++transparentWithColour;
                }
            }
            // Of 37 * 23 = 851 pixels, more than 85 must be clear and still coloured. This also
            // keeps the check from passing on a picture that has no such pixels.
            EXPECT_GT(transparentWithColour, w * h / 10);
        }
    }
}

TEST(CliRender, StillsOfTheSampleLayerInEightAndSixteenBits) {
    TempDir dir;
    // With no input argument, the tool renders its built-in sample layer.
    RenderOk(dir, {"-o", "plain8.png"});
    RenderOk(dir, {"-o", "plain16.tif", "--depth", "16"});
    RenderOk(dir, {"-o", "fx8.png", "--scatter", "20", "--right-twist", "30", "--mode", "screen"});
    RenderOk(dir, {"-o", "fx16.png", "--scatter", "20", "--right-twist", "30", "--mode", "screen",
                   "--depth", "16"});
    const Image plain8 = ReadImage(dir / "plain8.png");
    ASSERT_EQ(plain8.width, 480);
    ASSERT_EQ(plain8.height, 270);
    // The sample layer in a 16-bit world is its 8-bit self mapped up.
    std::vector<uint32_t> up;
    // Each byte is widened to 16 bits and then sent through the world scale, as the tool does: 255
    // ends at 65535, while 1 goes to 257, then 129, then 258.
    for (uint32_t p : plain8.samples) up.push_back(WorldToFile16(FileToWorld16(p * 257u)));
    ExpectImage(dir / "plain16.tif", 480, 270, 16, up);
    // It has opaque, partly and fully transparent pixels, the last with colour.
    bool opaque = false, partial = false, clearWithColour = false;
    // The three flags gather over the whole picture, so it is enough that each kind of pixel
    // occurs somewhere.
    for (size_t i = 0; i < plain8.samples.size(); i += 4) {
        const uint32_t a = plain8.samples[i + 3];
        opaque |= a == 255;
        partial |= a > 0 && a < 255;
        clearWithColour |= a == 0 && (plain8.samples[i] | plain8.samples[i + 1] | plain8.samples[i + 2]) != 0;
    }
    EXPECT_TRUE(opaque && partial && clearWithColour);

    const Image fx8 = ReadImage(dir / "fx8.png");
    const Image fx16 = ReadImage(dir / "fx16.png");
    EXPECT_EQ(fx8.bits, 8);
    EXPECT_EQ(fx16.bits, 16);
    EXPECT_EQ(fx8.channels, 4);
    EXPECT_NE(fx8.samples, plain8.samples) << "the effect changed nothing";
    // Here `up` stands for the plain 16-bit render, which was shown above to be equal to it.
    EXPECT_NE(fx16.samples, up);
}

TEST(CliRender, SequencesInAndOutInEightAndSixteenBits) {
    TempDir dir;
    const int w = 24, h = 16;
    // Frames start at 1 and the two inputs are numbered differently: in.0001.png is padded to four
    // digits, deep_1.tif is not padded.
    for (int f = 1; f <= 4; ++f) {
        char name8[32], name16[32];
        std::snprintf(name8, sizeof name8, "in.%04d.png", f);
        std::snprintf(name16, sizeof name16, "deep_%d.tif", f);
        WriteImage(dir / name8, w, h, 4, 8, Pattern(w, h, 8, f));
        WriteImage(dir / name16, w, h, 4, 16, Pattern(w, h, 16, f));
    }
    // The three runs cover the ways to write a frame number: #### and %04d for four digits, @ for
    // no padding and @@ for two digits. A single frame may also go to a name with no number in it,
    // as in one.png.
    RenderOk(dir, {"in.####.png", "--frames", "1-4", "-o", "out8.%04d.png"});
    RenderOk(dir, {"deep_@.tif", "--frames", "2-4", "-o", "out16.@@.png"});
    RenderOk(dir, {"in.%04d.png", "--frame", "3", "-o", "one.png"});
    for (int f = 1; f <= 4; ++f) {
        char in8[32], out8[32], in16[32], out16[32];
        std::snprintf(in8, sizeof in8, "in.%04d.png", f);
        std::snprintf(out8, sizeof out8, "out8.%04d.png", f);
        std::snprintf(in16, sizeof in16, "deep_%d.tif", f);
        std::snprintf(out16, sizeof out16, "out16.%02d.png", f);
        SCOPED_TRACE(out8);
        // 8-bit RGBA passes through unchanged, so the pattern itself is the expected result. The
        // 16-bit frames below need PassThroughOf, because the trip through the world scale alters
        // some values.
        ExpectImage(dir / out8, w, h, 8, Pattern(w, h, 8, f));
        if (f >= 2) {
            ExpectImage(dir / out16, w, h, 16, PassThroughOf(ReadImage(dir / in16), 16));
        } else {
            // The 16-bit run covered frames 2 to 4, so nothing may exist for frame 1.
            EXPECT_FALSE(fs::exists(dir / out16));
        }
    }
    ExpectImage(dir / "one.png", w, h, 8, Pattern(w, h, 8, 3));
    // The count is the 8 inputs, 4 frames of out8, 3 of out16 and one.png, 16 files in all.
    EXPECT_EQ(Listing(dir.path()).size(), 8u + 4u + 3u + 1u) << "stray files were left";
}

// A frame's depth is its own file's: 8-, 16- and 8-bit files rendered as one range, or split
// into ranges as on several machines, give the same files; --depth sets every frame's.
TEST(CliRender, MixedDepthSequencesSplitIntoRangesGiveTheSameFiles) {
    TempDir dir;
    const int w = 24, h = 16;
    const int bits[] = {8, 16, 8};
    for (int f = 0; f < 3; ++f) WriteImage(dir / Numbered("s.", f, ".tif"), w, h, 4, bits[f], Pattern(w, h, bits[f], f));
    // The scatter is 10, 20 and 30 on frames 0, 1 and 2. Keys count in sequence frames, not from
    // the start of the range, so a run of frame 1 alone must also use 20.
    RenderOk(dir, {"s.#.tif", "--scatter", "0=10,2=30", "--frames", "0-2", "-o", "whole.#.tif"});
    for (const char* range : {"0", "1", "2", "1-2"}) {
        // The range goes into the output name, so that frame 1 from "1" and frame 1 from "1-2" are
        // kept in separate files.
        RenderOk(dir, {"s.#.tif", "--scatter", "0=10,2=30", "--frames", range, "-o", std::string("part") + range + ".#.tif"});
    }
    RenderOk(dir, {"s.#.tif", "--scatter", "0=10,2=30", "--frames", "0-2", "--depth", "16", "-o", "deep.#.tif"});
    for (int f = 0; f < 3; ++f) {
        SCOPED_TRACE(f);
        const std::string whole = ReadBytes(dir / Numbered("whole.", f, ".tif"));
        // Without --depth the middle frame alone is 16 bits deep, even though one run wrote all
        // three.
        EXPECT_EQ(ReadImage(dir / Numbered("whole.", f, ".tif")).bits, bits[f]);
        EXPECT_EQ(whole, ReadBytes(dir / Numbered("part" + std::to_string(f) + ".", f, ".tif")));
        // Frame 0 is not in the range 1-2 and has no file to compare there.
        if (f >= 1) {
            EXPECT_EQ(whole, ReadBytes(dir / Numbered("part1-2.", f, ".tif")));
        }
        EXPECT_EQ(ReadImage(dir / Numbered("deep.", f, ".tif")).bits, 16);
    }
}

TEST(CliRender, ThreadsGiveTheSameBytesAsOneThread) {
    TempDir dir;
    const int w = 40, h = 30;
    for (int f = 0; f < 6; ++f) {
        WriteImage(dir / Numbered("seq.", f, ".tif"), w, h, 4, 16, Pattern(w, h, 16, f));
    }
    // The keys span frames 0 to 5, so the parameters change from one frame to the next.
    const std::vector<std::string> animated = {"--scatter", "0=2,5=30", "--left-twist", "0=0,5=-120",
                                               "--shutter-angle", "180", "--mode", "add"};
    // Runs the same animated settings on either source, the sample layer or the TIFF sequence, so
    // that two runs on one source differ only in output name and thread count.
    const auto render = [&](const std::vector<std::string>& source, const std::string& out,
                            const std::string& threads) {
        std::vector<std::string> args = source;
        args.insert(args.end(), animated.begin(), animated.end());
        args.insert(args.end(), {"--frames", "0-5", "-o", out, "--threads", threads});
        RenderOk(dir, args);
    };
    render({"--downsample", "4"}, "a1.#.png", "1");
    render({"--downsample", "4"}, "a4.#.png", "4");
    render({"seq.#.tif"}, "b1.#.tif", "1");
    render({"seq.#.tif"}, "b3.#.tif", "3");
    // A run a second later writes the same bytes too: no time stamps in the files.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    render({"seq.#.tif"}, "c1.#.tif", "1");
    for (int f = 0; f < 6; ++f) {
        const auto bytes = [&](const char* prefix, const char* suffix) {
            return ReadBytes(dir / Numbered(prefix, f, suffix));
        };
        // Two empty results would count as equal below, so the reference has to hold something.
        EXPECT_FALSE(bytes("a1.", ".png").empty());
        // EXPECT_TRUE on the comparison keeps the contents of binary files out of the failure
        // message, which EXPECT_EQ would print.
        EXPECT_TRUE(bytes("a1.", ".png") == bytes("a4.", ".png")) << "frame " << f;
        EXPECT_TRUE(bytes("b1.", ".tif") == bytes("b3.", ".tif")) << "frame " << f;
        EXPECT_TRUE(bytes("b1.", ".tif") == bytes("c1.", ".tif")) << "frame " << f;
    }
    // If all frames looked alike, the comparisons above could not notice a frame written under
    // another frame's number.
    EXPECT_TRUE(ReadBytes(dir / "a1.1.png") != ReadBytes(dir / "a1.4.png")) << "frames are not animated";
}

TEST(CliRender, KeyframesGiveTheValueAtEachSampleTime) {
    // The module samples the parameters at the frame and one frame later; two renders whose
    // values agree at both times give the same bytes, whatever keys produced them.
    struct Case {
        // Two argument lists to compare. Each starts with an option followed by its value, because
        // the failure message prints element 1 as the keys.
        std::vector<std::string> a, b;
        bool same;
    };
    // Each render here depends on its frame and the one after. In the fractional case the twist
    // rises by 80 over 4 frames, 20 a frame from 0.5, so it is 30 at frame 2 and 50 at frame 3,
    // just what the other side's keys say. In the last case both sides have 12 at frame 12, but 13
    // against 12 at frame 13.
    const Case cases[] = {
        // Interpolated 12 and 13 against keys that hold exactly those values.
        {{"--scatter", "0=0,24=24", "--frame", "12"}, {"--scatter", "12=12,13=13", "--frame", "12"}, true},
        // Before the first key: its value, constant.
        {{"--scatter", "20=10,30=50", "--frame", "5"}, {"--scatter", "10", "--frame", "5"}, true},
        // At and after the last key: its value.
        {{"--scatter", "0=50,3=10", "--frame", "3"}, {"--scatter", "10", "--frame", "3"}, true},
        // Fractional keys, twists too.
        {{"--right-twist", "0.5=0,4.5=80", "--frame", "2"}, {"--right-twist", "2=30,3=50", "--frame", "2"}, true},
        // A different value at the later sample time shows.
        {{"--scatter", "0=0,24=24", "--frame", "12"}, {"--scatter", "12", "--frame", "12"}, false},
    };
    TempDir dir;
    int n = 0;
    for (const Case& c : cases) {
        const std::string a = Numbered("a", n, ".png"), b = Numbered("b", n, ".png");
        ++n;
        std::vector<std::string> argsA = c.a, argsB = c.b;
        argsA.insert(argsA.end(), {"--downsample", "2", "-o", a});
        argsB.insert(argsB.end(), {"--downsample", "2", "-o", b});
        RenderOk(dir, argsA);
        RenderOk(dir, argsB);
        // Compares equality with the expected answer, so the last case fails if the two files turn
        // out the same.
        EXPECT_EQ(ReadBytes(dir / a) == ReadBytes(dir / b), c.same) << c.a[1] << " against " << c.b[1];
    }
}

// What the probe module recorded in the first row of a render.
std::vector<int32_t> ProbeWords(const fs::path& path) {
    const Image image = ReadImage(path);
    std::vector<int32_t> words;
    // The record takes one pixel per word, so a narrower picture cannot hold it. The empty result
    // tells the caller to skip its checks, which would otherwise index past the end.
    if (image.bits != 8 || image.width < probe::kWordCount) {
        ADD_FAILURE() << path << " holds no probe record";
        return words;
    }
    // Each pixel holds a 32-bit word with its lowest byte in alpha, then red, green and blue.
    // Alpha 1, red 2, green 3 and blue 4 read back as 0x04030201. This needs samples that come
    // through the file unaltered, hence the 8-bit check above.
    for (int i = 0; i < probe::kWordCount; ++i) {
        // File order R, G, B, A; the world's bytes were A, R, G, B.
        const uint32_t word = image.At(i, 0, 3) | image.At(i, 0, 0) << 8 | image.At(i, 0, 1) << 16 |
                              image.At(i, 0, 2) << 24;
        words.push_back(static_cast<int32_t>(word));
    }
    EXPECT_EQ(words[probe::kMagic], probe::kMagicValue);
    return words;
}

// The keyframe rule, written out once more: value at frame position x.
double ValueAt(const std::vector<std::pair<double, double>>& keys, double x) {
    // The keys must be non-empty and in rising order of frame. Outside their range the nearest end
    // value holds, and a single key is constant everywhere.
    if (x < keys.front().first) return keys.front().second;
    if (x >= keys.back().first) return keys.back().second;
    for (size_t k = 0; k + 1 < keys.size(); ++k) {
        const auto [fa, va] = keys[k];
        const auto [fb, vb] = keys[k + 1];
        // Exactly on a key, its value is returned with no arithmetic, so no rounding can creep in.
        if (x == fa) return va;
        // Linear between neighbours: keys 0=0 and 10=100 give 70 at frame 7 and 75 at 7.5.
        if (x > fa && x < fb) return va + (vb - va) * ((x - fa) / (fb - fa));
    }
    return keys.back().second;
}

TEST(CliRender, TheHostHandsTheModuleTheRecordTheOptionsDescribe) {
    using Keys = std::vector<std::pair<double, double>>;
    struct Case {
        // The options, followed by what the module should receive for them: times as integers,
        // angles as 65536ths of a turn, and the three keyed parameters as tracks for ValueAt.
        std::vector<std::string> args;
        int32_t frame, timeStep, timeScale, shutterAngle, shutterPhase, downsample;
        int32_t aspectNum, aspectDen, mode;
        Keys scatter, right, left;
    };
    // A frame lasts timeStep / timeScale seconds: 30000/1001 fps gives 100100 / 3000000 and 29.97
    // gives 100 / 2997. Angles scale by 65536 / 360, so 180 becomes 32768, 1 becomes 182 and 45.5
    // becomes 8283. A decimal pixel aspect is put over 10000, 0.91111 as 9111, while 10/11 stays
    // as given. A lone value is a track with one key at frame 0.
    const Case cases[] = {
        {{}, 0, 100, 2400, 0, 0, 1, 10000, 10000, 1, {{0, 0}}, {{0, 0}}, {{0, 0}}},
        {{"--fps", "30000/1001", "--frame", "7", "--shutter-angle", "180", "--shutter-phase", "-90",
          "--pixel-aspect", "0.91111", "--downsample", "4", "--scatter", "0=0,10=100",
          "--right-twist", "3.3=-45,9=45", "--left-twist", "1.25", "--mode", "screen"},
         7, 100100, 3000000, 32768, -16384, 4, 9111, 10000, 2,
         {{0, 0}, {10, 100}}, {{3.3, -45}, {9, 45}}, {{0, 1.25}}},
        {{"--fps", "29.97", "--frame", "-3", "--pixel-aspect", "10/11", "--shutter-angle", "1",
          "--scatter", "-4=1,-2.5=2,0=-3", "--mode", "4", "--downsample", "3"},
         -3, 100, 2997, 182, 0, 3, 10, 11, 4, {{-4, 1}, {-2.5, 2}, {0, -3}}, {{0, 0}}, {{0, 0}}},
        {{"--fps", "25", "--frames", "40", "--shutter-phase", "45.5", "--right-twist", "0=0,80=-720",
          "--mode", "alpha-add"},
         40, 100, 2500, 0, 8283, 1, 10000, 10000, 4, {{0, 0}}, {{0, 0}, {80, -720}}, {{0, 0}}},
    };
    TempDir dir;
    int n = 0;
    for (const Case& c : cases) {
        const std::string out = Numbered("probe", n++, ".png");
        SCOPED_TRACE(out);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--module", ProbeModulePath(), "-o", out});
        RenderOk(dir, args);
        const std::vector<int32_t> w = ProbeWords(dir / out);
        // Skips only this case; ProbeWords has already recorded the failure.
        if (w.empty()) continue;
        using namespace probe;
        // Time counts from frame 0 and may be negative: frame -3 at a step of 100 is -300.
        EXPECT_EQ(w[kCurrentTime], c.frame * c.timeStep);
        EXPECT_EQ(w[kTimeStep], c.timeStep);
        EXPECT_EQ(w[kTimeScale], c.timeScale);
        EXPECT_EQ(w[kShutterAngle], c.shutterAngle);
        EXPECT_EQ(w[kShutterPhase], c.shutterPhase);
        EXPECT_EQ(w[kDownsampleXNum], 1);
        EXPECT_EQ(w[kDownsampleXDen], c.downsample);
        EXPECT_EQ(w[kDownsampleYNum], 1);
        EXPECT_EQ(w[kDownsampleYDen], c.downsample);
        EXPECT_EQ(w[kAspectNum], c.aspectNum);
        EXPECT_EQ(w[kAspectDen], c.aspectDen);
        // The sample layer scaled down by N: ceil(480 / N) x ceil(270 / N).
        const int32_t width = (480 + c.downsample - 1) / c.downsample;
        // Adding N - 1 before the division rounds up: at N = 4 the height is 273 / 4 = 68, where
        // plain division would give 67.
        const int32_t height = (270 + c.downsample - 1) / c.downsample;
        EXPECT_EQ(w[kLayerWidth], width);
        EXPECT_EQ(w[kLayerHeight], height);
        EXPECT_EQ(w[kOutputWidth], width);
        EXPECT_EQ(w[kOutputHeight], height);
        EXPECT_EQ(w[kOutputFlags], 0);
        const Image written = ReadImage(dir / out);
        EXPECT_EQ(written.width, width);
        EXPECT_EQ(written.height, height);
        // The order must match the module's parameters, as p indexes both the tracks and the
        // recorded words. The mode comes fourth and is checked apart.
        const Keys* tracks[3] = {&c.scatter, &c.right, &c.left};
        // Samples within the frame as well as at its ends, in whole time units: a step of 100100
        // gives offsets 0, 33366, 50050 and 100100.
        const int32_t offsets[kSampleTimes] = {0, c.timeStep / 3, c.timeStep / 2, c.timeStep};
        for (int p = 0; p < 3; ++p) {
            // Turns a time back into a frame position, evaluates the track there and scales it to
            // 16.16 fixed point. In the second case, time 750750 is frame 7.5, where scatter is
            // 75, expected as 4915200. Dividing the truncated integer time, not an exact third,
            // keeps the rounding the same as the module's request.
            const auto fixed = [&](int32_t time) {
                return static_cast<int32_t>(
                    std::lround(ValueAt(*tracks[p], double(time) / double(c.timeStep)) * 65536.0));
            };
            const int32_t now = c.frame * c.timeStep;
            EXPECT_EQ(w[kListValue + p], fixed(now)) << "parameter " << p + 1;
            for (int k = 0; k < kSampleTimes; ++k) {
                // Sampled words lie parameter by parameter, with kSampleTimes entries for each.
                EXPECT_EQ(w[kSampled + p * kSampleTimes + k], fixed(now + offsets[k]))
                    << "parameter " << p + 1 << " at " << now + offsets[k];
            }
        }
        // The mode is a plain choice number, not fixed point, and has no keys, so it reads the
        // same at each sample time.
        EXPECT_EQ(w[kListValue + 3], c.mode);
        for (int k = 0; k < kSampleTimes; ++k) EXPECT_EQ(w[kSampled + 3 * kSampleTimes + k], c.mode);
    }
}

TEST(CliRender, ProgressOnATerminalAsLinesOrNothing) {
    TempDir dir;
    const std::vector<std::string> args = {"render", "--frames", "0-2", "--downsample", "8",
                                           "--scatter", "0=0,2=10", "-o", "f.#.png"};
    const RunResult lines = RunTool(args, At(dir.path()));
    ASSERT_EQ(lines.exitCode, 0) << lines.err;
    EXPECT_EQ(lines.err, "");
    const std::vector<std::string> text = Lines(lines.out);
    // One line for each of the three frames and a closing summary.
    ASSERT_EQ(text.size(), 4u) << lines.out;
    for (int f = 0; f < 3; ++f) {
        const std::string& line = text[static_cast<size_t>(f)];
        // The frame number in the file name is left open, since frames may finish in any order;
        // the running count, 1/3 to 3/3, is what must rise line by line.
        EXPECT_NE(line.find("written to f."), std::string::npos) << line;
        EXPECT_NE(line.find(std::to_string(f + 1) + "/3 frames"), std::string::npos) << line;
        EXPECT_NE(line.find(" fps"), std::string::npos) << line;
        // The time left is required only while frames remain.
        if (f < 2) {
            EXPECT_NE(line.find(" left"), std::string::npos) << line;
        }
        EXPECT_EQ(line.find('\r'), std::string::npos) << "no terminal control in plain lines";
    }
    // Searching backwards from position 0 can match only at the very start, so this checks how the
    // line begins.
    EXPECT_EQ(text[3].rfind("rendered 3 frames in ", 0), 0u) << text[3];

    std::vector<std::string> quiet = args;
    quiet.push_back("--quiet");
    const RunResult silent = RunTool(quiet, At(dir.path()));
    EXPECT_EQ(silent.exitCode, 0);
    EXPECT_EQ(silent.out, "");
    EXPECT_EQ(silent.err, "");

    const RunResult terminal = RunOnTerminal(args, At(dir.path()));
    EXPECT_EQ(terminal.exitCode, 0) << terminal.out;
    // A carriage return followed by the erase-to-end-of-line sequence lets each status replace the
    // one before it on the same row.
    EXPECT_NE(terminal.out.find("\r\033[Krendering: "), std::string::npos) << terminal.out;
    EXPECT_NE(terminal.out.find("/3 frames"), std::string::npos);
    EXPECT_NE(terminal.out.find("rendered 3 frames in "), std::string::npos);
    EXPECT_EQ(terminal.out.find("written to"), std::string::npos) << "lines only when not on a terminal";
    EXPECT_TRUE(fs::exists(dir / "f.2.png"));
}

TEST(CliCommands, HelpAboutAndInfo) {
    const RunResult help = RunTool({"render", "--help"});
    EXPECT_EQ(help.exitCode, 0);
    // The space after "--frame " matters: without it, "--frames" would satisfy the search as well.
    for (const char* option :
         {"INPUT", "-o,--output", "--scatter", "--right-twist", "--left-twist", "--mode", "--frame ",
          "--frames", "--fps", "--shutter-angle", "--shutter-phase", "--pixel-aspect", "--downsample",
          "--depth", "--threads", "--quiet", "--module", "--max-pixels", "alpha-add", "####", "%04d",
          "@", "A-BxN", "lround", "EXIT CODES", "130", "Ctrl-C"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
    // The tool's first words name everything it reads and writes, movies and EXR included.
    const RunResult tool = RunTool({"--help"});
    EXPECT_EQ(tool.exitCode, 0);
    for (const char* what : {"images", "image sequences", "movies", "PNG", "TIFF", "EXR", ".mp4",
                             ".mov", ".mkv", ".webm"}) {
        EXPECT_NE(tool.out.find(what), std::string::npos) << what << " in: " << tool.out;
    }

    const RunResult about = RunTool({"about"});
    EXPECT_EQ(about.exitCode, 0) << about.err;
    EXPECT_NE(about.out.find("QV Fendrolith, v1.10"), std::string::npos) << about.out;
    // The newline in the search text makes the description end its line, with nothing after it.
    EXPECT_NE(about.out.find("Scatters layer pixels with streaks.\n"), std::string::npos) << about.out;

    const RunResult info = RunTool({"info"});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    // back() on an empty string is undefined, so the test has to stop here if nothing was printed.
    ASSERT_FALSE(info.out.empty());
    EXPECT_EQ(info.out.back(), '\n');
    for (const char* text : {"Name:         QV Fendrolith", "Category:     Simulation",
                             "Entry point:  MainEntry", "0x02080000", "0x08000000", "Parameters:   5",
                             "\"Scatter\"", "\"Right Twist\"", "\"Left Twist\"", "\"Transfer Mode\"",
                             "Composite|Screen|Add|Alpha Add"}) {
        EXPECT_NE(info.out.find(text), std::string::npos) << text;
    }
    // The same command on another module must show that module's name, so the details come from
    // the file given and are not fixed in the tool.
    const RunResult probe = RunTool({"info", "--module", ProbeModulePath()});
    EXPECT_EQ(probe.exitCode, 0) << probe.err;
    EXPECT_NE(probe.out.find("Name:         Probe"), std::string::npos) << probe.out;
}

TEST(CliCommands, ContactSheetOfASequence) {
    TempDir dir;
    for (int f = 0; f < 5; ++f) WriteImage(dir / Numbered("s.", f, ".png"), 40, 20, 4, 8, Pattern(40, 20, 8, f));
    // 0-4x2 takes every second frame, 0, 2 and 4. Three pictures in two columns make two rows, and
    // a 40 x 20 frame scaled to a width of 100 is 50 high.
    const RunResult sheet = RunTool({"contact-sheet", "s.#.png", "--frames", "0-4x2", "--columns", "2",
                                     "--tile-width", "100", "-o", "sheet.png"},
                                    At(dir.path()));
    ASSERT_EQ(sheet.exitCode, 0) << sheet.err;
    const Image image = ReadImage(dir / "sheet.png");
    // Three pictures of 100 x 50 in two columns, 8 pixels apart and around.
    EXPECT_EQ(image.width, 2 * 100 + 3 * 8);
    // Two rows of 50 and three gaps of 8, above, between and below, make 124.
    EXPECT_EQ(image.height, 2 * 50 + 3 * 8);
    const RunResult tiff = RunTool({"contact-sheet", "s.#.png", "--frames", "0-4", "-o", "sheet.tif"}, At(dir.path()));
    EXPECT_EQ(tiff.exitCode, 1);
    EXPECT_EQ(tiff.err, "fendrolith: cannot write output sheet.tif: a contact sheet is a .png file\n");
    // The inputs end at frame 4, so frame 5 is missing. The run has to name that file and leave no
    // sheet of the five frames it could read.
    const RunResult missing = RunTool({"contact-sheet", "s.#.png", "--frames", "0-5", "-o", "other.png"}, At(dir.path()));
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("cannot read input s.5.png: no such file"), std::string::npos) << missing.err;
    EXPECT_FALSE(fs::exists(dir / "other.png"));
}

}  // namespace
}  // namespace fendrolith::clitest
