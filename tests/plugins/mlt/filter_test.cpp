// The native MLT filter in-process, through MLT's own factory as a host makes it: frames on many
// threads at once, properties of the wrong kind, and the descriptions Kdenlive, Shotcut and melt
// read, against the module's own parameter list. The texts the filter takes are checked as a table.
extern "C" {
#include <framework/mlt.h>
}

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/effect_names.h"
#include "host/module_session.h"
#include "host/param_binding.h"
#include "plugins/mlt/property_texts.h"

namespace {

namespace fs = std::filesystem;
using namespace fendrolith;

// ---- the texts the filter takes ----

TEST(MltPropertyTexts, NumbersAndKeyframesReadOthersSayWhy) {
    struct Case {
        const char* text;
        const char* problem;  // a part of the message; empty when the text reads
    };
    const Case cases[] = {
        {"12.5", ""},
        {"-90", ""},
        {"0=10;2=40", ""},
        {"0=10;2=40;", ""},                          // MLT's own texts may end in ';'
        {"00:00:00.000=10;00:00:00.080=40", ""},     // Kdenlive's times
        {"0~=10;5|=20;-1=3", ""},                    // smooth, discrete, from the end
        {"ninety", "'ninety' is not a number"},
        {"", "'' is not a number"},
        {"0=5;2=lots", "bad keyframe '2=lots'"},
        {"=5", "bad keyframe '=5'"},
        {"0=5;;2=6", "bad keyframe ''"},
        {"0=5;2", "bad keyframe '2'"},
    };
    for (const Case& c : cases) {
        const std::string problem = mlt::CheckNumericText(c.text);
        if (*c.problem == '\0') {
            EXPECT_EQ(problem, "") << c.text;
        } else {
            EXPECT_NE(problem.find(c.problem), std::string::npos) << c.text << ": " << problem;
        }
    }
}

TEST(MltPropertyTexts, TimesSplitIntoPositionAndExactFraction) {
    struct Case {
        int64_t position, offset, step;
        int64_t whole;
        double fraction;
    };
    const Case cases[] = {
        {7, 0, 100, 7, 0.0},
        {7, 50, 100, 7, 0.5},
        {7, 100, 100, 8, 0.0},       // a closed shutter's second time: the next frame
        {7, -25, 100, 6, 0.75},      // a negative phase reaches into the frame before
        {0, -100100, 100100, -1, 0.0},
        {3, 25025, 100100, 3, 0.25},  // 30000/1001 at a 90-degree shutter
        {3, 250249, 100100, 5, 50049.0 / 100100.0},
    };
    for (const Case& c : cases) {
        const mlt::SplitPosition at = mlt::SplitTime(c.position, c.offset, c.step);
        EXPECT_EQ(at.whole, c.whole) << c.position << " + " << c.offset << " / " << c.step;
        EXPECT_EQ(at.fraction, c.fraction) << c.position << " + " << c.offset << " / " << c.step;
    }
}

// ---- the filter through MLT's factory ----

// What the filter logged, line by line.
std::mutex gLogMutex;
std::vector<std::string> gLog;

void CaptureLog(void*, int level, const char* format, va_list arguments) {
    if (level > MLT_LOG_WARNING) return;
    char line[1024];
    std::vsnprintf(line, sizeof line, format, arguments);
    std::lock_guard<std::mutex> lock(gLogMutex);
    gLog.emplace_back(line);
}

size_t LinesWith(const std::string& fragment) {
    std::lock_guard<std::mutex> lock(gLogMutex);
    size_t count = 0;
    for (const std::string& line : gLog) count += line.find(fragment) != std::string::npos;
    return count;
}

constexpr int kWidth = 48;
constexpr int kHeight = 32;

// MLT started once for the whole program on a repository that holds only the filter.
class MltFilter : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        repository_ = fs::temp_directory_path() / ("fendrolith-mlt-" + std::to_string(::getpid()));
        fs::create_directories(repository_);
        fs::create_symlink(FENDROLITH_MLT_FILTER, repository_ / "libmltfendrolith.so");
        ASSERT_NE(mlt_factory_init(repository_.c_str()), nullptr);
        mlt_log_set_level(MLT_LOG_WARNING);
        mlt_log_set_callback(CaptureLog);
        profile_ = mlt_profile_init(nullptr);
        profile_->frame_rate_num = 25;
        profile_->frame_rate_den = 1;
        profile_->width = kWidth;
        profile_->height = kHeight;
    }
    static void TearDownTestSuite() {
        mlt_profile_close(profile_);
        mlt_factory_close();
        fs::remove_all(repository_);
    }
    void SetUp() override {
        filter_ = mlt_factory_filter(profile_, "fendrolith", nullptr);
        ASSERT_NE(filter_, nullptr);
        std::lock_guard<std::mutex> lock(gLogMutex);
        gLog.clear();
    }
    void TearDown() override { mlt_filter_close(filter_); }

    void Set(const char* name, const char* value) { mlt_properties_set(MLT_FILTER_PROPERTIES(filter_), name, value); }

    // A frame at `position` with a fixed pattern (some pixels transparent) through the filter.
    std::vector<uint8_t> Render(int position) {
        const int size = kWidth * kHeight * 4;
        auto* pixels = static_cast<uint8_t*>(mlt_pool_alloc(size));
        uint32_t state = 12345;
        for (int i = 0; i < size; ++i) {
            state = state * 1664525u + 1013904223u;
            pixels[i] = static_cast<uint8_t>(state >> 24);
            if (i % 4 == 3 && (state >> 20) % 5 == 0) pixels[i] = 0;
        }
        mlt_frame frame = mlt_frame_init(nullptr);
        mlt_properties properties = MLT_FRAME_PROPERTIES(frame);
        mlt_frame_set_image(frame, pixels, size, mlt_pool_release);
        mlt_properties_set_int(properties, "format", mlt_image_rgba);
        mlt_properties_set_int(properties, "width", kWidth);
        mlt_properties_set_int(properties, "height", kHeight);
        mlt_frame_set_position(frame, position);
        mlt_filter_process(filter_, frame);
        mlt_image_format format = mlt_image_rgba;
        int width = kWidth, height = kHeight;
        uint8_t* image = nullptr;
        std::vector<uint8_t> out;
        if (mlt_frame_get_image(frame, &image, &format, &width, &height, 0) == 0 && image != nullptr &&
            format == mlt_image_rgba) {
            out.assign(image, image + static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
        }
        mlt_frame_close(frame);
        return out;
    }

    static inline fs::path repository_;
    static inline mlt_profile profile_ = nullptr;
    mlt_filter filter_ = nullptr;
};

TEST_F(MltFilter, ParallelFramesEqualTheSameFramesOneByOne) {
    Set("scatter", "0=5;15=60");
    Set("right_twist", "0=0;15=45");
    Set("shutter_angle", "180");
    Set("mode", "screen");
    constexpr int kFrames = 16;
    std::vector<std::vector<uint8_t>> serial(kFrames);
    for (int f = 0; f < kFrames; ++f) serial[f] = Render(f);
    for (int f = 1; f < kFrames; ++f) ASSERT_NE(serial[f], serial[f - 1]) << "the keys move nothing";

    std::vector<std::vector<uint8_t>> parallel(kFrames);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int f = t; f < kFrames; f += 8) parallel[f] = Render(f);
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int f = 0; f < kFrames; ++f) EXPECT_EQ(parallel[f], serial[f]) << "frame " << f;
}

TEST_F(MltFilter, APropertyOfTheWrongKindIsToldOnceAndTheValueBeforeStays) {
    Set("scatter", "25");
    const std::vector<uint8_t> before = Render(0);
    ASSERT_FALSE(before.empty());

    static int data = 7;
    mlt_properties_set_data(MLT_FILTER_PROPERTIES(filter_), "scatter", &data, 0, nullptr, nullptr);
    EXPECT_EQ(Render(0), before);
    EXPECT_EQ(Render(1), Render(1));
    EXPECT_EQ(LinesWith("scatter: the property holds no number; keeping the value before it"), 1u);

    // A number set as a number reads as its text does.
    mlt_properties_set_double(MLT_FILTER_PROPERTIES(filter_), "scatter", 25.0);
    EXPECT_EQ(Render(0), before);
    mlt_properties_set_data(MLT_FILTER_PROPERTIES(filter_), "mode", &data, 0, nullptr, nullptr);
    EXPECT_EQ(Render(0), before);
    EXPECT_EQ(LinesWith("mode: the property holds no text; keeping the mode before it"), 1u);
}

TEST_F(MltFilter, OutOfRangeIsHeldAtTheEndAndToldOncePerText) {
    Set("shutter_angle", "720");
    const std::vector<uint8_t> atEnd = (Set("scatter", "10000"), Render(2));
    Set("scatter", "0=20000;4=20000");
    Set("shutter_angle", "0=800;4=800");
    EXPECT_EQ(Render(2), atEnd);
    EXPECT_EQ(Render(3), Render(3));
    EXPECT_EQ(LinesWith("scatter: value 20000 is outside the range -10000 to 10000; held at 10000"), 1u);
    EXPECT_EQ(LinesWith("shutter_angle: value 800 is outside the range 0 to 720; held at 720"), 1u);
}

// ---- the descriptions against the module's parameter list ----

std::string ReadText(const fs::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The attributes of each <parameter> of the Kdenlive description, by its name.
std::map<std::string, std::map<std::string, std::string>> KdenliveParameters(const std::string& xml) {
    std::map<std::string, std::map<std::string, std::string>> parameters;
    const std::regex element("<parameter ([^>]*)>");
    const std::regex attribute("([a-z_]+)=\"([^\"]*)\"");
    for (auto e = std::sregex_iterator(xml.begin(), xml.end(), element); e != std::sregex_iterator(); ++e) {
        const std::string attributes = (*e)[1];
        std::map<std::string, std::string> values;
        for (auto a = std::sregex_iterator(attributes.begin(), attributes.end(), attribute); a != std::sregex_iterator(); ++a) {
            values[(*a)[1]] = (*a)[2];
        }
        parameters[values["name"]] = values;
    }
    return parameters;
}

// A QML number property of the block that holds `anchor`, searched from there to `end`.
double QmlNumber(const std::string& qml, const std::string& anchor, const std::string& name, const std::string& end) {
    const size_t at = qml.find(anchor);
    if (at == std::string::npos) throw std::runtime_error("no " + anchor);
    const size_t stop = qml.find(end, at + anchor.size());
    const std::string block = qml.substr(at, stop - at);
    std::smatch match;
    if (!std::regex_search(block, match, std::regex(name + ":\\s*(-?[0-9.]+)"))) {
        throw std::runtime_error("no " + name + " after " + anchor);
    }
    return std::stod(match[1]);
}

TEST(MltDescriptions, KdenliveShotcutAndMeltAgreeWithTheModule) {
    host::ModuleSession session = host::OpenModuleSession(FENDROLITH_REAL_MODULE);
    const host::ParamBinding binding(session.definitions,
                                     {kScatterName, kRightTwistName, kLeftTwistName, kTransferModeName});
    const auto kdenlive = KdenliveParameters(ReadText(fs::path(FENDROLITH_KDENLIVE_DIR) / "fendrolith.xml"));
    const std::string meta = ReadText(fs::path(FENDROLITH_SHOTCUT_DIR) / "meta.qml");
    const std::string ui = ReadText(fs::path(FENDROLITH_SHOTCUT_DIR) / "ui.qml");
    mlt_properties yaml = mlt_properties_parse_yaml(FENDROLITH_MLT_DESCRIPTION);
    ASSERT_NE(yaml, nullptr);
    mlt_properties yamlParameters = static_cast<mlt_properties>(mlt_properties_get_data(yaml, "parameters", nullptr));
    ASSERT_NE(yamlParameters, nullptr);
    std::map<std::string, mlt_properties> melt;
    for (int i = 0; i < mlt_properties_count(yamlParameters); ++i) {
        auto* p = static_cast<mlt_properties>(mlt_properties_get_data_at(yamlParameters, i, nullptr));
        melt[mlt_properties_get(p, "identifier")] = p;
    }

    // The numbers: the module's range where it has one (what the editors show may be narrower:
    // a twist's slider stays within a turn either way), the shutter's own otherwise; default 0.
    struct Row {
        const char* property;
        const char* title;
        int slot;  // in the binding; -1 for the shutter
        double minimum, maximum;  // the shutter's range
        const char* slider;       // the Shotcut slider's id
    };
    const Row rows[] = {
        {"scatter", kScatterName, 0, 0, 0, "scatterSlider"},
        {"right_twist", kRightTwistName, 1, 0, 0, "rightTwistSlider"},
        {"left_twist", kLeftTwistName, 2, 0, 0, "leftTwistSlider"},
        {"shutter_angle", "Shutter Angle", -1, 0, 720, "shutterAngleSlider"},
        {"shutter_phase", "Shutter Phase", -1, -360, 360, "shutterPhaseSlider"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.property);
        const host::BoundParam* param = row.slot >= 0 ? &binding[static_cast<size_t>(row.slot)] : nullptr;
        const double low = param ? param->minimum : row.minimum;
        const double high = param ? param->maximum : row.maximum;
        const double fallback = param ? param->defaultValue : 0.0;
        const bool ranged = !param || param->ranged;

        ASSERT_TRUE(melt.count(row.property));
        mlt_properties m = melt[row.property];
        EXPECT_STREQ(mlt_properties_get(m, "title"), row.title);
        EXPECT_STREQ(mlt_properties_get(m, "animation"), "yes");
        EXPECT_EQ(mlt_properties_get_double(m, "default"), fallback);
        if (ranged) {
            EXPECT_EQ(mlt_properties_get_double(m, "minimum"), low);
            EXPECT_EQ(mlt_properties_get_double(m, "maximum"), high);
        } else {
            EXPECT_GE(mlt_properties_get_double(m, "minimum"), low);
            EXPECT_LE(mlt_properties_get_double(m, "maximum"), high);
        }

        ASSERT_TRUE(kdenlive.count(row.property));
        const auto& k = kdenlive.at(row.property);
        EXPECT_EQ(k.at("type"), "animated");
        EXPECT_EQ(std::stod(k.at("default")), fallback);
        EXPECT_EQ(k.count("factor") + k.count("offset"), 0u) << "Kdenlive shows the effect's own units";
        const double kLow = std::stod(k.at("min")), kHigh = std::stod(k.at("max"));
        if (ranged) {
            EXPECT_EQ(kLow, low);
            EXPECT_EQ(kHigh, high);
        } else {
            EXPECT_TRUE(kLow >= low && kHigh <= high && kLow < 0 && kHigh > 0);
        }

        const std::string parameter = "property: '" + std::string(row.property) + "'";
        EXPECT_EQ(QmlNumber(meta, parameter, "minimum", "}"), kLow);
        EXPECT_EQ(QmlNumber(meta, parameter, "maximum", "}"), kHigh);
        const std::string slider = "id: " + std::string(row.slider);
        EXPECT_EQ(QmlNumber(ui, slider, "minimumValue", "onValueChanged"), kLow);
        EXPECT_EQ(QmlNumber(ui, slider, "maximumValue", "onValueChanged"), kHigh);
        EXPECT_NE(ui.find("updateFilter('" + std::string(row.property) + "', value, "), std::string::npos);
    }

    // The modes, in the module's order, by keyword and title.
    const host::BoundParam& mode = binding[3];
    ASSERT_EQ(mode.choices, static_cast<int32_t>(kTransferModeNames.size()));
    std::string keywords, titles, qmlTitles, qmlKeywords;
    for (const TransferModeName& name : kTransferModeNames) {
        keywords += std::string(keywords.empty() ? "" : ";") + name.keyword;
        titles += std::string(titles.empty() ? "" : ",") + name.title;
        qmlTitles += std::string(qmlTitles.empty() ? "" : ", ") + "qsTr('" + name.title + "')";
        qmlKeywords += std::string(qmlKeywords.empty() ? "" : ", ") + "'" + name.keyword + "'";
    }
    const char* const defaultKeyword = kTransferModeNames[static_cast<size_t>(mode.defaultValue) - 1].keyword;
    const auto& k = kdenlive.at("mode");
    EXPECT_EQ(k.at("type"), "list");
    EXPECT_EQ(k.at("paramlist"), keywords);
    EXPECT_EQ(k.at("default"), defaultKeyword);
    EXPECT_NE(ReadText(fs::path(FENDROLITH_KDENLIVE_DIR) / "fendrolith.xml").find("<paramlistdisplay>" + titles + "</paramlistdisplay>"),
              std::string::npos);
    ASSERT_TRUE(melt.count("mode"));
    EXPECT_STREQ(mlt_properties_get(melt["mode"], "default"), defaultKeyword);
    EXPECT_NE(ui.find("model: [" + qmlTitles + "]"), std::string::npos) << qmlTitles;
    EXPECT_NE(ui.find("property var modes: [" + qmlKeywords + "]"), std::string::npos) << qmlKeywords;
    EXPECT_NE(ui.find(std::string("property string modeDefault: '") + defaultKeyword + "'"), std::string::npos);
    // Kdenlive finds the filter by its service, Shotcut by its service and object name.
    EXPECT_NE(ReadText(fs::path(FENDROLITH_KDENLIVE_DIR) / "fendrolith.xml").find("tag=\"fendrolith\""), std::string::npos);
    EXPECT_NE(meta.find("mlt_service: 'fendrolith'"), std::string::npos);
    // and would list the frei0r filter beside it, but for its hidden description.
    EXPECT_NE(ReadText(fs::path(FENDROLITH_KDENLIVE_DIR) / "frei0r_fendrolith.xml")
                  .find("<effect tag=\"frei0r.fendrolith\" id=\"frei0r.fendrolith\" type=\"hidden\">"),
              std::string::npos);
    mlt_properties_close(yaml);
}

}  // namespace
