/*
 * Answers the services an effect calls and notes the calls for the test to inspect. Parameter
 * values are looked up in one place and reach the effect by two paths: the list built for Call and
 * Render at the current time, and check-outs at whatever time is asked. Hooks run before their
 * call is recorded, so a throwing hook leaves no record. Setters have to run before the call they
 * should affect, and the records keep growing, since nothing here clears them.
 */
#include "support/fake_host.h"

#include <utility>

#include "render/render_frame.h"
#include "shell/main_entry.h"

namespace fendrolith::test {
namespace {

ParamDefinition Blank(int32_t identifier, int32_t type) {
    ParamDefinition def;
    std::memset(&def, 0, sizeof def);
    def.identifier = identifier;
    def.type = type;
    return def;
}

}  // namespace

FakeHost::FakeHost()
    : basicSuite(host::kBasicSuite),
      paramServices(host::kParamServices),
      utilServices(host::kUtilServices) {
    host::FrameTiming timing;
    timing.timeStep = 1;
    timing.timeScale = 24;
    in = MakeInData(timing);
    // Has to follow the assignment of in, which replaces the whole record. The pointers lead to
    // this fake's own copies of the tables, so a test can change one without touching the kit's.
    in.basicSuite = &basicSuite;
    in.params = &paramServices;
    in.utils = &utilServices;

    stored_[0] = Blank(0, ParamTypeLayer);
    stored_[1] = Blank(1, ParamTypeFixedSlider);
    stored_[2] = Blank(2, ParamTypeAngle);
    stored_[3] = Blank(3, ParamTypeAngle);
    stored_[4] = Blank(4, ParamTypePopup);
    stored_[4].u.popup.value = 1;
}

int32_t FakeHost::Call(int32_t command, PixelWorld* output) {
    return MainEntry(command, &in, &out, ParamList(), output, nullptr);
}

int32_t FakeHost::Render(const PixelWorld& input, PixelWorld& output) {
    SetLayer(input);
    return RenderFrame(&in, ParamList(), &output, workers);
}

// Copies the world record but not the pixels it points to, so their memory must outlive the calls
// that use the layer.
void FakeHost::SetLayer(const PixelWorld& layer) { stored_[0].u.layer = layer; }

void FakeHost::SetParamRaw(int32_t index, int32_t raw) {
    SetParamFunction(index, [raw](int32_t) { return raw; });
}

void FakeHost::SetParamFunction(int32_t index, std::function<int32_t(int32_t)> rawAtTime) {
    if (index < 1 || index >= kParamCount) throw std::out_of_range("FakeHost: no such parameter");
    valueAtTime_[Slot(index)] = std::move(rawAtTime);
}

void FakeHost::SetParamRawAt(int32_t index, int32_t time, int32_t raw) {
    if (index < 1 || index >= kParamCount) throw std::out_of_range("FakeHost: no such parameter");
    rawAt_[{index, time}] = raw;
}

// Looks for the exact time first, then the function, then the stored word. With a constant 5 and 9
// set at time 2, time 2 gives 9 and time 3 gives 5.
int32_t FakeHost::RawValueAt(int32_t index, int32_t time) const {
    const auto at = rawAt_.find({index, time});
    if (at != rawAt_.end()) return at->second;
    const auto& valueAt = valueAtTime_[Slot(index)];
    if (valueAt) return valueAt(time);
    int32_t word = 0;
    std::memcpy(&word, &stored_[Slot(index)].u, sizeof word);
    return word;
}

ParamDefinition FakeHost::DefinitionAt(int32_t index, int32_t time) const {
    ParamDefinition def = stored_[Slot(index)];
    // Only the first word of the value block is replaced; the rest stays as registered. Index 0 is
    // left out because the word would overwrite the start of the layer world.
    if (index != 0) {
        const int32_t word = RawValueAt(index, time);
        std::memcpy(&def.u, &word, sizeof word);
    }
    return def;
}

// Rebuilds the members that the returned pointers lead to, so a second call also changes what an
// earlier list shows.
ParamDefinition** FakeHost::ParamList() {
    for (int32_t i = 0; i < kParamCount; ++i) {
        listed_[Slot(i)] = DefinitionAt(i, in.currentTime);
        list_[Slot(i)] = &listed_[Slot(i)];
    }
    return list_.data();
}

void FakeHost::FailAddParamAt(int32_t callNumber, int32_t code) {
    failAddParamAt_ = callNumber;
    failAddParamCode_ = code;
}

void FakeHost::FailCheckout(int32_t code, int32_t onlyIndex) {
    failCheckoutCode_ = code;
    failCheckoutIndex_ = onlyIndex;
}

void FakeHost::StopProgressAtRow(int32_t row, int32_t code) {
    stopRow_ = row;
    stopCode_ = code;
}

std::size_t FakeHost::CountMath(MathKind kind) const {
    std::size_t count = 0;
    for (const MathCall& call : mathCalls) count += call.kind == kind ? 1 : 0;
    return count;
}

std::vector<std::pair<int32_t, int32_t>> FakeHost::CheckedOut() const {
    std::vector<std::pair<int32_t, int32_t>> seen;
    for (const CheckoutCall& call : checkouts) seen.emplace_back(call.index, call.time);
    return seen;
}

std::vector<std::pair<int32_t, int32_t>> FakeHost::ProgressRows() const {
    std::vector<std::pair<int32_t, int32_t>> seen;
    for (const ProgressCall& call : progress) seen.emplace_back(call.rowsDone, call.rowsTotal);
    return seen;
}

std::ptrdiff_t FakeHost::OutstandingCheckouts() const {
    std::ptrdiff_t granted = 0;
    for (const CheckoutCall& call : checkouts) granted += call.result == HostErrNone ? 1 : 0;
    // Signed, so a check-in too many gives a negative count instead of wrapping round.
    return granted - static_cast<std::ptrdiff_t>(checkins.size());
}

bool FakeHost::NoCalls() const {
    return addParamCalls.empty() && checkouts.empty() && checkins.empty() && progress.empty() &&
           copies.empty() && fills.empty() && mathCalls.empty() && formatCalls.empty() &&
           acquires.empty() && releases.empty();
}

int32_t FakeHost::CheckoutParam(int32_t index, int32_t time, int32_t timeStep,
                                int32_t timeScale, ParamDefinition* definition) {
    if (onCheckout) onCheckout();
    int32_t result = HostErrNone;
    if (index < 0 || index >= kParamCount || definition == nullptr) {
        result = HostErrGeneric;
    } else if (failCheckoutCode_ != 0 && (failCheckoutIndex_ < 0 || failCheckoutIndex_ == index)) {
        result = failCheckoutCode_;
    } else {
        *definition = DefinitionAt(index, time);
    }
    checkouts.push_back({index, time, timeStep, timeScale, result});
    return result;
}

int32_t FakeHost::CheckinParam(ParamDefinition* definition) {
    checkins.push_back(*definition);
    return HostErrNone;
}

int32_t FakeHost::AddParam(int32_t index, const ParamDefinition* definition) {
    if (onAddParam) onAddParam();
    // Counts refused calls too, while slots follow the accepted ones: if call 2 is refused, call 3
    // fills slot 2.
    const auto callNumber = static_cast<int32_t>(addParamCalls.size()) + 1;
    const int32_t result = callNumber == failAddParamAt_ ? failAddParamCode_ : 0;
    addParamCalls.push_back({index, *definition, result});
    if (result != HostErrNone) return result;
    addedParams.push_back(*definition);
    // Taken after the push, so the first accepted definition goes to slot 1 and the layer keeps
    // slot 0. A fifth would be recorded but not stored.
    const std::size_t slot = addedParams.size();
    if (slot < stored_.size()) stored_[slot] = *definition;
    return HostErrNone;
}

int32_t FakeHost::Progress(int32_t rowsDone, int32_t rowsTotal) {
    if (onProgress) onProgress();
    progress.push_back({rowsDone, rowsTotal});
    if (atRow) atRow(rowsDone);
    // With stop row 3, rows 0 to 2 get no error, and row 3 and later ones get the code. The
    // default of -1 switches this off.
    return stopRow_ >= 0 && rowsDone >= stopRow_ ? stopCode_ : HostErrNone;
}

int32_t FakeHost::CopyWorld(const PixelWorld* source, PixelWorld* destination,
                            const void* sourceRect, const void* destinationRect) {
    if (onCopy) onCopy();
    // Recorded before the failure test, so a refused copy is still listed, with the code it
    // returned.
    copies.push_back({source, destination, sourceRect != nullptr || destinationRect != nullptr,
                      copyResult});
    if (copyResult != HostErrNone) return copyResult;
    return host::CopyPixels(source, destination);
}

int32_t FakeHost::FillWorld(const Pixel8* colour, const void* rect, PixelWorld* destination) {
    if (onFill) onFill();
    fills.push_back({nullptr, destination, colour != nullptr || rect != nullptr, fillResult});
    if (fillResult != HostErrNone) return fillResult;
    return host::ClearPixels(destination);
}

void FakeHost::OnMath(MathKind kind, double argument) { mathCalls.push_back({kind, argument}); }
void FakeHost::OnFormat(const char* format) { formatCalls.emplace_back(format); }
void FakeHost::OnAcquireSuite(const char* name, int32_t version) {
    acquires.push_back({name, version});
}
void FakeHost::OnReleaseSuite(const char* name, int32_t version) {
    releases.push_back({name, version});
}

}  // namespace fendrolith::test
