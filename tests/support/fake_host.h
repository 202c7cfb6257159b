// A recording stand-in for the compositing host, for unit tests that drive the effect through
// MainEntry or through its parts (RegisterParams, ReadParamValue, RenderFrame, ...).
//
// Typical use:
//
//     test::FakeHost host;                           // in, out and every service table wired up
//     test::TestWorld<Pixel8> layer(8, 4), output(8, 4);
//     host.SetLayer(layer.world());                  // entry 0 of the parameter list
//     host.SetParamFixed(ParamScatter, 12.5);        // or SetParamRaw / SetParamFunction
//     host.SetParamRaw(ParamTransferMode, 2);
//     int32_t code = host.Call(HostCmdRender, &output.world());
//     EXPECT_EQ(host.progress.size(), 4u);
//
// Every service records its calls in the public vectors below, in call order. Services that
// carry an effect reference find this instance through it; sine, cosine, square root,
// formatted print and the basic suite carry none and record into the most recently constructed
// FakeHost of the calling thread (a thread_local pointer, test code only), so use one fake per
// thread. Copy and fill really copy and clear the worlds' pixels (row padding is left alone). Failures are injected with the Fail* and
// Stop* calls; the on* hooks run first in their service and may throw, to reach MainEntry's
// failure mapping from inside a command.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/host_api.h"

namespace fendrolith::test {

/// A host pixel buffer over a std::vector, in 8 or 16 bits, with optional row padding and rows
/// stored bottom-up (negative row stride). Bytes outside the pixels (padding and guard areas
/// before and after the rows) hold kGuardByte, so a test can see any write outside the image.
enum class RowOrder { TopDown, BottomUp };

template <class Pixel>
class TestWorld {
public:
    static constexpr unsigned char kGuardByte = 0xA5;
    static constexpr std::size_t kGuardBytes = 64;

    /// Pixels start all zero. paddingBytes is added to every row and must keep rows aligned.
    TestWorld(int32_t width, int32_t height, int32_t paddingBytes = 0,
              RowOrder order = RowOrder::TopDown)
        : width_(width), height_(height) {
        if (width < 0 || height < 0 || paddingBytes < 0 ||
            paddingBytes % static_cast<int32_t>(alignof(Pixel)) != 0) {
            throw std::invalid_argument("TestWorld: bad size or padding");
        }
        rowStride_ = static_cast<std::size_t>(width) * sizeof(Pixel) +
                     static_cast<std::size_t>(paddingBytes);
        storage_.assign(2 * kGuardBytes + rowStride_ * static_cast<std::size_t>(height),
                        kGuardByte);
        unsigned char* rows = storage_.data() + kGuardBytes;
        world_.flags = sizeof(Pixel) == sizeof(Pixel16) ? HOST_WORLD_FLAG_DEEP : 0;
        world_.width = width;
        world_.height = height;
        if (order == RowOrder::TopDown || height == 0) {
            world_.data = rows;
            world_.rowBytes = static_cast<int32_t>(rowStride_);
        } else {
            world_.data = rows + rowStride_ * static_cast<std::size_t>(height - 1);
            world_.rowBytes = -static_cast<int32_t>(rowStride_);
        }
        Fill(Pixel{});
    }

    TestWorld(const TestWorld&) = delete;
    TestWorld& operator=(const TestWorld&) = delete;

    PixelWorld& world() { return world_; }
    const PixelWorld& world() const { return world_; }
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }

    Pixel& at(int32_t x, int32_t y) { return *reinterpret_cast<Pixel*>(Address(x, y)); }
    const Pixel& at(int32_t x, int32_t y) const {
        return *reinterpret_cast<const Pixel*>(Address(x, y));
    }

    void Fill(const Pixel& pixel) {
        for (int32_t y = 0; y < height_; ++y)
            for (int32_t x = 0; x < width_; ++x) at(x, y) = pixel;
    }

    /// The pixels row by row from the top, for whole-image comparisons.
    std::vector<Pixel> Pixels() const {
        std::vector<Pixel> pixels;
        pixels.reserve(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_));
        for (int32_t y = 0; y < height_; ++y)
            for (int32_t x = 0; x < width_; ++x) pixels.push_back(at(x, y));
        return pixels;
    }

    /// True while no byte outside the pixels (row padding, guard areas) has been written.
    bool OutsideUntouched() const {
        const std::size_t pixelBytes = static_cast<std::size_t>(width_) * sizeof(Pixel);
        for (std::size_t i = 0; i < storage_.size(); ++i) {
            const bool inRows = i >= kGuardBytes && i < storage_.size() - kGuardBytes;
            if (inRows && (i - kGuardBytes) % rowStride_ < pixelBytes) continue;
            if (storage_[i] != kGuardByte) return false;
        }
        return true;
    }

private:
    unsigned char* Address(int32_t x, int32_t y) const {
        auto* data = static_cast<unsigned char*>(world_.data);
        return data + std::ptrdiff_t{y} * world_.rowBytes +
               std::ptrdiff_t{x} * static_cast<std::ptrdiff_t>(sizeof(Pixel));
    }

    int32_t width_;
    int32_t height_;
    std::size_t rowStride_ = 0;
    std::vector<unsigned char> storage_;
    PixelWorld world_{};
};

/// Raw Fixed16 of a value, rounded to nearest.
Fixed16 ToFixed16(double value);

class FakeHost {
public:
    static constexpr int32_t kParamCount = 5;

    /// Records the host hands the effect; in.effectRef points to this instance and the service
    /// pointers to the tables below. Defaults: time 0, time step 1, time scale 24, shutter angle
    /// and phase 0, downsampling and pixel aspect 1/1; out all zero.
    HostInData in{};
    HostOutData out{};
    HostBasicSuite basicSuite{};
    HostParamServices paramServices{};
    HostUtilServices utilServices{};

    FakeHost();
    ~FakeHost();
    FakeHost(const FakeHost&) = delete;
    FakeHost& operator=(const FakeHost&) = delete;

    /// MainEntry(command, &in, &out, ParamList(), output, nullptr).
    int32_t Call(int32_t command, PixelWorld* output = nullptr);

    // --- Parameters ------------------------------------------------------------------------
    // The fake holds one definition per index 0 ... 4, typed as the effect registers them
    // (Scatter slider, two angles, popup with value 1); definitions the effect adds through
    // addParam replace them in order, as a real host would store them. A check-out copies the
    // definition and puts the value at the requested time into the first word of its value
    // block (index 0: the layer world).

    /// Entry 0 of the parameter list and of check-outs of index 0.
    void SetLayer(const PixelWorld& layer);
    /// A constant raw value: Fixed16 for the slider and the angles, int32 for the popup.
    void SetParamRaw(int32_t index, int32_t raw);
    void SetParamFixed(int32_t index, double value) { SetParamRaw(index, ToFixed16(value)); }
    /// The raw value as a function of the check-out time.
    void SetParamFunction(int32_t index, std::function<int32_t(int32_t time)> rawAtTime);
    /// The host's parameter list: five pointers, values at in.currentTime, entry 0 the layer.
    ParamDefinition** ParamList();
    /// The definition the fake stores for `index` (value block as last set up).
    const ParamDefinition& StoredParam(int32_t index) const { return stored_.at(Slot(index)); }

    // --- Failures ----------------------------------------------------------------------------
    /// The callNumber-th addParam call (counting from 1) returns `code` and adds nothing.
    void FailAddParamAt(int32_t callNumber, int32_t code);
    /// Check-outs (of `onlyIndex`, or of every index when it is -1) return `code`, leave the
    /// definition untouched and need no check-in.
    void FailCheckout(int32_t code, int32_t onlyIndex = -1);
    /// progress returns `code` once rowsDone reaches `row`.
    void StopProgressAtRow(int32_t row, int32_t code);
    /// copyWorld / fillWorld return this code and do nothing when it is nonzero.
    int32_t copyResult = 0;
    int32_t fillResult = 0;

    /// Run first in their service; a test may throw from them.
    std::function<void()> onAddParam;
    std::function<void()> onCheckout;
    std::function<void()> onProgress;
    std::function<void()> onCopy;
    std::function<void()> onFill;

    // --- Records, in call order ------------------------------------------------------------
    struct AddParamCall {
        int32_t index;
        ParamDefinition definition;
        int32_t result;
    };
    struct CheckoutCall {
        int32_t index;
        int32_t time;
        int32_t timeStep;
        int32_t timeScale;
        int32_t result;
    };
    struct ProgressCall {
        int32_t rowsDone;
        int32_t rowsTotal;
    };
    struct WorldCall {
        const PixelWorld* source;  // null for fills
        PixelWorld* destination;
        bool colourOrRectGiven;    // any rectangle or colour pointer non-null
        int32_t result;
    };
    enum class MathKind { Sine, Cosine, SquareRoot };
    struct MathCall {
        MathKind kind;
        double argument;
    };
    struct SuiteCall {
        std::string name;
        int32_t version;
    };

    std::vector<AddParamCall> addParamCalls;    // refused ones included (result != 0)
    std::vector<ParamDefinition> addedParams;   // accepted ones only
    std::vector<CheckoutCall> checkouts;        // failed ones included (result != 0)
    std::vector<ParamDefinition> checkins;      // the definitions handed back
    std::vector<ProgressCall> progress;
    std::vector<WorldCall> copies;
    std::vector<WorldCall> fills;
    std::vector<MathCall> mathCalls;
    std::vector<std::string> formatCalls;       // the format strings
    std::vector<SuiteCall> acquires;
    std::vector<SuiteCall> releases;

    std::size_t CountMath(MathKind kind) const;
    /// Successful check-outs minus check-ins; 0 when every check-out was paired.
    std::ptrdiff_t OutstandingCheckouts() const;
    /// True when no service of this fake has been called.
    bool NoCalls() const;

private:
    static std::size_t Slot(int32_t index) { return static_cast<std::size_t>(index); }
    int32_t RawValueAt(int32_t index, int32_t time) const;
    ParamDefinition DefinitionAt(int32_t index, int32_t time) const;

    static FakeHost& From(void* effectRef) { return *static_cast<FakeHost*>(effectRef); }
    static int32_t CheckoutParam(void* ref, int32_t index, int32_t time, int32_t timeStep,
                                 int32_t timeScale, ParamDefinition* definition);
    static int32_t CheckinParam(void* ref, ParamDefinition* definition);
    static int32_t AddParam(void* ref, int32_t index, const ParamDefinition* definition);
    static int32_t Progress(void* ref, int32_t rowsDone, int32_t rowsTotal);
    static int32_t CopyWorld(void* ref, const PixelWorld* source, PixelWorld* destination,
                             const void* sourceRect, const void* destinationRect);
    static int32_t FillWorld(void* ref, const Pixel8* colour, const void* rect,
                             PixelWorld* destination);
    static double Sine(double radians);
    static double Cosine(double radians);
    static double SquareRoot(double value);
    static int32_t FormatText(char* buffer, const char* format, ...);
    static int32_t AcquireSuite(const char* name, int32_t version, const void** suite);
    static int32_t ReleaseSuite(const char* name, int32_t version);

    std::array<ParamDefinition, kParamCount> stored_{};
    std::array<std::function<int32_t(int32_t)>, kParamCount> valueAtTime_{};
    std::array<ParamDefinition, kParamCount> listed_{};
    std::array<ParamDefinition*, kParamCount> list_{};
    int32_t failAddParamAt_ = 0;
    int32_t failAddParamCode_ = 0;
    int32_t failCheckoutCode_ = 0;
    int32_t failCheckoutIndex_ = -1;
    int32_t stopRow_ = -1;
    int32_t stopCode_ = 0;
    FakeHost* previous_ = nullptr;
};

}  // namespace fendrolith::test
