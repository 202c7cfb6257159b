// The native MLT filter in-process, through MLT's own factory as a host makes it: frames on many
// threads at once and properties of the wrong kind. The texts the filter takes are checked as a
// table. (The descriptions editors read are held to the parameter table in descriptions_test.cpp.)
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
        // An empty problem in the table asks for an empty message. Any other one needs only to
        // occur somewhere in the message, so the wording around it may change without breaking the
        // table.
        const std::string problem = mlt::CheckNumericText(c.text);
        if (*c.problem == '\0') {
            EXPECT_EQ(problem, "") << c.text;
        } else {
            EXPECT_NE(problem.find(c.problem), std::string::npos) << c.text << ": " << problem;
        }
    }
}

TEST(MltPropertyTexts, TimesSplitIntoPositionAndExactFraction) {
    // The time under test is position + offset / step frames. The result must split it so that
    // whole + fraction gives the same time, with the fraction at least 0 and below 1.
    struct Case {
        int64_t position, offset, step;
        int64_t whole;
        double fraction;
    };
    // The split rounds down, not toward zero: 7 - 25/100 is 6.75, so whole is 6 and fraction 0.75.
    // An offset may span several frames: 250249 is 2 * 100100 + 50049, which turns position 3 into
    // 5 and leaves 50049/100100.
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
        // The comparison is exact on purpose. Each expected fraction is the double nearest to
        // remainder / step, so a split that gathers rounding error on the way, say by subtracting
        // doubles, fails here.
        EXPECT_EQ(at.fraction, c.fraction) << c.position << " + " << c.offset << " / " << c.step;
    }
}

// ---- the filter through MLT's factory ----

// What the filter logged, line by line.
std::mutex gLogMutex;
// Guarded by gLogMutex, because the callback runs on whichever thread logs. SetUp empties it, so
// the counts in a test cover that test's lines alone.
std::vector<std::string> gLog;

// MLT's levels grow with verbosity, so anything above the warning level is information or debug
// output and is dropped before it is formatted. vsnprintf cuts a message at 1023 characters. The
// text is formatted into a local buffer first, so the lock is held just for the append.
void CaptureLog(void*, int level, const char* format, va_list arguments) {
    if (level > MLT_LOG_WARNING) return;
    char line[1024];
    std::vsnprintf(line, sizeof line, format, arguments);
    std::lock_guard<std::mutex> lock(gLogMutex);
    gLog.emplace_back(line);
}

// Counts lines, not occurrences: the comparison adds 0 or 1, so a line that holds the fragment
// twice still counts once.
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
        // The process id keeps test programs running side by side out of each other's directory.
        // create_symlink throws if the name is taken already.
        repository_ = fs::temp_directory_path() / ("fendrolith-mlt-" + std::to_string(::getpid()));
        fs::create_directories(repository_);
        fs::create_symlink(FENDROLITH_MLT_FILTER, repository_ / "libmltfendrolith.so");
        ASSERT_NE(mlt_factory_init(repository_.c_str()), nullptr);
        mlt_log_set_level(MLT_LOG_WARNING);
        mlt_log_set_callback(CaptureLog);
        // A null name gives MLT's default profile. Only the rate and the size are replaced below,
        // so the other fields, the sample aspect among them, stay as the default has them.
        profile_ = mlt_profile_init(nullptr);
        profile_->frame_rate_num = 25;
        profile_->frame_rate_den = 1;
        profile_->width = kWidth;
        profile_->height = kHeight;
    }
    // The profile goes while the factory is still up, and the directory last, once the modules in
    // it are closed. remove_all deletes the link itself and does not follow it to the built
    // filter.
    static void TearDownTestSuite() {
        mlt_profile_close(profile_);
        mlt_factory_close();
        fs::remove_all(repository_);
    }
    // Each test gets a filter of its own, so properties never carry over. The log is emptied after
    // the filter is made, so that whatever its creation logs is not counted.
    void SetUp() override {
        filter_ = mlt_factory_filter(profile_, "fendrolith", nullptr);
        ASSERT_NE(filter_, nullptr);
        std::lock_guard<std::mutex> lock(gLogMutex);
        gLog.clear();
    }
    void TearDown() override { mlt_filter_close(filter_); }

    // Sets the property as text. Tests that need another kind of value call MLT's setters for data
    // or doubles directly.
    void Set(const char* name, const char* value) { mlt_properties_set(MLT_FILTER_PROPERTIES(filter_), name, value); }

    // A frame at `position` with a fixed pattern (some pixels transparent) through the filter.
    std::vector<uint8_t> Render(int position) {
        const int size = kWidth * kHeight * 4;
        // The buffer comes from MLT's pool because the frame takes it over together with
        // mlt_pool_release, and closing the frame then gives it back.
        auto* pixels = static_cast<uint8_t*>(mlt_pool_alloc(size));
        // The seed is the same in every call, so two renders can differ only through the position
        // or the filter's properties.
        uint32_t state = 12345;
        for (int i = 0; i < size; ++i) {
            state = state * 1664525u + 1013904223u;
            pixels[i] = static_cast<uint8_t>(state >> 24);
            // Every fourth byte is an alpha. About one in five of them is set to 0, judged by
            // other bits of the state than the eight stored as the sample.
            if (i % 4 == 3 && (state >> 20) % 5 == 0) pixels[i] = 0;
        }
        mlt_frame frame = mlt_frame_init(nullptr);
        mlt_properties properties = MLT_FRAME_PROPERTIES(frame);
        mlt_frame_set_image(frame, pixels, size, mlt_pool_release);
        // The frame has no producer behind it, so these three properties are what tells MLT the
        // layout of the buffer.
        mlt_properties_set_int(properties, "format", mlt_image_rgba);
        mlt_properties_set_int(properties, "width", kWidth);
        mlt_properties_set_int(properties, "height", kHeight);
        mlt_frame_set_position(frame, position);
        // By MLT's convention a filter only hooks itself onto the frame here. The pixels are made
        // when mlt_frame_get_image pulls them below, so an error in rendering shows up there.
        mlt_filter_process(filter_, frame);
        mlt_image_format format = mlt_image_rgba;
        int width = kWidth, height = kHeight;
        uint8_t* image = nullptr;
        std::vector<uint8_t> out;
        // An error, a null image or another pixel format leaves the result empty, which the
        // callers notice by comparing it or by checking for empty.
        if (mlt_frame_get_image(frame, &image, &format, &width, &height, 0) == 0 && image != nullptr &&
            format == mlt_image_rgba) {
            // Copied before the frame is closed, since closing may free the image. The size is the
            // one mlt_frame_get_image wrote back.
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
    // The keys span exactly the 16 frames rendered, so each frame has values of its own: frame 3
    // has scatter 5 + 55 * 3/15 = 16 and right twist 9.
    Set("scatter", "0=5;15=60");
    Set("right_twist", "0=0;15=45");
    Set("shutter_angle", "180");
    Set("mode", "screen");
    constexpr int kFrames = 16;
    std::vector<std::vector<uint8_t>> serial(kFrames);
    for (int f = 0; f < kFrames; ++f) serial[f] = Render(f);
    // Without this check the test could pass for the wrong reason: if all frames looked alike, a
    // thread that picked up another frame's values would go unnoticed.
    for (int f = 1; f < kFrames; ++f) ASSERT_NE(serial[f], serial[f - 1]) << "the keys move nothing";

    std::vector<std::vector<uint8_t>> parallel(kFrames);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop changes it while threads run. Thread 3 renders
        // frames 3 and 11. No two threads write the same element of parallel, so it needs no lock;
        // the one filter is what they share.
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

    // Static because the property keeps just the address: the size is 0 and no destructor is
    // given. The address has to stay valid until TearDown closes the filter.
    static int data = 7;
    mlt_properties_set_data(MLT_FILTER_PROPERTIES(filter_), "scatter", &data, 0, nullptr, nullptr);
    EXPECT_EQ(Render(0), before);
    // Together with the line above this makes three renders, at two positions, with the wrong kind
    // in place. The count below still has to be one.
    EXPECT_EQ(Render(1), Render(1));
    EXPECT_EQ(LinesWith("scatter: the property holds no number; keeping the value before it"), 1u);

    // A number set as a number reads as its text does.
    mlt_properties_set_double(MLT_FILTER_PROPERTIES(filter_), "scatter", 25.0);
    EXPECT_EQ(Render(0), before);
    // scatter is a proper number again at this point, so a changed picture could come only from
    // the mode.
    mlt_properties_set_data(MLT_FILTER_PROPERTIES(filter_), "mode", &data, 0, nullptr, nullptr);
    EXPECT_EQ(Render(0), before);
    EXPECT_EQ(LinesWith("mode: the property holds no text; keeping the mode before it"), 1u);
}

TEST_F(MltFilter, OutOfRangeIsHeldAtTheEndAndToldOncePerText) {
    Set("shutter_angle", "720");
    // The comma expression sets scatter before it renders, so this reference has both properties
    // exactly at the upper ends of their ranges.
    const std::vector<uint8_t> atEnd = (Set("scatter", "10000"), Render(2));
    // Both keys carry the same value, so frames 2 and 3 meet 20000 however the keys are
    // interpolated.
    Set("scatter", "0=20000;4=20000");
    Set("shutter_angle", "0=800;4=800");
    EXPECT_EQ(Render(2), atEnd);
    EXPECT_EQ(Render(3), Render(3));
    // Three renders have met these texts by now, one at frame 2 and two at frame 3, and each
    // property may have logged its line only once.
    EXPECT_EQ(LinesWith("scatter: value 20000 is outside the range -10000 to 10000; held at 10000"), 1u);
    EXPECT_EQ(LinesWith("shutter_angle: value 800 is outside the range 0 to 720; held at 720"), 1u);
}

}  // namespace
