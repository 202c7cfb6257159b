// Files that are easily read as something they are not: channels that look like alpha by their
// place, mattes, data windows that are not the display window, files of several images and
// colour-tagged files. Each is rendered as a pass-through (every parameter zero) in 8 bits, so
// the output holds exactly the layer the tool made of the file; the expected pixels are read
// back with straight alpha. The fixtures are written here with the image library.
#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/tools/fendrolith/cli_support.h"

namespace fendrolith::clitest {
namespace {

// Corner and size in pixels. The corner may be negative, as in the overscan case, and a width of 0
// marks a window that was not given.
struct Window {
    int x = 0, y = 0, width = 0, height = 0;
};

// What WriteExr needs for one small EXR file, kept as an aggregate so that a test case can spell
// it out in one line.
struct Fixture {
    std::vector<std::string> channels;
    int alpha = -1;            // the channel flagged as alpha, -1 none
    Window data;
    Window display;            // width 0: the same as the data window
    // The channels of one pixel lie side by side: under R, G, B, Z the values 1, 0.5, 0.25, 0.25,
    // 0, 0, 0, 0 are two pixels. WriteExr hands over a bare pointer, so the count must be width x
    // height x channels.
    std::vector<float> pixels; // data window, channel after channel
};

// Returns void because the ASSERT macros need it. A failed ASSERT leaves only this function, and
// the calling test runs on.
void WriteExr(const fs::path& path, const Fixture& f) {
    OIIO::ImageSpec desc(f.data.width, f.data.height, static_cast<int>(f.channels.size()),
                         OIIO::TypeDesc::HALF);
    desc.channelnames = f.channels;
    desc.alpha_channel = f.alpha;
    desc.x = f.data.x;
    desc.y = f.data.y;
    const Window display = f.display.width > 0 ? f.display : f.data;
    // In the image library x, y, width and height are the data window and the full_ fields the
    // display window, both in the same coordinates.
    desc.full_x = display.x;
    desc.full_y = display.y;
    desc.full_width = display.width;
    desc.full_height = display.height;
    auto output = OIIO::ImageOutput::create(path.string());
    // create returns null when no writer handles the extension, so the pointer is tested before
    // open is called on it.
    ASSERT_TRUE(output && output->open(path.string(), desc)) << OIIO::geterror();
    // The values are passed as floats, and the library converts them to the half floats stored in
    // the file.
    ASSERT_TRUE(output->write_image(OIIO::TypeDesc::FLOAT, f.pixels.data())) << output->geterror();
    ASSERT_TRUE(output->close());
}

// Several 8-bit RGBA images of 1 x 1 in one file (TIFF pages, GIF frames).
void WriteImages(const fs::path& path, const std::vector<std::vector<uint8_t>>& images, bool bigTiff = false) {
    OIIO::ImageSpec desc(1, 1, 4, OIIO::TypeDesc::UINT8);
    // Asks for the TIFF variant with 8-byte offsets, which a file this small would not need by
    // itself.
    if (bigTiff) desc.attribute("tiff:bigtiff", 1);
    desc.alpha_channel = 3;
    // Marks the colours as straight, not multiplied by alpha, so that the library stores them as
    // given.
    desc.attribute("oiio:UnassociatedAlpha", 1);
    // Opening a file of several images takes the specs of all of them at once, so the one
    // description is repeated per image.
    std::vector<OIIO::ImageSpec> specs(images.size(), desc);
    auto output = OIIO::ImageOutput::create(path.string());
    ASSERT_TRUE(output && output->supports("multiimage")) << path;
    ASSERT_TRUE(output->open(path.string(), static_cast<int>(specs.size()), specs.data())) << output->geterror();
    for (size_t i = 0; i < images.size(); ++i) {
        // The open above already stands at the first image; only the later ones need an append
        // before their pixels are written.
        if (i > 0) {
            ASSERT_TRUE(output->open(path.string(), desc, OIIO::ImageOutput::AppendSubimage));
        }
        ASSERT_TRUE(output->write_image(OIIO::TypeDesc::UINT8, images[i].data())) << output->geterror();
    }
    ASSERT_TRUE(output->close());
}

// Renders `input` unchanged into `output` (8 bits) and returns the exit code.
RunResult PassThrough(const TempDir& dir, const std::string& input, const std::string& output,
                      std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"render", input, "-q", "--depth", "8", "-o", output};
    args.insert(args.end(), extra.begin(), extra.end());
    // The tool runs with the test's directory as its base, so inputs and outputs are given as
    // plain names, and those names appear in its messages.
    return RunTool(args, At(dir.path()));
}

// A file that cannot be opened gives a default spec, without attributes and with x at 0, so the
// checks that follow fail instead of crashing.
OIIO::ImageSpec SpecOfFile(const fs::path& path) {
    auto input = OIIO::ImageInput::open(path.string());
    return input ? input->spec() : OIIO::ImageSpec();
}

void ExpectPixels(const fs::path& path, int width, int height, const std::vector<uint32_t>& rgba) {
    const Image image = ReadImage(path);
    EXPECT_EQ(image.width, width) << path;
    EXPECT_EQ(image.height, height) << path;
    // The expected values hold four samples per pixel, so a file with another channel count stops
    // here rather than printing a confusing mismatch.
    ASSERT_EQ(image.channels, 4) << path;
    EXPECT_EQ(image.samples, rgba) << path;
}

// Half values 0, 0.25, 0.5 and 1 are 0, 64, 128 and 255 in an 8-bit world.
TEST(OddFiles, ChannelsAndWindowsGiveTheLayerTheFileMeans) {
    const Window d2x2{0, 0, 2, 2};
    // Placement is the data corner minus the display corner. Data at x 5 in a display starting at
    // x 4 lands in column 1. In the overscan case data starts at -1, so its second pixel is column
    // 0. That pixel, 1, 0.5, 0 with alpha 0.5, gives 255, 128, 0, 128: colour is not divided by
    // alpha.
    const struct Case {
        const char* name;
        Fixture file;
        int width, height;
        std::vector<uint32_t> expected;
    } cases[] = {
        {"R, G, B, Z: colour with full alpha, Z is no alpha",
         {{"R", "G", "B", "Z"}, -1, {0, 0, 2, 1}, {}, {1, 0.5f, 0.25f, 0.25f, 0, 0, 0, 0}},
         2, 1, {255, 128, 64, 255, 0, 0, 0, 255}},
        {"a matte: white with the matte as alpha",
         {{"A"}, 0, {0, 0, 2, 1}, {}, {0.5f, 1}}, 2, 1, {255, 255, 255, 128, 255, 255, 255, 255}},
        {"one channel that is not alpha: gray",
         {{"Y"}, -1, {0, 0, 2, 1}, {}, {0.5f, 1}}, 2, 1, {128, 128, 128, 255, 255, 255, 255, 255}},
        {"shrunk data window: placed in the display window, transparent around it",
         {{"R", "G", "B", "A"}, 3, {1, 1, 1, 1}, d2x2, {1, 0.5f, 0.25f, 1}},
         2, 2, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 128, 64, 255}},
        {"offset data window: what falls outside the display window is cropped",
         {{"R", "G", "B", "A"}, 3, {1, 0, 2, 1}, d2x2, {1, 1, 1, 1, 0, 1, 0, 1}},
         2, 2, {0, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"overscan: the display window's part of a larger data window",
         {{"R", "G", "B", "A"}, 3, {-1, 0, 3, 1}, {0, 0, 1, 1}, {0, 0, 0, 1, 1, 0.5f, 0, 0.5f, 0, 0, 1, 1}},
         1, 1, {255, 128, 0, 128}},
        {"display window away from the origin",
         {{"R", "G", "B", "A"}, 3, {5, 7, 1, 1}, {4, 7, 2, 1}, {0, 1, 0, 1}},
         2, 1, {0, 0, 0, 0, 0, 255, 0, 255}},
        {"no data inside the display window at all",
         {{"R", "G", "B", "A"}, 3, {9, 9, 1, 1}, {0, 0, 1, 1}, {1, 1, 1, 1}}, 1, 1, {0, 0, 0, 0}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteExr(dir / "in.exr", c.file);
        const RunResult run = PassThrough(dir, "in.exr", "out.png");
        // The cases share in.exr and out.png. Stopping here on a failed run keeps the previous
        // case's output from being compared.
        ASSERT_EQ(run.exitCode, 0) << run.err;
        ExpectPixels(dir / "out.png", c.width, c.height, c.expected);
    }
}

TEST(OddFiles, APageOffsetIsNoDisplayWindow) {
    // A PNG's oFFs and a TIFF's position place the image on a page; the image is the layer.
    TempDir dir;
    for (const char* name : {"off.png", "off.tif"}) {
        SCOPED_TRACE(name);
        OIIO::ImageSpec desc(2, 1, 3, OIIO::TypeDesc::UINT8);
        // The image and its full window get the same corner (3, 2), so the two coincide and only
        // the offset from the page's origin remains.
        desc.x = desc.full_x = 3;
        desc.y = desc.full_y = 2;
        const uint8_t rgb[] = {10, 20, 30, 40, 50, 60};
        auto output = OIIO::ImageOutput::create((dir / name).string());
        ASSERT_TRUE(output->open((dir / name).string(), desc));
        ASSERT_TRUE(output->write_image(OIIO::TypeDesc::UINT8, rgb));
        ASSERT_TRUE(output->close());
        // Makes sure the offset really reached the file; without it the rest would pass and prove
        // nothing.
        ASSERT_NE(SpecOfFile(dir / name).x, 0);
        ASSERT_EQ(PassThrough(dir, name, "out.png").exitCode, 0);
        // The result stays 2 x 1 with both pixels. Read as a display window, the offset would move
        // or crop them.
        ExpectPixels(dir / "out.png", 2, 1, {10, 20, 30, 255, 40, 50, 60, 255});
    }
}

TEST(OddFiles, AFourthChannelThatIsNotAlphaLeavesAlphaFull) {
    TempDir dir;
    // A TIFF's extra channel of unspecified meaning, and a gray PNG with alpha for comparison.
    OIIO::ImageSpec desc(2, 1, 4, OIIO::TypeDesc::UINT8);
    // Neither the flag nor the channel name says alpha, so the fourth channel must not be taken
    // for it by its position.
    desc.alpha_channel = -1;
    desc.channelnames = {"R", "G", "B", "mask"};
    // The fourth samples are 0 and 7. Mistaken for alpha, they would show in the output in place
    // of the expected 255.
    const uint8_t rgbx[] = {10, 20, 30, 0, 40, 50, 60, 7};
    auto output = OIIO::ImageOutput::create("tiff");
    ASSERT_TRUE(output->open((dir / "in.tif").string(), desc));
    ASSERT_TRUE(output->write_image(OIIO::TypeDesc::UINT8, rgbx));
    ASSERT_TRUE(output->close());
    ASSERT_EQ(PassThrough(dir, "in.tif", "tif.png").exitCode, 0);
    ExpectPixels(dir / "tif.png", 2, 1, {10, 20, 30, 255, 40, 50, 60, 255});

    // Two channels, gray then alpha. Gray 100 under alpha 0 must come out as 100, which also shows
    // that colour is kept where nothing is visible.
    WriteImage(dir / "ga.png", 2, 1, 2, 8, {100, 0, 200, 77});
    ASSERT_EQ(PassThrough(dir, "ga.png", "ga-out.png").exitCode, 0);
    ExpectPixels(dir / "ga-out.png", 2, 1, {100, 100, 100, 0, 200, 200, 200, 77});
}

TEST(OddFiles, AFileOfSeveralImagesIsASequence) {
    // One pixel per image in red, green and blue, so the colour of an output tells which image it
    // came from.
    const std::vector<std::vector<uint8_t>> images = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}};
    TempDir dir;
    // A GIF is read as a movie (its frames composed by their disposal), a TIFF as pages.
    struct Case {
        const char* name;
        // The same mistake ends in exit code 2 for the TIFFs and 1 for the GIF, which is handled
        // as a movie and has its own message.
        int oneNameExit;
        const char* oneName;
        const char* beyondEnd;
        bool bigTiff = false;  // offsets of 8 bytes, read along the same chain of pages
    };
    const Case cases[] = {
        {"pages.tif", 2, "input pages.tif holds 3 images, a sequence: give OUTPUT a frame pattern",
         "holds 3 images (frames 0 to 2); frame 3 is not one of them"},
        {"big.tif", 2, "input big.tif holds 3 images, a sequence: give OUTPUT a frame pattern",
         "holds 3 images (frames 0 to 2); frame 3 is not one of them", true},
        {"frames.gif", 1, "rendering 3 frames needs a frame pattern in OUTPUT",
         "movie frames.gif has 3 frames (0 to 2); frame 3 is beyond its end"}};
    // The names bind to the members of Case by position, so reordering its fields means reordering
    // this list.
    for (const auto& [name, oneNameExit, oneName, beyondEnd, bigTiff] : cases) {
        SCOPED_TRACE(name);
        WriteImages(dir / name, images, bigTiff);
        if (bigTiff) {
            // Confirms that the big variant was written: II is little-endian, and the version
            // after it is 43, the character +, instead of the classic 42. The explicit length of 4
            // keeps the zero byte in the string.
            ASSERT_EQ(ReadBytes(dir / name).substr(0, 4), std::string("II+\0", 4));
        }
        // Every image when no frames are named; frame N is image N.
        RunResult run = PassThrough(dir, name, "all.#.png");
        ASSERT_EQ(run.exitCode, 0) << run.err;
        for (int i = 0; i < 3; ++i) {
            ExpectPixels(dir / Numbered("all.", i, ".png"), 1, 1,
                         std::vector<uint32_t>(images[static_cast<size_t>(i)].begin(),
                                               images[static_cast<size_t>(i)].end()));
        }
        // Frames count from 0, so frame 2 is the third image, the blue one.
        run = PassThrough(dir, name, "one.png", {"--frame", "2"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        ExpectPixels(dir / "one.png", 1, 1, {0, 0, 255, 255});

        // Never image 0 in silence: one output name for three images, or an image it lacks.
        const std::vector<std::string> before = Listing(dir.path());
        run = PassThrough(dir, name, "o.png");
        EXPECT_EQ(run.exitCode, oneNameExit);
        EXPECT_NE(run.err.find(oneName), std::string::npos) << run.err;
        // Frames 1 and 2 exist and only 3 does not. The unchanged listing below requires that the
        // whole range is checked before the first frame is written.
        run = PassThrough(dir, name, "o.#.png", {"--frames", "1-3"});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find(beyondEnd), std::string::npos) << run.err;
        EXPECT_EQ(Listing(dir.path()), before);
    }
    // In a sequence of files each file is one frame.
    WriteImages(dir / "s.1.tif", images);
    // The pattern s.#.tif with frame 1 names s.1.tif, whose three images leave it unclear which
    // one the frame should be.
    const RunResult run = PassThrough(dir, "s.#.tif", "s.#.png", {"--frames", "1"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("input s.1.tif holds 3 images; each file of a sequence must hold one"), std::string::npos)
        << run.err;
}

// The chunk types of a PNG, in order.
std::vector<std::string> PngChunks(const std::string& png) {
    std::vector<std::string> types;
    // Skips the 8-byte signature. The bound guarantees that a chunk's length and type, 8 bytes
    // together, can be read before either is used.
    for (size_t at = 8; at + 8 <= png.size();) {
        // Going through unsigned char avoids sign extension, and the 32-bit unsigned result makes
        // the shift by 24 well defined.
        const auto byte = [&](size_t i) { return uint32_t{static_cast<unsigned char>(png[at + i])}; };
        const uint32_t length = (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
        types.push_back(png.substr(at + 4, 4));
        // A chunk is 4 bytes of length, 4 of type, the data and a 4-byte checksum; the length
        // counts the data alone. The header at 8 holds 13 bytes, so the next chunk starts at 8 +
        // 12 + 13 = 33.
        at += 12 + length;
    }
    return types;
}

bool Holds(const std::vector<std::string>& types, const char* type) {
    // find compares a std::string with the C string here, so the text is matched and not the
    // pointer.
    return std::find(types.begin(), types.end(), type) != types.end();
}

// The bitwise CRC-32 that PNG uses; a reader may reject a chunk whose checksum does not match.
uint32_t Crc32(const std::string& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= static_cast<unsigned char>(c);
        // The subtraction turns the lowest bit into a mask of all ones or all zeros, so the
        // polynomial is applied only when the bit shifted out was 1.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::string BigEndian(uint32_t v) {
    // PNG stores numbers with the highest byte first; 32 becomes the bytes 0, 0, 0, 32.
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// `png` with a cHRM chunk (the sRGB primaries) after its header.
std::string WithChrm(const std::string& png) {
    std::string body = "cHRM";
    // Coordinates times 100000, as PNG stores them: white point x and y, then red, green and blue.
    // 31270 stands for 0.3127.
    for (const uint32_t v : {31270u, 32900u, 64000u, 33000u, 30000u, 60000u, 15000u, 6000u}) body += BigEndian(v);
    // Eight values of 4 bytes make the length 32. The type is not counted in the length but is
    // covered by the checksum, which is why body begins with it.
    const std::string chunk = BigEndian(32) + body + BigEndian(Crc32(body));
    // The signature (8 bytes) and the header chunk (25) end at 33. The new chunk goes there
    // because cHRM has to come before the image data.
    return png.substr(0, 33) + chunk + png.substr(33);
}

void WriteTagged(const fs::path& path, int channels, const std::vector<std::pair<std::string, std::string>>& text,
                 const std::vector<unsigned char>& icc = {}, const std::vector<float>& chromaticities = {}) {
    // Two pixels in one row, half floats for an EXR and 8 bits for other extensions.
    OIIO::ImageSpec desc(2, 1, channels, path.extension() == ".exr" ? OIIO::TypeDesc::HALF : OIIO::TypeDesc::UINT8);
    if (channels == 4) desc.alpha_channel = 3;
    desc.attribute("oiio:UnassociatedAlpha", 1);
    for (const auto& [name, value] : text) desc.attribute(name, value);
    if (!icc.empty()) desc.attribute("ICCProfile", OIIO::TypeDesc(OIIO::TypeDesc::UINT8, static_cast<int>(icc.size())), icc.data());
    if (!chromaticities.empty()) {
        desc.attribute("chromaticities", OIIO::TypeDesc(OIIO::TypeDesc::FLOAT, 8), chromaticities.data());
    }
    const std::vector<float> pixels = {1, 0.5f, 0.25f, 1, 0, 1, 0, 0.5f};
    auto output = OIIO::ImageOutput::create(path.string());
    ASSERT_TRUE(output && output->open(path.string(), desc)) << OIIO::geterror();
    std::vector<float> some(pixels.begin(), pixels.begin() + 2 * channels);
    // The first six values of pixels would carry the first pixel's alpha into the second pixel, so
    // three channels get their own list: the same two colours without alpha.
    if (channels == 3) some = {1, 0.5f, 0.25f, 0, 1, 0};
    ASSERT_TRUE(output->write_image(OIIO::TypeDesc::FLOAT, some.data())) << output->geterror();
    ASSERT_TRUE(output->close());
}

TEST(OddFiles, ColourTagsGoToAnOutputOfTheSameFormatOrAreNamed) {
    TempDir dir;
    WriteTagged(dir / "plain.png", 3, {});
    WriteTagged(dir / "srgb.png", 3, {{"oiio:ColorSpace", "sRGB"}});
    WriteTagged(dir / "gamma.png", 3, {{"oiio:ColorSpace", "GammaCorrected1.8"}});
    // The chunk is spliced into the bytes of plain.png, which leaves the pixel data identical to
    // the untagged file.
    WriteBytes(dir / "chrm.png", WithChrm(ReadBytes(dir / "plain.png")));
    // Not a real profile, just bytes to be carried through and compared at the end.
    const std::vector<unsigned char> icc(132, 9);
    WriteTagged(dir / "icc.tif", 4, {}, icc);
    WriteTagged(dir / "chroma.exr", 4, {}, {}, {0.64f, 0.33f, 0.3f, 0.6f, 0.15f, 0.06f, 0.3127f, 0.329f});
    // Checks the fixtures themselves: if a tag had not reached its input file, a missing note
    // would mean nothing.
    ASSERT_TRUE(Holds(PngChunks(ReadBytes(dir / "srgb.png")), "sRGB"));
    ASSERT_TRUE(Holds(PngChunks(ReadBytes(dir / "chrm.png")), "cHRM"));

    // The output's format decides: the ICC profile survives from TIFF to TIFF but is named in a
    // note on the way to PNG. The cHRM chunk is named even from PNG to PNG.
    const struct Case {
        const char* input;
        const char* output;
        const char* note;  // the colour tags the note names, empty for no note
    } cases[] = {
        {"plain.png", "plain-out.png", ""},       {"srgb.png", "srgb-out.png", ""},
        {"gamma.png", "gamma-out.png", ""},       {"srgb.png", "srgb-out.tif", "(sRGB)"},
        {"chrm.png", "chrm-out.png", "(cHRM)"},   {"icc.tif", "icc-out.tif", ""},
        {"icc.tif", "icc-out.png", "(ICC profile)"}, {"chroma.exr", "chroma-out.exr", ""},
        {"chroma.exr", "chroma-out.png", "(chromaticities)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " -> " + c.output);
        const RunResult run = PassThrough(dir, c.input, c.output);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        if (*c.note == '\0') {
            EXPECT_EQ(run.err, "");
        } else {
            // The whole error output is compared, so a second message would fail. The note appears
            // although PassThrough gives -q.
            EXPECT_EQ(run.err, std::string("fendrolith: note: the colour tags of ") + c.input + " " + c.note +
                                   " are not written to " + c.output + "; its pixel values are written as they are\n");
        }
    }
    // The same pixels whatever the tags.
    const Image plain = ReadImage(dir / "plain-out.png");
    // These inputs hold the same three-channel pixels as plain.png; the ICC and EXR files have an
    // alpha channel and are left out.
    for (const char* name : {"srgb-out.png", "gamma-out.png", "chrm-out.png", "srgb-out.tif"}) {
        EXPECT_EQ(ReadImage(dir / name).samples, plain.samples) << name;
    }
    // An untagged input must not gain a tag on the way, so neither sRGB nor gAMA may appear.
    EXPECT_FALSE(Holds(PngChunks(ReadBytes(dir / "plain-out.png")), "sRGB"));
    EXPECT_FALSE(Holds(PngChunks(ReadBytes(dir / "plain-out.png")), "gAMA"));
    EXPECT_TRUE(Holds(PngChunks(ReadBytes(dir / "srgb-out.png")), "sRGB"));
    const std::vector<std::string> gamma = PngChunks(ReadBytes(dir / "gamma-out.png"));
    // A gamma of 1.8 contradicts sRGB, so the output must carry the one chunk without the other.
    EXPECT_TRUE(Holds(gamma, "gAMA") && !Holds(gamma, "sRGB"));
    EXPECT_NEAR(SpecOfFile(dir / "gamma-out.png").get_float_attribute("oiio:Gamma"), 1.8f, 1e-3f);
    // The spec is kept in a variable because find_attribute returns a pointer into it; called on a
    // temporary, that pointer would dangle.
    const OIIO::ImageSpec iccSpec = SpecOfFile(dir / "icc-out.tif");
    const OIIO::ParamValue* profile = iccSpec.find_attribute("ICCProfile");
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(std::vector<unsigned char>(static_cast<const unsigned char*>(profile->data()),
                                         static_cast<const unsigned char*>(profile->data()) + profile->datasize()),
              icc);
    const OIIO::ImageSpec chromaSpec = SpecOfFile(dir / "chroma-out.exr");
    const OIIO::ParamValue* chroma = chromaSpec.find_attribute("chromaticities");
    ASSERT_NE(chroma, nullptr);
    // The eight floats are x and y for red, green, blue and white, so index 6 is the white point's
    // x.
    EXPECT_FLOAT_EQ(static_cast<const float*>(chroma->data())[6], 0.3127f);
}

TEST(OddFiles, AContactSheetReadsAMatteAsARenderDoes) {
    TempDir dir;
    // A fully transparent matte: the tile shows the checkerboard, not black.
    WriteExr(dir / "matte.exr", {{"A"}, 0, {0, 0, 4, 2}, {}, std::vector<float>(8, 0.0f)});
    const RunResult run = RunTool({"contact-sheet", "matte.exr", "-o", "sheet.png"}, At(dir.path()));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Image sheet = ReadImage(dir / "sheet.png");
    ASSERT_EQ(sheet.channels, 3);
    const uint32_t grey = sheet.At(8 + 120, 8 + 60, 0);
    // Either shade of the checkerboard is accepted, so the test does not depend on which square
    // the point falls in. Black would read 0.
    EXPECT_TRUE(grey == 77u || grey == 115u) << grey;
}

TEST(OddFiles, AnExrOutputKeepsTheDisplayWindowOfAnExrInput) {
    TempDir dir;
    // A data window of one pixel at (4, 7) inside a display window of 2 x 2 at (3, 7), so the two
    // windows differ in corner and size.
    WriteExr(dir / "in.exr", {{"R", "G", "B", "A"}, 3, {4, 7, 1, 1}, {3, 7, 2, 2}, {0, 1, 0, 1}});
    const RunResult run = PassThrough(dir, "in.exr", "out.exr");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const OIIO::ImageSpec desc = SpecOfFile(dir / "out.exr");
    // The output's data window grows to the whole display window, since the layer fills it, and
    // its corner stays at (3, 7) instead of moving to the origin.
    EXPECT_EQ(std::vector<int>({desc.x, desc.y, desc.width, desc.height}), std::vector<int>({3, 7, 2, 2}));
    EXPECT_EQ(std::vector<int>({desc.full_x, desc.full_y, desc.full_width, desc.full_height}),
              std::vector<int>({3, 7, 2, 2}));
    // Read back through the tool's own reading: the same layer again.
    ASSERT_EQ(PassThrough(dir, "out.exr", "again.png").exitCode, 0);
    // The pixel sits at 4 - 3 = 1 across and 7 - 7 = 0 down, so it is second in the first row,
    // with transparent pixels around it.
    ExpectPixels(dir / "again.png", 2, 2, {0, 0, 0, 0, 0, 255, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0});
}

}  // namespace
}  // namespace fendrolith::clitest
