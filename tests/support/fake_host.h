// The one recording stand-in for the compositing host, for unit tests that drive the effect
// through MainEntry or through its parts (RegisterParams, ReadParamValue, RenderFrame, ...).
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
//     host.Render(layer.world(), output.world());    // RenderFrame itself, on host.workers
//
// The fake is a configuration of the host kit. Every service records its calls in the public
// vectors below, in call order. Services that carry an effect reference find this instance
// through it; sine, cosine, square root, formatted print and the basic suite carry none and
// record into the most recently constructed FakeHost of the calling thread (the kit's service
// observer), so use one fake per thread. Copy and fill are the kit's: they really copy and
// clear the worlds' pixels (row padding is left alone). Failures are injected with the Fail*
// and Stop* calls; the on* hooks run first in their service and may throw, to reach
// MainEntry's failure mapping from inside a command.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "api/host_api.h"
#include "host/host_kit.h"
#include "api/world.h"
#include "support/test_world.h"

namespace fendrolith {
class RenderWorkers;
}

namespace fendrolith::test {

using host::ToFixed16;

class FakeHost final : public host::HostServices, public host::ServiceObserver {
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
    ~FakeHost() override = default;
    FakeHost(const FakeHost&) = delete;
    FakeHost& operator=(const FakeHost&) = delete;

    /// MainEntry(command, &in, &out, ParamList(), output, nullptr).
    int32_t Call(int32_t command, PixelWorld* output = nullptr);
    /// RenderFrame(&in, ParamList(), &output, workers) with `input` as the layer: the render
    /// without the shell around it.
    int32_t Render(const PixelWorld& input, PixelWorld& output);
    /// The threads Render draws with; none: one.
    RenderWorkers* workers = nullptr;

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
    /// A raw value at one time only; it comes before the constant or function set above.
    void SetParamRawAt(int32_t index, int32_t time, int32_t raw);
    void SetParamFixedAt(int32_t index, int32_t time, double value) {
        SetParamRawAt(index, time, ToFixed16(value));
    }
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
    /// Run in progress after onProgress, with the rows done, before the answer.
    std::function<void(int32_t rowsDone)> atRow;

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
    using MathKind = host::MathService;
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
    /// (index, time) of every check-out, in call order.
    std::vector<std::pair<int32_t, int32_t>> CheckedOut() const;
    /// (rows done, rows total) of every progress call, in call order.
    std::vector<std::pair<int32_t, int32_t>> ProgressRows() const;
    /// Successful check-outs minus check-ins; 0 when every check-out was paired.
    std::ptrdiff_t OutstandingCheckouts() const;
    /// True when no service of this fake has been called.
    bool NoCalls() const;

private:
    static std::size_t Slot(int32_t index) { return static_cast<std::size_t>(index); }
    int32_t RawValueAt(int32_t index, int32_t time) const;
    ParamDefinition DefinitionAt(int32_t index, int32_t time) const;

    int32_t CheckoutParam(int32_t index, int32_t time, int32_t timeStep, int32_t timeScale,
                          ParamDefinition* definition) override;
    int32_t CheckinParam(ParamDefinition* definition) override;
    int32_t AddParam(int32_t index, const ParamDefinition* definition) override;
    int32_t Progress(int32_t rowsDone, int32_t rowsTotal) override;
    int32_t CopyWorld(const PixelWorld* source, PixelWorld* destination, const void* sourceRect,
                      const void* destinationRect) override;
    int32_t FillWorld(const Pixel8* colour, const void* rect, PixelWorld* destination) override;
    void OnMath(MathKind kind, double argument) override;
    void OnFormat(const char* format) override;
    void OnAcquireSuite(const char* name, int32_t version) override;
    void OnReleaseSuite(const char* name, int32_t version) override;

    std::array<ParamDefinition, kParamCount> stored_{};
    std::array<std::function<int32_t(int32_t)>, kParamCount> valueAtTime_{};
    std::map<std::pair<int32_t, int32_t>, int32_t> rawAt_;  // (index, time) -> raw value
    std::array<ParamDefinition, kParamCount> listed_{};
    std::array<ParamDefinition*, kParamCount> list_{};
    int32_t failAddParamAt_ = 0;
    int32_t failAddParamCode_ = 0;
    int32_t failCheckoutCode_ = 0;
    int32_t failCheckoutIndex_ = -1;
    int32_t stopRow_ = -1;
    int32_t stopCode_ = 0;
    host::ObserveServices observing_{this};
};

}  // namespace fendrolith::test
