// The OpenFX bundle in our own OFX host, loaded as hosts load it, against `fendrolith render`:
// every render here equals the tool's byte for byte. Keys are chosen so that both sides
// interpolate exactly (spans of 8 frames, times in halves), so any difference is the plug-in's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "api/effect_params.h"
#include "host/owned_world.h"
#include "host/sample_mapping.h"
#include "shell/identity.h"
#include "tests/plugins/ofx/ofx_test_host.h"
#include "tools/fendrolith/pixels/downsample.h"
#include "tools/fendrolith/pixels/sample_layer.h"

namespace {

using namespace fendrolith;
using namespace fendrolith::ofxtest;
namespace fs = std::filesystem;

// Both sides are even, so the render-scale test can halve the image without a leftover row or
// column.
constexpr int kWidth = 96;
constexpr int kHeight = 64;

// A directory of its own for each object, deleted with everything in it when the object goes.
// Paths made with operator/ are therefore good only as long as the Scratch lives.
class Scratch {
public:
    Scratch() {
        std::string pattern = (fs::temp_directory_path() / "fendrolith-ofx-XXXXXX").string();
        // mkdtemp writes the final name over the X characters in place, so it needs the string's
        // own writable buffer. Failure throws, so that no test goes on with an empty root.
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
    }
    ~Scratch() {
        std::error_code ec;
        // The overload with an error code is used because an exception leaving a destructor would
        // end the program.
        fs::remove_all(root_, ec);
    }
    fs::path operator/(const std::string& name) const { return root_ / name; }

private:
    fs::path root_;
};

// ---- images as files, for the tool ----

void WritePng(const fs::path& path, const std::vector<unsigned char>& bytes, int width, int height, bool deep) {
    // OpenImageIO picks the writer by the file's extension. The ASSERTs leave only this helper,
    // not the test that called it; the test then fails when the tool finds no usable input.
    auto out = OIIO::ImageOutput::create(path.string());
    ASSERT_TRUE(out);
    OIIO::ImageSpec desc(width, height, 4, deep ? OIIO::TypeDesc::UINT16 : OIIO::TypeDesc::UINT8);
    desc.attribute("oiio:UnassociatedAlpha", 1);  // straight samples, written as they are
    ASSERT_TRUE(out->open(path.string(), desc));
    ASSERT_TRUE(out->write_image(desc.format, bytes.data()));
    out->close();
}

// Returns nothing when the file cannot be opened, so a missing render shows up as a difference in
// size, not as a crash.
std::vector<unsigned char> ReadPixels(const fs::path& path, bool deep) {
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);  // straight samples, read as they are
    auto in = OIIO::ImageInput::open(path.string(), &config);
    if (!in) return {};
    const OIIO::ImageSpec& desc = in->spec();
    std::vector<unsigned char> bytes(static_cast<std::size_t>(desc.width * desc.height * 4 * (deep ? 2 : 1)));
    // Reads channels 0 up to 4 of the first subimage, converted to the depth asked for whatever
    // the file holds. The buffer above is sized for exactly that: 96 * 64 * 4 samples, of two
    // bytes each when deep.
    in->read_image(0, 0, 0, 4, deep ? OIIO::TypeDesc::UINT16 : OIIO::TypeDesc::UINT8, bytes.data());
    return bytes;
}

/// The tool's render of `input` at `frame` with `options`, as top-down RGBA bytes.
std::vector<unsigned char> ToolRender(const Scratch& scratch, const fs::path& input, int frame, bool deep,
                                      const std::string& options) {
    // The frame number is in the name, so a test that renders several frames gets a file for each.
    // Rendering the same frame twice in one scratch directory overwrites the first file.
    const fs::path out = scratch / ("tool-" + std::to_string(frame) + ".png");
    const std::string command = std::string(FENDROLITH_TOOL) + " render -q " + input.string() + " -o " +
                                out.string() + " --frame " + std::to_string(frame) +
                                (deep ? " --depth 16 " : " ") + options;
    // An EXPECT, since ASSERT cannot be used in a function that returns a value. After a failure
    // the read below still runs, and without an output file it yields an empty image.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return ReadPixels(out, deep);
}

/// The sample layer at our size; 16-bit with every sample's low byte varied too.
std::vector<unsigned char> InputBytes(bool deep) {
    const std::vector<uint8_t> rgba = cli::MakeSampleLayerRgba(kWidth, kHeight);
    if (!deep) return {rgba.begin(), rgba.end()};
    std::vector<unsigned char> bytes(rgba.size() * 2);
    for (std::size_t i = 0; i < rgba.size(); ++i) {
        // Multiplying by 257 repeats the byte, 0x80 to 0x8080, and the XOR then changes the low
        // byte alone: for i = 1 it is 37, or 0x25, which gives 0x80A5. The high byte remains the
        // 8-bit sample, while code that drops the low byte gives itself away.
        const uint16_t v = static_cast<uint16_t>(rgba[i] * 257u ^ (i * 37u & 0xFFu));
        std::memcpy(&bytes[i * 2], &v, 2);
    }
    return bytes;
}

// ---- one instance in our host ----

struct Settings {
    // Keys are pairs of time in frames and value. The defaults are a single key of zero, so a test
    // names just what it needs.
    std::vector<std::pair<double, double>> scatter{{0.0, 0.0}};
    std::vector<std::pair<double, double>> rightTwist{{0.0, 0.0}};
    std::vector<std::pair<double, double>> leftTwist{{0.0, 0.0}};
    double shutterAngle = 0.0;
    int mode = 0;  // the choice, counting from 0
};

// Writes all five parameters, so nothing set by an earlier call survives. The names come from the
// parameter table and so follow it when it changes.
void Apply(Effect* instance, const Settings& s) {
    SetKeys(instance, kScatterRow.ofxName, s.scatter);
    SetKeys(instance, kRightTwistRow.ofxName, s.rightTwist);
    SetKeys(instance, kLeftTwistRow.ofxName, s.leftTwist);
    // The shutter angle gets a single key and is therefore constant over time, which matches the
    // plain number ToolOptions passes.
    SetKeys(instance, kShutterAngleRow.ofxName, {{0.0, s.shutterAngle}});
    SetChoice(instance, kTransferModeRow.ofxName, s.mode);
}

/// The same keys for the tool, moved by `shift` frames: the tool renders whole frames.
std::string ToolKeys(const std::vector<std::pair<double, double>>& keys, double shift) {
    std::string text;
    for (const auto& [time, value] : keys) {
        char key[64];
        // 17 significant digits carry a double through text unchanged, so both sides work with
        // identical keys. With a shift of 0.5 the keys {1, 0} and {9, 64} become "0.5=0,8.5=64".
        // Two such numbers with their signs and exponents fit the 64 characters.
        std::snprintf(key, sizeof key, "%s%.17g=%.17g", text.empty() ? "" : ",", time - shift, value);
        text += key;
    }
    return text;
}

// The mode is passed by keyword, looked up with the same index from 0 that Apply gives the host.
// std::to_string writes six decimals, enough for the angles used here: 90.5 becomes 90.500000.
std::string ToolOptions(const Settings& s, double shift) {
    return "--scatter " + ToolKeys(s.scatter, shift) + " --right-twist " + ToolKeys(s.rightTwist, shift) +
           " --left-twist " + ToolKeys(s.leftTwist, shift) + " --shutter-angle " + std::to_string(s.shutterAngle) +
           " --mode " + kTransferModeNames[static_cast<std::size_t>(s.mode)].keyword;
}

/// Where two renders first differ, for a failure's message.
std::string FirstDifference(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
    // Must come first: the loop below indexes both images by the length of a.
    if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    std::size_t count = 0, first = a.size();
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The count goes up at each difference, but its old value is 0 only at the first, so the
        // scan yields the total and the first place in one pass.
        if (a[i] != b[i] && count++ == 0) first = i;
    }
    if (count == 0) return "none";
    return std::to_string(count) + " bytes differ, the first at " + std::to_string(first) + ": " +
           std::to_string(a[first]) + " against " + std::to_string(b[first]);
}

const char* DepthName(bool deep) { return deep ? kOfxBitDepthShort : kOfxBitDepthByte; }

// Every test loads the bundle into a new host, so the messages a test reads are its own. Members
// are destroyed in reverse order: the host goes before the scratch directory.
class Bundle : public ::testing::Test {
protected:
    void SetUp() override { host_ = std::make_unique<TestHost>(FENDROLITH_OFX_BUNDLE); }

    Effect* Instance(bool deep, double par = 1.0, const std::string& premultiplication = kOfxImageUnPreMultiplied,
                     int width = kWidth, int height = kHeight, double fps = 24.0) {
        // Starts as a failure, so that OK can only come from the call. A failed creation is
        // reported here, and the tests then stop on the null instance themselves.
        OfxStatus status = kOfxStatFailed;
        Effect* instance = host_->CreateInstance(kOfxImageEffectContextFilter, {0, 0, double(width), double(height)},
                                                 DepthName(deep), par, fps, premultiplication, &status);
        EXPECT_EQ(status, kOfxStatOK);
        return instance;
    }

    /// Renders `source` at `time` into an image of its own bounds.
    std::vector<unsigned char> Render(Effect* instance, const HostImage& source, double time, double scale = 1.0) {
        // The output takes the source's depth and bounds, because an output of another depth makes
        // the render fail, as AFailedRenderSaysSoOnce checks.
        HostImage output(source.depth, source.bounds, false, 12);
        RenderCall call;
        call.time = time;
        call.scaleX = call.scaleY = scale;
        // The call holds only pointers, so both images have to outlive the render.
        call.source = &source;
        call.output = &output;
        // A failed render is reported but its bytes are still returned, so the caller's comparison
        // usually fails as well.
        EXPECT_EQ(host_->Render(instance, call), kOfxStatOK);
        return output.TopDownBytes();
    }

    // Takes the rows from the top down, as the files have them, while y in a host image counts
    // from the bottom. All images pass through this conversion, so the comparisons with the tool
    // are made in one row order.
    HostImage Source(bool deep, const std::vector<unsigned char>& bytes, int width = kWidth, int height = kHeight) {
        HostImage image(DepthName(deep), {0, 0, width, height});
        image.SetTopDownBytes(bytes);
        return image;
    }

    Scratch scratch_;
    std::unique_ptr<TestHost> host_;
};

// ---- what a host sees ----

TEST_F(Bundle, DescribesOnePluginFromTheTable) {
    EXPECT_EQ(host_->pluginCount(), 1);
    EXPECT_STREQ(host_->plugin().pluginApi, kOfxImageEffectPluginApi);
    // Only the start of the identifier is fixed here, and likewise only the start of the
    // description below: it must open with the summary and may go on after it.
    EXPECT_EQ(std::string(host_->plugin().pluginIdentifier).find("org.fendrolith."), 0u);
    EXPECT_EQ(host_->plugin().pluginVersionMajor, 1u);
    EXPECT_EQ(host_->plugin().pluginVersionMinor, 10u);
    const PropertySet& d = host_->descriptor().props;
    EXPECT_EQ(d.String(kOfxPropLabel), "QV Fendrolith");
    EXPECT_EQ(d.String(kOfxPropPluginDescription).find(kEffectSummary), 0u);
    // The group is the category the module registers under.
    EXPECT_EQ(d.String(kOfxImageEffectPluginPropGrouping), identity::kCategory);
    EXPECT_EQ(d.values.at(kOfxImageEffectPropSupportedContexts).strings,
              (std::vector<std::string>{kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral}));
    EXPECT_EQ(d.values.at(kOfxImageEffectPropSupportedPixelDepths).strings,
              (std::vector<std::string>{kOfxBitDepthByte, kOfxBitDepthShort, kOfxBitDepthFloat}));
    // Fully safe lets a host render one instance on several threads at once, which
    // ThreeThreadsRenderFramesAtOnce then does. The zeros below tell the host not to split a frame
    // among threads, to hand over whole images instead of tiles, and that no source frame but the
    // current one is needed. Parameters are still read at other times.
    EXPECT_EQ(d.String(kOfxImageEffectPluginRenderThreadSafety), kOfxImageEffectRenderFullySafe);
    EXPECT_EQ(d.Int(kOfxImageEffectPluginPropHostFrameThreading), 0);
    EXPECT_EQ(d.Int(kOfxImageEffectPropSupportsTiles), 0);
    EXPECT_EQ(d.Int(kOfxImageEffectPropTemporalClipAccess), 0);

    Effect* instance = Instance(false);
    ASSERT_NE(instance, nullptr);
    // With the sizes equal and every row of the table found below, the plug-in can have no
    // parameter that the table lacks.
    ASSERT_EQ(instance->paramOrder.size(), kParamRows.size());
    for (const ParamRow& row : kParamRows) {
        SCOPED_TRACE(row.name);
        // at() throws for a name the plug-in did not define, which fails the test before anything
        // is dereferenced.
        const Param& p = *instance->params.at(row.ofxName);
        EXPECT_EQ(p.props.String(kOfxPropLabel), row.name);
        EXPECT_EQ(p.props.String(kOfxParamPropHint), row.help);
        if (row.kind == ParamKind::Choice) {
            EXPECT_EQ(p.type, kOfxParamTypeChoice);
            ASSERT_EQ(p.props.Count(kOfxParamPropChoiceOption), kTransferModeNames.size());
            for (std::size_t i = 0; i < kTransferModeNames.size(); ++i) {
                EXPECT_EQ(p.props.String(kOfxParamPropChoiceOption, i), kTransferModeNames[i].title);
            }
            // The table counts the choices from 1 and OpenFX counts them from 0, so a table
            // default of 1 has to appear here as 0.
            EXPECT_EQ(p.props.Int(kOfxParamPropDefault), int(row.defaultValue) - 1);
            // The checks that follow are about number parameters; a choice has no double type,
            // range or slider.
            continue;
        }
        EXPECT_EQ(p.type, kOfxParamTypeDouble);
        EXPECT_EQ(p.props.String(kOfxParamPropDoubleType),
                  row.kind == ParamKind::Angle ? kOfxParamDoubleTypeAngle : kOfxParamDoubleTypePlain);
        // The hard limits and the slider's range are separate in OpenFX: values may be typed past
        // the slider, up to these limits.
        EXPECT_EQ(p.props.Double(kOfxParamPropMin), EditorMinimum(row));
        EXPECT_EQ(p.props.Double(kOfxParamPropMax), EditorMaximum(row));
        EXPECT_EQ(p.props.Double(kOfxParamPropDisplayMin), row.sliderMinimum);
        EXPECT_EQ(p.props.Double(kOfxParamPropDisplayMax), row.sliderMaximum);
        EXPECT_EQ(p.props.Double(kOfxParamPropDefault), row.defaultValue);
        EXPECT_EQ(p.props.Int(kOfxParamPropAnimates), 1);
    }
}

TEST_F(Bundle, AsksTheWholeSourceAndDeclaresStraightOutput) {
    // 16-bit and an aspect of 2 are chosen because they differ from the fixture's usual 8-bit and
    // 1.0, so the preferences below must really follow the clip.
    Effect* instance = Instance(true, 2.0);
    ASSERT_NE(instance, nullptr);
    PropertySet roi;
    // The host asks for a patch of 10 by 10 and must be told to supply the whole source: a patch
    // of the output may draw on pixels from anywhere in it.
    ASSERT_EQ(host_->RegionsOfInterest(instance, 3, {10, 10, 20, 20}, &roi), kOfxStatOK);
    EXPECT_EQ(roi.values.at("OfxImageClipPropRoI_Source").doubles, (std::vector<double>{0, 0, kWidth, kHeight}));
    PropertySet rod;
    ASSERT_EQ(host_->RegionOfDefinition(instance, 3, &rod), kOfxStatOK);
    EXPECT_EQ(rod.values.at(kOfxImageEffectPropRegionOfDefinition).doubles,
              (std::vector<double>{0, 0, kWidth, kHeight}));
    PropertySet prefs;
    ASSERT_EQ(host_->ClipPreferences(instance, &prefs), kOfxStatOK);
    EXPECT_EQ(prefs.String(kOfxImageEffectPropPreMultiplication), kOfxImageUnPreMultiplied);
    EXPECT_EQ(prefs.String("OfxImageClipPropDepth_Output"), kOfxBitDepthShort);
    EXPECT_EQ(prefs.Double("OfxImageClipPropPAR_Output"), 2.0);
}

// ---- renders against the tool ----

struct RenderCase {
    // Becomes the test's name in the suite, so it must be unique and made of characters that
    // GoogleTest allows in names.
    const char* name;
    bool deep;
    double time;  // the host's; the tool renders its whole part, the keys moved by the rest
    Settings settings;
    // Rate and text have to describe the same rate. If they drift apart, host and tool work with
    // different time steps and the images may differ for that reason alone.
    double fps = 24.0;             // the project's, as the host gives it
    const char* toolFps = "24";    // the same as the tool takes it
};

// In order: scatter, right twist, left twist, shutter angle, mode. Every span is 8 frames long
// with a slope of 8, 10 or -10 per frame, so values at whole and half frames are exact in binary.
// At frame 5 they are 32, 20 and -20.
const Settings kKeyed{{{1.0, 0.0}, {9.0, 64.0}}, {{0.0, -30.0}, {8.0, 50.0}}, {{2.0, 10.0}, {10.0, -70.0}}, 0.0, 0};

// Takes the settings by value, so kKeyed itself stays as it is; WithMode does the same.
Settings WithShutter(Settings s, double angle) {
    s.shutterAngle = angle;
    return s;
}
Settings WithMode(Settings s, int mode) {
    s.mode = mode;
    return s;
}

class BundleRenders : public Bundle, public ::testing::WithParamInterface<RenderCase> {};

TEST_P(BundleRenders, EqualTheTool) {
    const RenderCase& c = GetParam();
    const std::vector<unsigned char> input = InputBytes(c.deep);
    const fs::path file = scratch_ / "in.png";
    WritePng(file, input, kWidth, kHeight, c.deep);
    // At time 4.5 the tool renders frame 4 with the keys moved 0.5 earlier. Scatter's first key is
    // then at 0.5, and 3.5 frames later its value is 28, the same as the host has at 4.5 with the
    // key at 1.
    const int frame = static_cast<int>(std::floor(c.time));
    const std::vector<unsigned char> tool =
        ToolRender(scratch_, file, frame, c.deep,
                   ToolOptions(c.settings, c.time - frame) + " --fps " + c.toolFps);

    Effect* instance = Instance(c.deep, 1.0, kOfxImageUnPreMultiplied, kWidth, kHeight, c.fps);
    ASSERT_NE(instance, nullptr);
    Apply(instance, c.settings);
    const std::vector<unsigned char> ofx = Render(instance, Source(c.deep, input), c.time);
    // Compared inside EXPECT_TRUE because EXPECT_EQ would try to print two vectors of at least
    // 24576 bytes; FirstDifference says what matters instead.
    EXPECT_TRUE(ofx == tool) << FirstDifference(ofx, tool);
    // A render with values in range must also be silent: a warning here would reach a user for no
    // reason.
    EXPECT_EQ(host_->Messages(), std::vector<std::string>{});
}

// The cases go from constant keys to moving ones, at whole and half frames, with the shutter
// closed and half open, at both depths. Modes 1 to 3 then have a case each, all others using mode
// 0, and the last two leave the default rate of 24.
INSTANTIATE_TEST_SUITE_P(
    Cases, BundleRenders,
    ::testing::Values(RenderCase{"Still8", false, 0.0, {{{0, 40.0}}, {{0, 25.0}}, {{0, -15.0}}, 0.0, 0}},
                      RenderCase{"Still16", true, 0.0, {{{0, 40.0}}, {{0, 25.0}}, {{0, -15.0}}, 0.0, 0}},
                      RenderCase{"KeyedShutter0", false, 3.0, kKeyed},
                      RenderCase{"KeyedShutter0Fractional", false, 2.5, kKeyed},
                      RenderCase{"KeyedShutter180", false, 3.0, WithShutter(kKeyed, 180.0)},
                      RenderCase{"KeyedShutter180Fractional", false, 4.5, WithShutter(kKeyed, 180.0)},
                      RenderCase{"Keyed16Shutter180Fractional", true, 5.5, WithShutter(kKeyed, 180.0)},
                      RenderCase{"ModeScreen", false, 4.0, WithMode(kKeyed, 1)},
                      RenderCase{"ModeAdd", false, 4.0, WithMode(kKeyed, 2)},
                      RenderCase{"ModeAlphaAdd", true, 4.0, WithMode(kKeyed, 3)},
                      // A shutter whose offsets round differently at each rate's time step.
                      RenderCase{"NtscRate", false, 5.0, WithShutter(kKeyed, 90.5), 30000.0 / 1001.0, "30000/1001"},
                      RenderCase{"DecimalRate", true, 6.0, WithShutter(kKeyed, 90.5), 29.97, "29.97"}),
    [](const ::testing::TestParamInfo<RenderCase>& info) { return std::string(info.param.name); });

TEST_F(Bundle, AsksTheHostsValueAtTheShutterTimes) {
    Effect* instance = Instance(false);
    ASSERT_NE(instance, nullptr);
    Apply(instance, WithShutter(kKeyed, 180.0));
    // The result is dropped: times asked while the instance was made and set up are not to be
    // mistaken for those of the render.
    TakeAskedTimes(instance, kScatterRow.ofxName);
    Render(instance, Source(false, InputBytes(false)), 2.25);
    const std::vector<double> asked = TakeAskedTimes(instance, kScatterRow.ofxName);
    // A shutter of 180 degrees stays open for half a frame, so the second sample lies at 2.25 +
    // 180/360 = 2.75. Other times may be asked as well; these two must be among them.
    EXPECT_NE(std::find(asked.begin(), asked.end(), 2.25), asked.end());
    EXPECT_NE(std::find(asked.begin(), asked.end(), 2.75), asked.end());
}

TEST_F(Bundle, RenderScaleIsTheToolsDownsample) {
    const std::vector<unsigned char> input = InputBytes(false);
    const fs::path file = scratch_ / "in.png";
    WritePng(file, input, kWidth, kHeight, false);
    const std::vector<unsigned char> tool = ToolRender(scratch_, file, 3, false, ToolOptions(kKeyed, 0) + " --downsample 2");

    // The host hands a half-size source, scaled as the tool scales its layer.
    host::OwnedWorld layer(kWidth, kHeight, false);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const unsigned char* p = &input[static_cast<std::size_t>((y * kWidth + x) * 4)];
            // Pixel8 has alpha first, while the bytes are RGBA, so p[3] leads here. The loop after
            // the downsample turns the order back.
            layer.Row<Pixel8>(y)[x] = Pixel8{p[3], p[0], p[1], p[2]};
        }
    }
    const host::OwnedWorld half = cli::Downsample(layer, 2);
    std::vector<unsigned char> halfBytes;
    for (int y = 0; y < half.height(); ++y) {
        for (int x = 0; x < half.width(); ++x) {
            const Pixel8& p = half.Row<Pixel8>(y)[x];
            halfBytes.insert(halfBytes.end(), {p.red, p.green, p.blue, p.alpha});
        }
    }
    // The instance and the source take the half image's own size. The 0.5 given to Render below is
    // what tells the effect that this is a full-size image seen at half scale, matching the tool's
    // --downsample 2.
    Effect* instance = Instance(false, 1.0, kOfxImageUnPreMultiplied, half.width(), half.height());
    ASSERT_NE(instance, nullptr);
    Apply(instance, kKeyed);
    EXPECT_TRUE(Render(instance, Source(false, halfBytes, half.width(), half.height()), 3, 0.5) == tool);
}

TEST_F(Bundle, PixelAspectIsTheTools) {
    const std::vector<unsigned char> input = InputBytes(true);
    const fs::path file = scratch_ / "in.png";
    WritePng(file, input, kWidth, kHeight, true);
    const std::vector<unsigned char> tool = ToolRender(scratch_, file, 3, true, ToolOptions(kKeyed, 0) + " --pixel-aspect 2");
    // The aspect comes from the clip here and from an option in the tool. The pixels are the same
    // in both, so a plug-in that ignored the clip's aspect would differ from the tool.
    Effect* instance = Instance(true, 2.0);
    ASSERT_NE(instance, nullptr);
    Apply(instance, kKeyed);
    EXPECT_TRUE(Render(instance, Source(true, input), 3) == tool);
}

// Straight colours that premultiply and unpremultiply exactly (alpha 0, 51, 102, 255 with
// colours in steps of 5) render as the tool renders the straight image.
TEST_F(Bundle, PremultipliedInputIsUnpremultipliedFirst) {
    std::vector<unsigned char> straight(static_cast<std::size_t>(kWidth * kHeight * 4));
    std::vector<unsigned char> premultiplied(straight.size());
    const unsigned alphas[] = {0, 51, 102, 255};
    for (int i = 0; i < kWidth * kHeight; ++i) {
        // Alpha changes every seven pixels and moves on by one step per row, so all four values
        // occur across the image: pixel 10 has index 1, alpha 51, and pixel 96, the first of row
        // 1, has 13 + 1 = 14, index 2, alpha 102.
        const unsigned a = alphas[(i / 7 + i / kWidth) % 4];
        unsigned char* s = &straight[static_cast<std::size_t>(i * 4)];
        unsigned char* p = &premultiplied[static_cast<std::size_t>(i * 4)];
        for (int c = 0; c < 3; ++c) {
            // 5 * (0 to 51) stays within 0 to 255. Under alpha 0 the colour is 0 too, because
            // premultiplying would lose any other and it could not be recovered.
            s[c] = a == 0 ? 0 : static_cast<unsigned char>(5 * ((i * (c + 3) + c * 17) % 52));
            // The division leaves no remainder: 51/255 is 1/5 and 102/255 is 2/5, and s[c] is a
            // multiple of 5. For example 35 at alpha 102 becomes 14, and 14 * 255 / 102 is 35
            // again.
            p[c] = static_cast<unsigned char>(s[c] * a / 255);
        }
        s[3] = p[3] = static_cast<unsigned char>(a);
    }
    const fs::path file = scratch_ / "in.png";
    WritePng(file, straight, kWidth, kHeight, false);
    const std::vector<unsigned char> tool = ToolRender(scratch_, file, 3, false, ToolOptions(kKeyed, 0));
    Effect* instance = Instance(false, 1.0, kOfxImagePreMultiplied);
    ASSERT_NE(instance, nullptr);
    Apply(instance, kKeyed);
    HostImage source = Source(false, premultiplied);
    // The state is given twice, for the clip when the instance is made and here for the image
    // itself, so that the two agree.
    source.premultiplication = kOfxImagePreMultiplied;
    EXPECT_TRUE(Render(instance, source, 3) == tool);
}

TEST_F(Bundle, ThreeThreadsRenderFramesAtOnce) {
    const std::vector<unsigned char> input = InputBytes(false);
    const fs::path file = scratch_ / "in.png";
    WritePng(file, input, kWidth, kHeight, false);
    const Settings settings = WithShutter(kKeyed, 180.0);
    std::vector<std::vector<unsigned char>> tool;
    // The expected frames are made one after another before any thread starts, so the threads
    // below exercise the plug-in alone.
    for (int frame = 0; frame < 6; ++frame) tool.push_back(ToolRender(scratch_, file, frame, false, ToolOptions(settings, 0)));

    Effect* instance = Instance(false);
    ASSERT_NE(instance, nullptr);
    Apply(instance, settings);
    const HostImage source = Source(false, input);
    // Outputs and statuses get their full size before the threads start. Each thread then writes
    // only the elements of its own frames, t and t + 3, and neither vector moves in memory
    // meanwhile.
    std::vector<HostImage> outputs(6, HostImage(kOfxBitDepthByte, {0, 0, kWidth, kHeight}));
    std::vector<OfxStatus> status(6, kOfxStatFailed);
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            for (int frame = t; frame < 6; frame += 3) {
                // Each render has a call of its own, while the instance and the constant source
                // are shared by all threads.
                RenderCall call;
                call.time = frame;
                call.source = &source;
                call.output = &outputs[static_cast<std::size_t>(frame)];
                status[static_cast<std::size_t>(frame)] = host_->Render(instance, call);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    // Checked only after every thread is joined, when nothing writes to the outputs any more.
    for (std::size_t frame = 0; frame < 6; ++frame) {
        EXPECT_EQ(status[frame], kOfxStatOK);
        EXPECT_TRUE(outputs[frame].TopDownBytes() == tool[frame]) << "frame " << frame;
    }
}

// A render window inside a larger output image: the window's pixels are the tool's, what lies
// outside the source is transparent black, and nothing outside the window is touched.
TEST_F(Bundle, WritesTheRenderWindowThroughBoundsAndRowBytes) {
    const std::vector<unsigned char> input = InputBytes(false);
    const fs::path file = scratch_ / "in.png";
    WritePng(file, input, kWidth, kHeight, false);
    const std::vector<unsigned char> tool = ToolRender(scratch_, file, 3, false, ToolOptions(kKeyed, 0));
    Effect* instance = Instance(false);
    ASSERT_NE(instance, nullptr);
    Apply(instance, kKeyed);
    const HostImage source = Source(false, input);
    // 8 pixels wider than the source on each side and 4 taller at top and bottom, so the bounds
    // start at negative coordinates and the image is 112 by 72.
    HostImage output(kOfxBitDepthByte, {-8, -4, kWidth + 8, kHeight + 4}, false, 20);
    RenderCall call;
    call.time = 3;
    call.source = &source;
    call.output = &output;
    // Reaches past the source at the left, x from -2, and at the top, y up to 65, but ends inside
    // it at the right and the bottom. Every combination of in and out of window and source
    // therefore occurs.
    call.window = {-2, 5, 40, kHeight + 2};
    ASSERT_EQ(host_->Render(instance, call), kOfxStatOK);
    for (int y = output.bounds.y1; y < output.bounds.y2; ++y) {
        for (int x = output.bounds.x1; x < output.bounds.x2; ++x) {
            // Row takes y in image coordinates, but bytes within a row start at x1: with x1 = -8
            // the pixel x = 0 lies 32 bytes in.
            const unsigned char* got = output.Row(y) + (x - output.bounds.x1) * 4;
            const bool inWindow = x >= call.window.x1 && x < call.window.x2 && y >= call.window.y1 && y < call.window.y2;
            const bool inSource = x >= 0 && x < kWidth && y >= 0 && y < kHeight;
            // The fill a new image is expected to carry. Finding it outside the window after the
            // render shows that those bytes were not written.
            unsigned char want[4] = {0xA5, 0xA5, 0xA5, 0xA5};
            if (inWindow && inSource) {
                // y grows upwards in the host's image and the tool's rows run from the top, so y =
                // 0 is the tool's row 63.
                std::memcpy(want, &tool[static_cast<std::size_t>(((kHeight - 1 - y) * kWidth + x) * 4)], 4);
            } else if (inWindow) {
                std::memset(want, 0, 4);
            }
            ASSERT_EQ(std::memcmp(got, want, 4), 0) << x << "," << y;
        }
    }
}

// Float images take the 16-bit path: 16-bit samples as floats render as the Short image does,
// values past 0-1 are held there, and the output is v / 32768 of the 16-bit world.
TEST_F(Bundle, FloatTakesTheSixteenBitPath) {
    const std::vector<unsigned char> shortBytes = InputBytes(true);
    const std::size_t samples = shortBytes.size() / 2;
    std::vector<unsigned char> floatBytes(samples * 4);
    for (std::size_t i = 0; i < samples; ++i) {
        uint16_t v;
        std::memcpy(&v, &shortBytes[i * 2], 2);
        float f = static_cast<float>(v / 65535.0);
        // The short image keeps 65535 and 0 at these places. The two renders can agree only if 3.5
        // and -0.25 are held at the ends of the range.
        if (v == 65535) f = 3.5f;  // held at 1
        if (v == 0) f = -0.25f;    // held at 0
        std::memcpy(&floatBytes[i * 4], &f, 4);
    }
    Effect* shortInstance = Instance(true);
    ASSERT_NE(shortInstance, nullptr);
    Apply(shortInstance, kKeyed);
    const std::vector<unsigned char> viaShort = Render(shortInstance, Source(true, shortBytes), 3);

    OfxStatus status = kOfxStatFailed;
    // Made directly, not through Instance, which knows only the two integer depths and the filter
    // context. This one is made in the general context.
    Effect* floatInstance = host_->CreateInstance(kOfxImageEffectContextGeneral, {0, 0, kWidth, kHeight},
                                                  kOfxBitDepthFloat, 1.0, 24.0, kOfxImageUnPreMultiplied, &status);
    ASSERT_EQ(status, kOfxStatOK);
    Apply(floatInstance, kKeyed);
    HostImage source(kOfxBitDepthFloat, {0, 0, kWidth, kHeight});
    source.SetTopDownBytes(floatBytes);
    const std::vector<unsigned char> viaFloat = Render(floatInstance, source, 3);
    for (std::size_t i = 0; i < samples; ++i) {
        uint16_t want;
        float got;
        std::memcpy(&want, &viaShort[i * 2], 2);
        std::memcpy(&got, &viaFloat[i * 4], 4);
        const double world = static_cast<double>(got) * 32768.0;
        // Floats hold k / 32768 exactly for every k from 0 to 32768, so scaling back must give a
        // whole number; a remainder would mean the output did not come from the 16-bit world.
        ASSERT_EQ(world, std::floor(world)) << i;
        // World samples reach 32768 and file samples 65535, so the value goes through the host's
        // own conversion before it is compared with the short render.
        ASSERT_EQ(host::World16ToFile16(static_cast<uint16_t>(world)), want) << i;
    }
}

// ---- identity and bad values ----

TEST_F(Bundle, IsIdentityExactlyWhenBothSampleTimesAreZero) {
    Effect* instance = Instance(false);
    ASSERT_NE(instance, nullptr);
    std::string clip;
    // Starts at a time no call here asks for, so the 4 checked below must have been written by the
    // plug-in.
    double time = -1;
    EXPECT_EQ(host_->IsIdentity(instance, 4, &clip, &time), kOfxStatOK);
    EXPECT_EQ(clip, "Source");
    EXPECT_EQ(time, 4);
    // What the host then shows, the source, is what the effect would have drawn.
    const std::vector<unsigned char> input = InputBytes(false);
    EXPECT_TRUE(Render(instance, Source(false, input), 4) == input);
    // Scatter leaves zero one frame later: the closed shutter's streak reaches it.
    SetKeys(instance, kScatterRow.ofxName, {{4.0, 0.0}, {5.0, 8.0}});
    // At 4 the second sample falls on 5, where scatter is 8, so the default reply says there is
    // work to do. At 3 the samples fall on 3 and 4, both zero, and the source can still stand in.
    EXPECT_EQ(host_->IsIdentity(instance, 4, &clip, &time), kOfxStatReplyDefault);
    EXPECT_EQ(host_->IsIdentity(instance, 3, &clip, &time), kOfxStatOK);
    // A half-open shutter closes at 4.5, within the key.
    SetKeys(instance, kShutterAngleRow.ofxName, {{0.0, 180.0}});
    // Scatter is zero at the first sample, 4, and also at 4.25. At 4.5 it has risen to 8 * 0.25 /
    // 0.75, about 2.67, so the answer depends on looking at the shutter's closing time itself.
    SetKeys(instance, kScatterRow.ofxName, {{4.0, 0.0}, {4.25, 0.0}, {5.0, 8.0}});
    EXPECT_EQ(host_->IsIdentity(instance, 4, &clip, &time), kOfxStatReplyDefault);
    SetKeys(instance, kLeftTwistRow.ofxName, {{0.0, 1.0}});
    SetKeys(instance, kScatterRow.ofxName, {{0.0, 0.0}});
    // Scatter is zero throughout now, and a left twist of 1 alone must be enough to rule out
    // identity.
    EXPECT_EQ(host_->IsIdentity(instance, 0, &clip, &time), kOfxStatReplyDefault);
}

TEST_F(Bundle, HoldsValuesPastTheRangeWithOneMessage) {
    const std::vector<unsigned char> input = InputBytes(false);
    const fs::path file = scratch_ / "in.png";
    WritePng(file, input, kWidth, kHeight, false);
    Settings held;
    held.scatter = {{0.0, kScatterRow.maximum}};
    const std::vector<unsigned char> tool = ToolRender(scratch_, file, 0, false, ToolOptions(held, 0));
    Effect* instance = Instance(false);
    ASSERT_NE(instance, nullptr);
    Settings past = held;
    // Three times the maximum has to render as the maximum itself, which is what the tool was
    // given.
    past.scatter = {{0.0, kScatterRow.maximum * 3}};
    Apply(instance, past);
    EXPECT_TRUE(Render(instance, Source(false, input), 0) == tool);
    // The keys are constant, so frame 1 looks like the tool's frame 0. This second render meets
    // the same value out of range and must not add a message.
    EXPECT_TRUE(Render(instance, Source(false, input), 1) == tool);
    const std::vector<std::string> messages = host_->Messages();
    ASSERT_EQ(messages.size(), 1u);
    // Each message the host keeps starts with its type, so finding the type at position 0 tells a
    // warning from an error.
    EXPECT_EQ(messages[0].find(kOfxMessageWarning), 0u);
    EXPECT_NE(messages[0].find(kScatterRow.name), std::string::npos);
}

// Images the effect cannot render (an output of another depth than the source) fail the render
// with one message, and the output is left as it was: no frame passes through as if rendered.
TEST_F(Bundle, AFailedRenderSaysSoOnce) {
    Effect* instance = Instance(false);
    ASSERT_NE(instance, nullptr);
    const HostImage source = Source(false, InputBytes(false));
    // Same bounds as the source, so the depth is the one thing wrong with the output.
    HostImage output(kOfxBitDepthShort, source.bounds);
    // A copy of the whole storage, so a partial write anywhere in the buffer would be noticed.
    const std::vector<unsigned char> before = output.storage;
    RenderCall call;
    call.source = &source;
    call.output = &output;
    EXPECT_EQ(host_->Render(instance, call), kOfxStatFailed);
    EXPECT_TRUE(output.storage == before);
    const std::vector<std::string> messages = host_->Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].find(kOfxMessageError), 0u);
}

// A bundle whose module is missing lists the plug-in, then fails the instance with one message.
TEST(BundleWithoutModule, FailsTheInstanceWithOneMessage) {
    Scratch scratch;
    const fs::path bundle = scratch / "Fendrolith.ofx.bundle";
    fs::create_directories(bundle / "Contents" / "Linux-x86-64");
    // Only the plug-in's binary is copied. BinaryOf gives the place of the binary within a bundle,
    // so the same call serves for the source and the target of the copy.
    fs::copy_file(TestHost::BinaryOf(FENDROLITH_OFX_BUNDLE), TestHost::BinaryOf(bundle.string()));
    TestHost host(bundle.string());
    // The description has to work without the module: a host still lists the plug-in, and the user
    // learns the reason when an instance is made.
    EXPECT_EQ(host.descriptor().props.String(kOfxPropLabel), "QV Fendrolith");
    // Starts as OK, the opposite of the fixture's Instance, so that the failure checked below can
    // only come from the call.
    OfxStatus status = kOfxStatOK;
    EXPECT_EQ(host.CreateInstance(kOfxImageEffectContextFilter, {0, 0, 8, 8}, kOfxBitDepthByte, 1.0, 24.0,
                                  kOfxImageUnPreMultiplied, &status),
              nullptr);
    EXPECT_EQ(status, kOfxStatFailed);
    const std::vector<std::string> messages = host.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].find(kOfxMessageError), 0u);
    EXPECT_NE(messages[0].find("cannot load the effect module"), std::string::npos);
}

}  // namespace
