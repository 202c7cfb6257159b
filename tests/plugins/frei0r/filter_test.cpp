// The frei0r filter loaded with dlopen, as a host loads it. Against the probe module (which
// writes the input record and the parameter words it received into the first output row) the
// mappings are checked value by value: parameters, time units, keys, garbage times, hostile
// values. Against the real module: two instances at once, one instance called from two threads,
// and modules that are missing or cannot be loaded.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

extern "C" {
#include <frei0r.h>
}

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "host/effect_host.h"
#include "host/module_loader.h"
#include "api/effect_names.h"
#include "plugins/frei0r/host_rows.h"
#include "tests/support/probe_layout.h"

namespace {

namespace fs = std::filesystem;
namespace probe = fendrolith::probe;

// Loads the filter as a shared object and drives it through its C entry points, judging it by its
// output pixels and by what it prints to stderr. ProbeFilter puts the probe module where the
// filter looks for its effect, so an Update followed by Word shows the values the module received.
// Tests on the real module compare whole frames with each other instead. Lifetimes nest: the
// directory outlasts the dlopen handle, and the handle outlasts the instances made through it,
// since their destructors call into the loaded code.
constexpr int32_t kFixedOne = 65536;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The values are the indices passed to the filter, so their order has to match its parameter list.
// The three keys entries follow the order of the three values they replace, which lets tests
// subtract kScatterKeys to get 0, 1 or 2.
enum Param : int {
    kScatter, kRightTwist, kLeftTwist, kMode, kShutterAngle, kShutterPhase,
    kFrameRate, kTimeUnit, kScatterKeys, kRightTwistKeys, kLeftTwistKeys, kParamCount
};

// A directory laid out as a build tree: CMakeCache.txt, a module at its top and the filter in
// frei0r-1/, so the filter copied there loads that module. Removed at the end.
class FilterTree {
public:
    // With a null module the place beside the cache file stays empty, so a test can plant
    // something else there before it loads the filter.
    explicit FilterTree(const char* module) {
        // mkdtemp writes the final name over the X characters, so the pattern must be a writable
        // string and not a literal.
        std::string pattern = (fs::temp_directory_path() / "fendrolith-frei0r-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
        fs::create_directories(root_ / "frei0r-1");
        std::ofstream(root_ / "CMakeCache.txt") << "# a build tree\n";
        // The parameter hides the member function of the same name, hence this->.
        if (module != nullptr) fs::copy_file(module, this->module());
        fs::copy_file(FENDROLITH_FREI0R_FILTER, filter());
    }
    ~FilterTree() {
        // The error_code overload reports failure without throwing; an exception leaving a
        // destructor would end the test program.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    fs::path filter() const { return root_ / "frei0r-1" / "fendrolith.so"; }
    fs::path module() const { return root_ / "Fendrolith.so"; }

private:
    fs::path root_;
};

// The filter's entry points, from one dlopen of one file.
class Filter {
public:
    explicit Filter(const fs::path& path) {
        // RTLD_NOW resolves the undefined functions here, so a filter that cannot be linked fails
        // at load and not in the middle of a test. RTLD_LOCAL keeps its symbols out of later
        // lookups by other libraries.
        handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) throw std::runtime_error(dlerror());
        Find(init, "f0r_init");
        Find(deinit, "f0r_deinit");
        Find(pluginInfo, "f0r_get_plugin_info");
        Find(paramInfo, "f0r_get_param_info");
        Find(construct, "f0r_construct");
        Find(destruct, "f0r_destruct");
        Find(setParam, "f0r_set_param_value");
        Find(getParam, "f0r_get_param_value");
        Find(update, "f0r_update");
        Find(update2, "f0r_update2");
    }
    // The function pointers below dangle after this, so instances have to be gone first. Declaring
    // the Filter before them gives that order.
    ~Filter() { dlclose(handle_); }
    // A copy would close the same handle a second time.
    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;

    // decltype takes the signatures from frei0r.h without using the functions, so the test needs
    // no definition of them at link time.
    decltype(&f0r_init) init = nullptr;
    decltype(&f0r_deinit) deinit = nullptr;
    decltype(&f0r_get_plugin_info) pluginInfo = nullptr;
    decltype(&f0r_get_param_info) paramInfo = nullptr;
    decltype(&f0r_construct) construct = nullptr;
    decltype(&f0r_destruct) destruct = nullptr;
    decltype(&f0r_set_param_value) setParam = nullptr;
    decltype(&f0r_get_param_value) getParam = nullptr;
    decltype(&f0r_update) update = nullptr;
    decltype(&f0r_update2) update2 = nullptr;

private:
    template <class F>
    void Find(F& function, const char* name) {
        // dlsym returns an untyped address, and F, deduced from the member, supplies the type. A
        // null result is reported at once with the name of the entry point, before a test can call
        // through it.
        function = reinterpret_cast<F>(dlsym(handle_, name));
        if (function == nullptr) throw std::runtime_error(std::string("no ") + name);
    }
    void* handle_ = nullptr;
};

// One instance with its frames.
class Instance {
public:
    // out_ is sized from in_, which works because in_ is declared first and members are
    // initialised in declaration order. Both buffers start as zero pixels.
    Instance(Filter& filter, unsigned width, unsigned height)
        : filter_(filter), width_(width), height_(height),
          in_(static_cast<size_t>(width) * height), out_(in_.size()) {
        instance_ = filter_.construct(width, height);
        if (instance_ == nullptr) throw std::runtime_error("f0r_construct failed");
    }
    ~Instance() { filter_.destruct(instance_); }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    void Set(int index, double value) { filter_.setParam(instance_, &value, index); }
    // A string parameter is passed as the address of a char pointer, not as the pointer itself.
    // The const_cast is needed because the frei0r type is not const.
    void Set(int index, const char* text) {
        f0r_param_string value = const_cast<char*>(text);
        filter_.setParam(instance_, &value, index);
    }
    double GetDouble(int index) {
        // Starts at a value that shows up in a failed comparison if the filter writes nothing.
        double value = -1.0;
        filter_.getParam(instance_, &value, index);
        return value;
    }
    std::string GetText(int index) {
        f0r_param_string value = nullptr;
        filter_.getParam(instance_, &value, index);
        return value != nullptr ? value : "(null)";
    }
    // Returns the instance's own buffer, which the next Update overwrites. A caller that needs an
    // earlier frame must copy it.
    const std::vector<uint32_t>& Update(double time) {
        filter_.update(instance_, time, in_.data(), out_.data());
        return out_;
    }
    // The probe's word `w` of the last frame: output pixels are RGBA, the world's are ARGB.
    int32_t Word(int w) const {
        unsigned char rgba[4];
        std::memcpy(rgba, &out_[static_cast<size_t>(w)], 4);
        // Moves alpha back to the front: output bytes 11 22 33 44 become 44 11 22 33, the order in
        // which the probe stored its word. The memcpy below then reads them in the machine's own
        // byte order.
        const unsigned char argb[4] = {rgba[3], rgba[0], rgba[1], rgba[2]};
        int32_t word = 0;
        std::memcpy(&word, argb, 4);
        return word;
    }
    std::vector<uint32_t>& input() { return in_; }
    f0r_instance_t handle() { return instance_; }

private:
    Filter& filter_;
    unsigned width_, height_;
    std::vector<uint32_t> in_, out_;
    f0r_instance_t instance_ = nullptr;
};

// Everything the filter writes to stderr while it lives.
class StderrCapture {
public:
    // Redirects the file descriptor and not the C++ stream, so text printed inside the loaded
    // library is caught as well. The flush comes first, or text buffered earlier would end up in
    // the temporary file.
    StderrCapture() {
        std::fflush(stderr);
        file_ = std::tmpfile();
        saved_ = dup(STDERR_FILENO);
        dup2(fileno(file_), STDERR_FILENO);
    }
    ~StderrCapture() { Restore(); }
    // Ends the capture before it reads, so anything printed afterwards goes to the normal stderr.
    // Call it once the calls under test are done.
    std::string Text() {
        Restore();
        std::string text;
        // The duplicated descriptor shares its offset with file_, so after the writes it stands at
        // the end and reading would find nothing.
        std::rewind(file_);
        char buffer[512];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) text.append(buffer, n);
        return text;
    }

private:
    void Restore() {
        // Both Text and the destructor come here; saved_ is -1 after the first time, which makes
        // the second call do nothing.
        if (saved_ < 0) return;
        // Has to happen before the switch back, so that buffered text still lands in the file.
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        saved_ = -1;
    }
    std::FILE* file_ = nullptr;
    int saved_ = -1;
};

// tree_ is declared before filter_, so the files exist when the filter is loaded, and the handle
// is closed before the directory goes. deinit runs in the destructor body, while the handle is
// still open and after the test's own instances have been destroyed.
class ProbeFilter : public ::testing::Test {
protected:
    ProbeFilter() : tree_(FENDROLITH_PROBE_MODULE), filter_(tree_.filter()) {
        EXPECT_EQ(filter_.init(), 1);
    }
    ~ProbeFilter() override { filter_.deinit(); }
    FilterTree tree_;
    Filter filter_;
};

// The probe needs one output pixel per word.
constexpr unsigned kProbeWidth = probe::kWordCount;

TEST_F(ProbeFilter, PluginAndParameterInfo) {
    f0r_plugin_info_t info{};
    filter_.pluginInfo(&info);
    EXPECT_STREQ(info.name, "fendrolith");
    EXPECT_EQ(info.plugin_type, F0R_PLUGIN_TYPE_FILTER);
    EXPECT_EQ(info.color_model, F0R_COLOR_MODEL_RGBA8888);
    EXPECT_EQ(info.frei0r_version, FREI0R_MAJOR_VERSION);
    // Stops here on a mismatch, since the loop below indexes by kParamCount.
    ASSERT_EQ(info.num_params, kParamCount);
    const std::pair<const char*, int> expected[kParamCount] = {
        {"Scatter", F0R_PARAM_DOUBLE},       {"Right Twist", F0R_PARAM_DOUBLE},
        {"Left Twist", F0R_PARAM_DOUBLE},    {"Transfer Mode", F0R_PARAM_STRING},
        {"Shutter Angle", F0R_PARAM_DOUBLE}, {"Shutter Phase", F0R_PARAM_DOUBLE},
        {"Frame Rate", F0R_PARAM_STRING},    {"Time Unit", F0R_PARAM_STRING},
        {"Scatter Keys", F0R_PARAM_STRING},  {"Right Twist Keys", F0R_PARAM_STRING},
        {"Left Twist Keys", F0R_PARAM_STRING},
    };
    for (int i = 0; i < kParamCount; ++i) {
        f0r_param_info_t param{};
        filter_.paramInfo(&param, i);
        EXPECT_STREQ(param.name, expected[i].first) << i;
        EXPECT_EQ(param.type, expected[i].second) << i;
    }
    // Indices beyond the list leave the record alone.
    f0r_param_info_t untouched{"x", 99, nullptr};
    filter_.paramInfo(&untouched, kParamCount);
    filter_.paramInfo(&untouched, -1);
    EXPECT_EQ(untouched.type, 99);
}

TEST_F(ProbeFilter, DefaultsAreTheEffectsOwn) {
    Instance instance(filter_, kProbeWidth, 2);
    instance.Update(0.0);
    // The input is all zero and many defaults are zero too, so a frame that never reached the
    // probe could pass those checks. The magic word proves that the probe wrote this row.
    EXPECT_EQ(instance.Word(probe::kMagic), probe::kMagicValue);
    EXPECT_EQ(instance.Word(probe::kListValue + 0), 0);              // Scatter 0
    EXPECT_EQ(instance.Word(probe::kListValue + 1), 0);              // 0 degrees
    EXPECT_EQ(instance.Word(probe::kListValue + 2), 0);
    EXPECT_EQ(instance.Word(probe::kListValue + 3), 1);              // Composite
    EXPECT_EQ(instance.Word(probe::kTimeScale), 2500);               // 25 fps
    EXPECT_EQ(instance.Word(probe::kTimeStep), 100);
    EXPECT_EQ(instance.Word(probe::kShutterAngle), 0);
    EXPECT_EQ(instance.Word(probe::kShutterPhase), 0);
    // Equal numerator and denominator mean a ratio of one, whatever numbers the filter picks for
    // it.
    EXPECT_EQ(instance.Word(probe::kDownsampleXNum), instance.Word(probe::kDownsampleXDen));
    EXPECT_EQ(instance.Word(probe::kAspectNum), instance.Word(probe::kAspectDen));
    EXPECT_EQ(instance.Word(probe::kLayerWidth), static_cast<int32_t>(kProbeWidth));
    EXPECT_EQ(instance.Word(probe::kOutputHeight), 2);
    EXPECT_EQ(instance.Word(probe::kOutputFlags), 0);                // 8 bits
    // The host side of a twist runs from 0 to 1 for -360 to 360 degrees, so 0.5 is the 0 degrees
    // seen above.
    EXPECT_EQ(instance.GetDouble(kRightTwist), 0.5);
    EXPECT_EQ(instance.GetText(kMode), "composite");
    EXPECT_EQ(instance.GetText(kFrameRate), "25");
    EXPECT_EQ(instance.GetText(kTimeUnit), "s");
    EXPECT_EQ(instance.GetText(kScatterKeys), "");
}

TEST_F(ProbeFilter, DoublesMapToTheEffectsUnits) {
    struct Case {
        int param;
        double v;
        int word;       // probe word
        int32_t expected;
    };
    const int32_t kMax = std::numeric_limits<int32_t>::max();
    const int32_t kMin = std::numeric_limits<int32_t>::min();
    // Scatter is v * 100 and a twist is v * 720 - 360 degrees, so 0.625 gives 90. The shutter
    // words count whole turns: an angle of 0.25 is 180 degrees and arrives as 0.5, and a phase of
    // 0.25 is -180 and arrives as -0.5. Scatter, angle and phase are held at their own ranges,
    // while a twist goes on past [0, 1] until Fixed16 runs out. NaN gives the default.
    const Case cases[] = {
        {kScatter, 0.125, probe::kListValue + 0, 12 * kFixedOne + kFixedOne / 2},
        {kScatter, 1.0, probe::kListValue + 0, 100 * kFixedOne},
        {kScatter, -1.0, probe::kListValue + 0, -100 * kFixedOne},
        {kScatter, 100.0, probe::kListValue + 0, 10000 * kFixedOne},
        {kScatter, 1e308, probe::kListValue + 0, 10000 * kFixedOne},   // held at the range
        {kScatter, -kInf, probe::kListValue + 0, -10000 * kFixedOne},
        {kScatter, kNaN, probe::kListValue + 0, 0},                     // the default
        {kScatter, 0.123456789, probe::kListValue + 0, 809086},         // lround(12.3456789 x 65536)
        {kRightTwist, 0.625, probe::kListValue + 1, 90 * kFixedOne},
        {kRightTwist, 0.0, probe::kListValue + 1, -360 * kFixedOne},
        {kRightTwist, 1.0, probe::kListValue + 1, 360 * kFixedOne},
        {kRightTwist, 3.0, probe::kListValue + 1, 1800 * kFixedOne},   // beyond [0, 1]
        {kRightTwist, 1e308, probe::kListValue + 1, kMax},              // held at the Fixed16 ends
        {kRightTwist, -1e308, probe::kListValue + 1, kMin},
        {kRightTwist, kNaN, probe::kListValue + 1, 0},
        {kLeftTwist, 0.375, probe::kListValue + 2, -90 * kFixedOne},
        {kLeftTwist, 0.5, probe::kListValue + 2, 0},
        {kShutterAngle, 0.25, probe::kShutterAngle, kFixedOne / 2},     // 180 degrees
        {kShutterAngle, 1.0, probe::kShutterAngle, 2 * kFixedOne},      // 720
        {kShutterAngle, 5.0, probe::kShutterAngle, 2 * kFixedOne},      // held at 720
        {kShutterAngle, -1.0, probe::kShutterAngle, 0},
        {kShutterAngle, kNaN, probe::kShutterAngle, 0},
        {kShutterPhase, 0.25, probe::kShutterPhase, -kFixedOne / 2},    // -180
        {kShutterPhase, 0.75, probe::kShutterPhase, kFixedOne / 2},
        {kShutterPhase, -1e308, probe::kShutterPhase, -kFixedOne},      // held at -360
        {kShutterPhase, kNaN, probe::kShutterPhase, 0},
    };
    for (const Case& c : cases) {
        // A new instance per case, so a value set by one case cannot reach the next.
        Instance instance(filter_, kProbeWidth, 1);
        instance.Set(c.param, c.v);
        instance.Update(0.0);
        EXPECT_EQ(instance.Word(c.word), c.expected) << "param " << c.param << " v " << c.v;
        // NaN is unequal to itself, so it is left out. For the rest the getter returns the number
        // the host set, even where the effect got a limited one, as with 1e308.
        if (!std::isnan(c.v)) {
            EXPECT_EQ(instance.GetDouble(c.param), c.v);  // kept as set
        }
    }
}

TEST_F(ProbeFilter, TransferModeByNameOrNumber) {
    struct Case {
        const char* text;
        int32_t mode;  // 0: refused, the mode before it stays
    };
    // Names match in any letter case and numbers from 1 to 4 are taken, but a space in place of
    // the hyphen or a trailing newline is refused.
    const Case cases[] = {
        {"composite", 1}, {"screen", 2}, {"Add", 3}, {"ALPHA-ADD", 4}, {"2", 2},
        {"4", 4},         {"", 0},       {"5", 0},   {"0", 0},         {"over", 0},
        {"alpha add", 0}, {"screen\n", 0},
    };
    for (const Case& c : cases) {
        Instance instance(filter_, kProbeWidth, 1);
        // Not the default, so a refusal that reset the mode to composite would show up as 1 where
        // 2 is expected.
        instance.Set(kMode, "screen");
        // Opened after the first Set, so only the call under test can add to the text.
        StderrCapture capture;
        instance.Set(kMode, c.text);
        const std::string warning = capture.Text();
        instance.Update(0.0);
        EXPECT_EQ(instance.Word(probe::kListValue + 3), c.mode != 0 ? c.mode : 2) << c.text;
        // An accepted text is returned as typed, for example ALPHA-ADD or 2, and not as a standard
        // name.
        EXPECT_EQ(instance.GetText(kMode), c.mode != 0 ? c.text : "screen") << c.text;
        if (c.mode == 0 && std::strcmp(c.text, "screen") != 0) {
            EXPECT_NE(warning.find("Transfer Mode: unknown transfer mode"), std::string::npos)
                << c.text << ": " << warning;
            // The first newline is also the last character. For the text that ends in a newline,
            // this means the quote must not carry it through raw.
            EXPECT_EQ(warning.find('\n'), warning.size() - 1) << "one line: " << warning;
        EXPECT_LT(warning.size(), 300u) << "a short line: " << warning.substr(0, 300);
        }
    }
}

TEST_F(ProbeFilter, HostTimeBecomesTheRecordsTime) {
    struct Case {
        const char* rate;
        const char* unit;
        double time;
        int32_t scale, step, current;
    };
    // The current time is seconds times the scale, rounded: 0.12 * 2500 = 300, three steps of 100.
    // At 30000/1001, 1.001 * 3000000 = 3003000, which is 30 steps of 100100. The ms rows must give
    // the same result as their seconds.
    const Case cases[] = {
        {"25", "s", 0.0, 2500, 100, 0},
        {"25", "s", 0.12, 2500, 100, 300},             // frame 3
        {"25", "ms", 120.0, 2500, 100, 300},           // what ffmpeg passes
        {"25", "s", 0.1234, 2500, 100, 309},           // rounded to the nearest
        {"25", "s", -0.08, 2500, 100, -200},
        {"24", "s", 1.0, 2400, 100, 2400},
        {"29.97", "s", 1.0, 2997, 100, 2997},
        {"30000/1001", "s", 1.001, 3000000, 100100, 3003000},
        {"30000/1001", "ms", 1001.0, 3000000, 100100, 3003000},
        {"60", "ms", 3600000.0, 6000, 100, 21600000},  // one hour
    };
    for (const Case& c : cases) {
        Instance instance(filter_, kProbeWidth, 1);
        instance.Set(kFrameRate, c.rate);
        instance.Set(kTimeUnit, c.unit);
        instance.Update(c.time);
        EXPECT_EQ(instance.Word(probe::kTimeScale), c.scale) << c.rate;
        EXPECT_EQ(instance.Word(probe::kTimeStep), c.step) << c.rate;
        EXPECT_EQ(instance.Word(probe::kCurrentTime), c.current) << c.rate << " " << c.time;
    }
}

TEST_F(ProbeFilter, GarbageTimeCountsThisInstancesFrames) {
    // Not finite, or beyond what the record holds once a time step and the shutter are added:
    // the n-th frame of the instance (from 0) is used instead.
    // The filter says so once, at the first such frame.
    const double garbage[] = {kNaN, kInf, -kInf, -3.6893488147419103e20, 1e10, 858994.0};
    Instance instance(filter_, kProbeWidth, 1);
    // Counts only the garbage frames. The good frame before the loop was number 0, so the first
    // garbage frame is number 1 and gets time 100.
    int32_t frame = 0;
    StderrCapture capture;
    instance.Update(0.04);
    for (const double time : garbage) {
        instance.Update(time);
        EXPECT_EQ(instance.Word(probe::kCurrentTime), (frame + 1) * 100) << time;
        ++frame;
    }
    // Frame number 7, yet its time is 0.2 * 2500 = 500 and not 700.
    instance.Update(0.2);  // a good time is used as it is again
    EXPECT_EQ(instance.Word(probe::kCurrentTime), 500);
    instance.Update(kNaN);  // and the count went on meanwhile
    // Six garbage frames and two others came before or with this one, so it is number 8 and gets
    // 800.
    EXPECT_EQ(instance.Word(probe::kCurrentTime), (frame + 2) * 100);
    const std::string said = capture.Text();
    // Seven frames had no usable time, but only the first of them may print a line.
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find("no usable time (nan) with frame 1 of this filter; frames count from 0"),
              std::string::npos)
        << said;

    // The largest time that still fits, with a 180-degree shutter added.
    Instance edge(filter_, kProbeWidth, 1);
    edge.Set(kShutterAngle, 0.25);
    // Leaves room under INT32_MAX for one step of 100 and a 180-degree shutter, which is half a
    // step, 50. Times 2500 this gives 2147483497, the last time taken as it is.
    const double lastGood = (2147483647.0 - 100 - 50) / 2500.0;
    edge.Update(lastGood);
    EXPECT_EQ(edge.Word(probe::kCurrentTime), 2147483647 - 150);
    // One time unit later the sum no longer fits, so the frame count takes over.
    edge.Update(lastGood + 1.0 / 2500.0);
    EXPECT_EQ(edge.Word(probe::kCurrentTime), 100);  // the instance's second frame
}

TEST(Frei0rFilter, RowsLieAsTheCallingWrapperLaysThemOut) {
    // Packed for frei0r's own rule; padded to 64 bytes in ffmpeg 5's wrapper, as measured;
    // unknown (0) for another libavfilter where rows would need padding.
    using fendrolith::frei0r::HostRowBytes;
    using fendrolith::frei0r::HostWrapper;
    // The version has its major number from bit 16 up, then minor and micro in a byte each; the
    // failure message shifts by 16 to print the major.
    const HostWrapper other{}, ffmpeg5{true, (8u << 16) | (44u << 8) | 100u},
        ffmpeg6{true, (9u << 16) | (12u << 8) | 100u};
    const struct {
        HostWrapper host;
        int32_t width;
        size_t bytes;
    } cases[] = {
        {other, 854, 3416},  {other, 1, 4},         {ffmpeg5, 854, 3456}, {ffmpeg5, 1366, 5504},
        {ffmpeg5, 80, 320},  {ffmpeg5, 1, 64},      {ffmpeg5, 1920, 7680}, {ffmpeg6, 854, 0},
        {ffmpeg6, 1, 0},     {ffmpeg6, 720, 2880},
    };
    // 854 pixels take 3416 bytes, or 3456 when rounded up to a multiple of 64. A width of 720
    // takes 2880 = 45 * 64, which needs no padding, so its answer is known even for the wrapper
    // whose padded layout is not.
    for (const auto& c : cases) {
        EXPECT_EQ(HostRowBytes(c.host, c.width), c.bytes)
            << c.host.libavfilter << " " << (c.host.version >> 16) << " " << c.width;
    }
}

TEST_F(ProbeFilter, KeysInterpolateAtTheSampleTimesAsTheToolDoes) {
    // The probe checks each parameter out at the frame's time, +1/3 (33 of 100), +1/2 and +1
    // time step; keys are frames of the Frame Rate, read at time / time step.
    const auto f = [](double v) { return static_cast<int32_t>(std::lround(v * 65536.0)); };
    // The tool's line between two keys, written out.
    const auto line = [&](double fa, double va, double fb, double vb, double x) {
        // Keep this form of the expression: an algebraically equal one can round differently, and
        // the words are compared exactly.
        return f(va + (vb - va) * ((x - fa) / (fb - fa)));
    };
    struct Case {
        int param;
        const char* keys;
        double time;  // seconds at 25 fps
        int32_t expected[probe::kSampleTimes];
    };
    // At 25 fps 0.08 s is frame 2, so the samples lie at frames 2, 2.33, 2.5 and 3 and the first
    // row reads 20, 23.3, 25 and 30. Time 2.0 is frame 50, past the last key, and -1.0 is frame
    // -25, before the first; both hold the nearest key's value.
    const Case cases[] = {
        {kScatterKeys, "0@0;10@100", 0.08, {f(20), line(0, 0, 10, 100, 2.33), f(25), f(30)}},
        {kScatterKeys, "0=0,10=100", 0.08, {f(20), line(0, 0, 10, 100, 2.33), f(25), f(30)}},
        {kScatterKeys, " 2 @ 5 ", 0.0, {f(5), f(5), f(5), f(5)}},  // one key holds everywhere
        {kScatterKeys, "42", 0.4, {f(42), f(42), f(42), f(42)}},   // a number is a constant
        {kScatterKeys, "0@0;10@100", 2.0, {f(100), f(100), f(100), f(100)}},
        {kScatterKeys, "4@10;8@-10", -1.0, {f(10), f(10), f(10), f(10)}},
        {kScatterKeys, "0@-10000;1@10000", 0.0,
         {f(-10000), line(0, -10000, 1, 10000, 0.33), f(0), f(10000)}},
        {kRightTwistKeys, "0@0;1@720", 0.0, {0, line(0, 0, 1, 720, 0.33), f(360), f(720)}},
        {kLeftTwistKeys, "0@-90;2@90", 0.04, {0, line(0, -90, 2, 90, 1.33), f(45), f(90)}},
    };
    for (const Case& c : cases) {
        Instance instance(filter_, kProbeWidth, 1);
        instance.Set(kScatter, 0.3);  // stands aside while there are keys
        instance.Set(c.param, c.keys);
        instance.Update(c.time);
        // Maps the keys parameter to its block of samples: 0 for scatter, 1 for right twist, 2 for
        // left twist, each kSampleTimes words long.
        const int param = c.param - kScatterKeys;
        for (int k = 0; k < probe::kSampleTimes; ++k) {
            EXPECT_EQ(instance.Word(probe::kSampled + param * probe::kSampleTimes + k),
                      c.expected[k])
                << c.keys << " sample " << k;
        }
        EXPECT_EQ(instance.GetText(c.param), c.keys);
    }
    // Without keys the host's value holds at every sample time.
    Instance plain(filter_, kProbeWidth, 1);
    // 0.3 is a scatter of 30 and 0.75 a twist of 180 degrees, the same at each sample because
    // nothing animates them.
    plain.Set(kScatter, 0.3);
    plain.Set(kRightTwist, 0.75);
    plain.Update(0.04);
    for (int k = 0; k < probe::kSampleTimes; ++k) {
        EXPECT_EQ(plain.Word(probe::kSampled + k), f(30));
        EXPECT_EQ(plain.Word(probe::kSampled + probe::kSampleTimes + k), f(180));
    }
}

TEST_F(ProbeFilter, KeysThatDoNotReadKeepTheSettingBeforeThem) {
    std::string longKeys;  // 300,000 characters: the warning quotes only its start
    while (longKeys.size() < 300000) longKeys += "0@1@";
    struct Case {
        int param;
        const char* keys;
        const char* warning;  // part of the one line on stderr
    };
    // The last row points into longKeys, which must not change while the cases are in use. A twist
    // of 40000 is refused here, although a twist set as a double is held at the Fixed16 ends
    // instead.
    const Case cases[] = {
        {kScatterKeys, "abc", "Scatter Keys: 'abc' is neither a number nor keyframes"},
        {kScatterKeys, "10@1;5@2", "keyframe frames must increase, but '5@2' follows frame 10"},
        {kScatterKeys, "0@1;0@2", "must increase"},
        {kScatterKeys, "0@20000", "value 20000 is outside the range -10000 to 10000"},
        {kScatterKeys, "0@nan", "bad keyframe '0@nan'"},
        {kScatterKeys, "0@1e308", "value 1e+308 is outside the range"},
        {kScatterKeys, "0@1;", "bad keyframe ''"},
        {kScatterKeys, "0@1;2=3", "mixes the keyframe forms"},
        {kRightTwistKeys, "0@40000", "Right Twist Keys: value 40000 is outside the range"},
        {kLeftTwistKeys, "0@\x01", "bad keyframe '0@\\x01'"},
        {kScatterKeys, longKeys.c_str(), "bad keyframe '0@1@0@1@0@1@0@1@0@1@0@1@0@1@0@1@0@1@0@1@0@1@0@1@...' (300000 characters)"},
    };
    for (const Case& c : cases) {
        Instance instance(filter_, kProbeWidth, 1);
        // A valid setting for the bad text to fall back on: the sample must still be 7 and the
        // getter must still return this text.
        instance.Set(c.param, "0@7");
        StderrCapture capture;
        instance.Set(c.param, c.keys);
        instance.Set(c.param, c.keys);  // the same text again says nothing more
        const std::string warning = capture.Text();
        EXPECT_NE(warning.find(c.warning), std::string::npos) << c.keys << ": " << warning;
        // Two identical Sets were made, so a single line also proves that the second one stayed
        // silent.
        EXPECT_EQ(warning.find('\n'), warning.size() - 1) << "one line: " << warning;
        EXPECT_LT(warning.size(), 300u) << "a short line: " << warning.substr(0, 300);
        instance.Update(0.0);
        const int param = c.param - kScatterKeys;
        EXPECT_EQ(instance.Word(probe::kSampled + param * probe::kSampleTimes), 7 * kFixedOne)
            << c.keys;
        EXPECT_EQ(instance.GetText(c.param), "0@7");
    }
    // Empty or blank keys, or a null string, hand the parameter back to the double.
    for (const char* empty : {"", "  ", static_cast<const char*>(nullptr)}) {
        Instance instance(filter_, kProbeWidth, 1);
        instance.Set(kScatter, 0.5);
        // Puts 7 in force first, so the 50 below shows that the double has taken over again and
        // the keys are gone.
        instance.Set(kScatterKeys, "0@7");
        instance.Set(kScatterKeys, empty);
        instance.Update(0.0);
        EXPECT_EQ(instance.Word(probe::kSampled), 50 * kFixedOne);
    }
}

TEST_F(ProbeFilter, RateAndUnitThatDoNotReadKeepTheirSetting) {
    Instance instance(filter_, kProbeWidth, 1);
    // Both settings differ from the defaults 25 and s, so a bad text that reset either one would
    // change the words checked below.
    instance.Set(kFrameRate, "24");
    instance.Set(kTimeUnit, "ms");
    StderrCapture capture;
    for (const char* bad : {"0", "-5", "abc", "", "24/0", "1e9"}) instance.Set(kFrameRate, bad);
    for (const char* bad : {"", "S", "seconds", "us"}) instance.Set(kTimeUnit, bad);
    const std::string warnings = capture.Text();
    EXPECT_NE(warnings.find("Frame Rate: '0' must be more than zero"), std::string::npos) << warnings;
    EXPECT_NE(warnings.find("Time Unit: 'us' is neither s nor ms"), std::string::npos) << warnings;
    // 1000 ms is one second, 2400 units at scale 2400. Read as seconds it would be a thousand
    // times more.
    instance.Update(1000.0);
    EXPECT_EQ(instance.Word(probe::kTimeScale), 2400);
    EXPECT_EQ(instance.Word(probe::kCurrentTime), 2400);
}

TEST_F(ProbeFilter, HostileCallsAreIgnored) {
    Instance instance(filter_, kProbeWidth, 1);
    // Differs from the defaults and is passed to the getter with an index past the end, so the
    // check below shows that nothing was written to it.
    double value = 0.25;
    filter_.setParam(instance.handle(), &value, -1);
    filter_.setParam(instance.handle(), &value, kParamCount);
    filter_.setParam(instance.handle(), nullptr, kScatter);
    filter_.getParam(instance.handle(), &value, kParamCount);
    EXPECT_EQ(value, 0.25);
    // The calls with a null instance or null frames have no result to compare; the test passes
    // them by getting to the next line.
    filter_.setParam(nullptr, &value, kScatter);
    filter_.update(nullptr, 0.0, instance.input().data(), instance.input().data());
    filter_.update(instance.handle(), 0.0, nullptr, nullptr);
    std::vector<uint32_t> out(instance.input().size());
    filter_.update2(instance.handle(), 0.0, instance.input().data(), nullptr, nullptr, out.data());
    // Same input, time and settings on both sides, so the frames must match. Update also shows
    // that the instance still renders after the ignored calls.
    EXPECT_EQ(out, instance.Update(0.0));  // update2 is update for a filter
    // A size with no pixels gives no instance, and neither does a width of 1048576.
    EXPECT_EQ(filter_.construct(0, 10), nullptr);
    EXPECT_EQ(filter_.construct(10, 0), nullptr);
    EXPECT_EQ(filter_.construct(1u << 20, 1), nullptr);
}

TEST_F(ProbeFilter, AFailedRenderPassesTheFrameThrough) {
    // The probe fails every render with a Scatter of exactly 66.
    Instance instance(filter_, kProbeWidth, 2);
    for (size_t i = 0; i < instance.input().size(); ++i) {
        // The multiplier gives the pixels varied values, so a blank or shifted output cannot be
        // mistaken for the input.
        instance.input()[i] = static_cast<uint32_t>(0x9E3779B9u * (i + 1));
    }
    // 0.66 * 100 is the 66 that makes the probe fail.
    instance.Set(kScatter, 0.66);
    StderrCapture capture;
    // Taken by value, so the comparison does not depend on the instance's buffer.
    const std::vector<uint32_t> out = instance.Update(0.0);
    EXPECT_NE(capture.Text().find("failed to render a frame (code 1234)"), std::string::npos);
    EXPECT_EQ(out, instance.input());
}

// A module that is missing, cut short (its segments reach past the end: mapped, a SIGBUS),
// a FIFO (a blocked open) or not a module at all: one warning naming why, then every frame
// passes through unchanged, as after a failed render, never black frames, a crash or a hang.
TEST(Frei0rFilter, WithoutALoadableModuleFramesPassThrough) {
    // Keeps the first 64 KiB of the real module, so the file still begins with a proper header but
    // lacks most of what that header describes.
    const auto truncated = [](const fs::path& to) {
        std::ifstream in(FENDROLITH_REAL_MODULE, std::ios::binary);
        std::string bytes(64 * 1024, '\0');
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        std::ofstream(to, std::ios::binary) << bytes;
    };
    const struct {
        const char* name;
        std::function<void(const fs::path&)> plant;
        const char* reason;
    } cases[] = {
        {"missing", [](const fs::path&) {}, "No such file"},
        {"truncated", truncated, "truncated"},
        {"fifo", [](const fs::path& to) { ASSERT_EQ(::mkfifo(to.c_str(), 0600), 0); }, "not a regular file"},
        {"text", [](const fs::path& to) { std::ofstream(to) << "not a module\n"; }, "invalid ELF header"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FilterTree tree(nullptr);
        // The bad file must be in place before init, in case the filter looks for its module that
        // early.
        c.plant(tree.module());
        Filter filter(tree.filter());
        // Covers everything from init to deinit, so the newline count at the end shows that two
        // frames and several settings together cause one warning.
        StderrCapture capture;
        EXPECT_EQ(filter.init(), 1);
        {
            // The inner scope destructs the instance before deinit, the usual order for a host.
            Instance instance(filter, 5, 3);
            for (size_t i = 0; i < instance.input().size(); ++i) {
                instance.input()[i] = static_cast<uint32_t>(0x9E3779B9u * (i + 1));
            }
            // The settings are accepted without a module; with one, the mode and the keys could
            // change the picture, so an equal frame means nothing was applied.
            instance.Set(kMode, "screen");
            instance.Set(kScatterKeys, "0@10;2@40");
            EXPECT_EQ(instance.Update(0.0), instance.input());
            EXPECT_EQ(instance.Update(0.04), instance.input());
        }
        filter.deinit();
        const std::string warning = capture.Text();
        EXPECT_NE(warning.find("cannot load the effect module"), std::string::npos) << warning;
        EXPECT_NE(warning.find("Fendrolith.so"), std::string::npos) << warning;
        EXPECT_NE(warning.find(c.reason), std::string::npos) << warning;
        EXPECT_EQ(std::count(warning.begin(), warning.end(), '\n'), 1) << warning;
    }
}

// ---- the real module ----

std::vector<uint32_t> Layer(unsigned width, unsigned height, uint32_t seed) {
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
    uint32_t state = seed;
    for (uint32_t& p : pixels) {
        // Unsigned arithmetic wraps at 32 bits, so a given seed produces the same picture on each
        // call and separate renders can be compared exactly.
        state = state * 1664525u + 1013904223u;
        p = state;
        // Happens when the top four bits are zero, about one pixel in sixteen. The mask clears the
        // top byte, which is alpha for RGBA bytes on a little-endian machine.
        if ((state >> 28) == 0) p &= 0x00FFFFFFu;  // some fully transparent pixels
    }
    return pixels;
}

// Values are in the host's units, so a twist of 0.5 is 0 degrees. Empty keys leave scatter to the
// double; otherwise the keys win over it.
struct RenderCase {
    double scatter, right, left;
    const char* keys;
};

// Creates its own instance, so parallel calls share nothing here but the loaded filter. Frame i
// uses seed i and time i * 0.04 s, which is frame i at the default 25 fps.
std::vector<std::vector<uint32_t>> RenderFrames(Filter& filter, const RenderCase& c,
                                                unsigned width, unsigned height, int frames) {
    Instance instance(filter, width, height);
    instance.Set(kScatter, c.scatter);
    instance.Set(kRightTwist, c.right);
    instance.Set(kLeftTwist, c.left);
    instance.Set(kShutterAngle, 0.25);
    instance.Set(kScatterKeys, c.keys);
    std::vector<std::vector<uint32_t>> out;
    for (int i = 0; i < frames; ++i) {
        instance.input() = Layer(width, height, static_cast<uint32_t>(i));
        // push_back copies the frame, which it has to, as Update returns a buffer that the next
        // pass overwrites.
        out.push_back(instance.Update(i * 0.04));
    }
    return out;
}

TEST(Frei0rFilter, TwoInstancesRenderOnTwoThreadsAtOnce) {
    Filter filter(FENDROLITH_FREI0R_FILTER);
    ASSERT_EQ(filter.init(), 1);
    // The first case twists by 72 and -36 degrees with a fixed scatter of 20. The second has no
    // twist, and its keys raise the scatter from 0 to 40 over the four frames.
    const RenderCase cases[2] = {{0.2, 0.6, 0.45, ""}, {0.05, 0.5, 0.5, "0@0;3@40"}};
    constexpr unsigned kWidth = 64, kHeight = 40;
    constexpr int kFrames = 4;
    std::vector<std::vector<uint32_t>> alone[2];
    // Rendered one after the other, these are the frames the threaded runs must reproduce.
    for (int i = 0; i < 2; ++i) alone[i] = RenderFrames(filter, cases[i], kWidth, kHeight, kFrames);
    // Both cases get the same layer for frame 1, so the difference comes from their settings. If
    // the results were equal, settings leaking from one instance into the other would go
    // unnoticed.
    EXPECT_NE(alone[0][1], alone[1][1]);
    EXPECT_NE(alone[1][0], alone[1][2]);  // the keys animate
    std::vector<std::vector<uint32_t>> together[2];
    std::thread threads[2];
    for (int i = 0; i < 2; ++i) {
        // i is captured by value because the loop changes it while the thread runs. Each thread
        // writes only its own element of together.
        threads[i] = std::thread([&, i] {
            together[i] = RenderFrames(filter, cases[i], kWidth, kHeight, kFrames);
        });
    }
    // The results may be read only after both joins.
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < 2; ++i) EXPECT_EQ(together[i], alone[i]) << "instance " << i;
    filter.deinit();
}

TEST(Frei0rFilter, OneInstanceCalledFromTwoThreadsRendersEachFrameWhole) {
    // A host that cuts frames into strips calls one instance from several threads; the calls
    // wait for each other, so every frame still renders as it would alone.
    Filter filter(FENDROLITH_FREI0R_FILTER);
    ASSERT_EQ(filter.init(), 1);
    constexpr unsigned kWidth = 48, kHeight = 32;
    const std::vector<uint32_t> layer = Layer(kWidth, kHeight, 7);
    Instance reference(filter, kWidth, kHeight);
    reference.Set(kScatter, 0.3);
    reference.input() = layer;
    const std::vector<uint32_t> expected = reference.Update(0.0);

    // Constructed directly because Instance renders into a single buffer of its own, while here
    // each thread needs a separate output.
    f0r_instance_t shared = filter.construct(kWidth, kHeight);
    ASSERT_NE(shared, nullptr);
    double scatter = 0.3;
    filter.setParam(shared, &scatter, kScatter);
    std::vector<uint32_t> outs[2] = {std::vector<uint32_t>(layer.size()),
                                     std::vector<uint32_t>(layer.size())};
    std::thread threads[2];
    for (int i = 0; i < 2; ++i) {
        threads[i] = std::thread([&, i] {
            // Both threads read one input and ask for the same frame, so however the calls
            // interleave, the result must be the expected frame. Each buffer ends up holding the
            // last of its five renders.
            for (int k = 0; k < 5; ++k) filter.update(shared, 0.0, layer.data(), outs[i].data());
        });
    }
    for (std::thread& t : threads) t.join();
    // Comes after the joins, since no call may still be using the instance.
    filter.destruct(shared);
    EXPECT_EQ(outs[0], expected);
    EXPECT_EQ(outs[1], expected);
    filter.deinit();
}

TEST(Frei0rFilter, InstancesOutliveDeinit) {
    // Some hosts destruct their instances only after f0r_deinit.
    Filter filter(FENDROLITH_FREI0R_FILTER);
    ASSERT_EQ(filter.init(), 1);
    // Declared after the Filter, so its destructor runs after deinit but before the library is
    // closed.
    Instance instance(filter, 16, 16);
    instance.Set(kScatter, 0.4);
    instance.input() = Layer(16, 16, 3);
    // A copy, because the Update below writes into the same buffer and a reference would compare
    // the frame with itself.
    const std::vector<uint32_t> before = instance.Update(0.0);
    filter.deinit();
    // Rendering must still work and give the same pixels, so deinit may not take away anything a
    // live instance needs.
    EXPECT_EQ(instance.Update(0.0), before);
}

}  // namespace
