#include "support/fake_host.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <utility>

#include "shell/main_entry.h"

namespace fendrolith::test {
namespace {

// The fake that the services without an effect reference record into (test code only).
thread_local FakeHost* currentHost = nullptr;

std::size_t PixelSize(const PixelWorld& world) {
    return (world.flags & HOST_WORLD_FLAG_DEEP) != 0 ? sizeof(Pixel16) : sizeof(Pixel8);
}

unsigned char* RowStart(const PixelWorld& world, int32_t y) {
    return static_cast<unsigned char*>(world.data) + std::ptrdiff_t{y} * world.rowBytes;
}

ParamDefinition Blank(int32_t identifier, int32_t type) {
    ParamDefinition def;
    std::memset(&def, 0, sizeof def);
    def.identifier = identifier;
    def.type = type;
    return def;
}

}  // namespace

Fixed16 ToFixed16(double value) { return static_cast<Fixed16>(std::lround(value * 65536.0)); }

FakeHost::FakeHost() : previous_(currentHost) {
    currentHost = this;

    basicSuite.acquireSuite = &AcquireSuite;
    basicSuite.releaseSuite = &ReleaseSuite;
    paramServices.checkoutParam = &CheckoutParam;
    paramServices.checkinParam = &CheckinParam;
    paramServices.addParam = &AddParam;
    utilServices.progress = &Progress;
    utilServices.copyWorld = &CopyWorld;
    utilServices.fillWorld = &FillWorld;
    utilServices.sine = &Sine;
    utilServices.cosine = &Cosine;
    utilServices.squareRoot = &SquareRoot;
    utilServices.formatText = &FormatText;

    in.effectRef = this;
    in.currentTime = 0;
    in.timeStep = 1;
    in.timeScale = 24;
    in.downsampleX = {1, 1};
    in.downsampleY = {1, 1};
    in.pixelAspectRatio = {1, 1};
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

FakeHost::~FakeHost() {
    if (currentHost == this) currentHost = previous_;
}

int32_t FakeHost::Call(int32_t command, PixelWorld* output) {
    return MainEntry(command, &in, &out, ParamList(), output, nullptr);
}

void FakeHost::SetLayer(const PixelWorld& layer) { stored_[0].u.layer = layer; }

void FakeHost::SetParamRaw(int32_t index, int32_t raw) {
    SetParamFunction(index, [raw](int32_t) { return raw; });
}

void FakeHost::SetParamFunction(int32_t index, std::function<int32_t(int32_t)> rawAtTime) {
    if (index < 1 || index >= kParamCount) throw std::out_of_range("FakeHost: no such parameter");
    valueAtTime_[Slot(index)] = std::move(rawAtTime);
}

int32_t FakeHost::RawValueAt(int32_t index, int32_t time) const {
    const auto& valueAt = valueAtTime_[Slot(index)];
    if (valueAt) return valueAt(time);
    int32_t word = 0;
    std::memcpy(&word, &stored_[Slot(index)].u, sizeof word);
    return word;
}

ParamDefinition FakeHost::DefinitionAt(int32_t index, int32_t time) const {
    ParamDefinition def = stored_[Slot(index)];
    if (index != 0) {
        const int32_t word = RawValueAt(index, time);
        std::memcpy(&def.u, &word, sizeof word);
    }
    return def;
}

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

std::ptrdiff_t FakeHost::OutstandingCheckouts() const {
    std::ptrdiff_t granted = 0;
    for (const CheckoutCall& call : checkouts) granted += call.result == HostErrNone ? 1 : 0;
    return granted - static_cast<std::ptrdiff_t>(checkins.size());
}

bool FakeHost::NoCalls() const {
    return addParamCalls.empty() && checkouts.empty() && checkins.empty() && progress.empty() &&
           copies.empty() && fills.empty() && mathCalls.empty() && formatCalls.empty() &&
           acquires.empty() && releases.empty();
}

int32_t FakeHost::CheckoutParam(void* ref, int32_t index, int32_t time, int32_t timeStep,
                                int32_t timeScale, ParamDefinition* definition) {
    FakeHost& host = From(ref);
    if (host.onCheckout) host.onCheckout();
    int32_t result = HostErrNone;
    if (index < 0 || index >= kParamCount || definition == nullptr) {
        result = HostErrGeneric;
    } else if (host.failCheckoutCode_ != 0 &&
               (host.failCheckoutIndex_ < 0 || host.failCheckoutIndex_ == index)) {
        result = host.failCheckoutCode_;
    } else {
        *definition = host.DefinitionAt(index, time);
    }
    host.checkouts.push_back({index, time, timeStep, timeScale, result});
    return result;
}

int32_t FakeHost::CheckinParam(void* ref, ParamDefinition* definition) {
    FakeHost& host = From(ref);
    host.checkins.push_back(*definition);
    return HostErrNone;
}

int32_t FakeHost::AddParam(void* ref, int32_t index, const ParamDefinition* definition) {
    FakeHost& host = From(ref);
    if (host.onAddParam) host.onAddParam();
    const auto callNumber = static_cast<int32_t>(host.addParamCalls.size()) + 1;
    const int32_t result = callNumber == host.failAddParamAt_ ? host.failAddParamCode_ : 0;
    host.addParamCalls.push_back({index, *definition, result});
    if (result != HostErrNone) return result;
    host.addedParams.push_back(*definition);
    const std::size_t slot = host.addedParams.size();
    if (slot < host.stored_.size()) host.stored_[slot] = *definition;
    return HostErrNone;
}

int32_t FakeHost::Progress(void* ref, int32_t rowsDone, int32_t rowsTotal) {
    FakeHost& host = From(ref);
    if (host.onProgress) host.onProgress();
    host.progress.push_back({rowsDone, rowsTotal});
    return host.stopRow_ >= 0 && rowsDone >= host.stopRow_ ? host.stopCode_ : HostErrNone;
}

int32_t FakeHost::CopyWorld(void* ref, const PixelWorld* source, PixelWorld* destination,
                            const void* sourceRect, const void* destinationRect) {
    FakeHost& host = From(ref);
    if (host.onCopy) host.onCopy();
    host.copies.push_back({source, destination, sourceRect != nullptr || destinationRect != nullptr,
                           host.copyResult});
    if (host.copyResult != HostErrNone) return host.copyResult;
    const int32_t width = std::min(source->width, destination->width);
    const int32_t height = std::min(source->height, destination->height);
    const std::size_t rowBytes = static_cast<std::size_t>(std::max(width, 0)) * PixelSize(*source);
    for (int32_t y = 0; y < height; ++y) {
        std::memmove(RowStart(*destination, y), RowStart(*source, y), rowBytes);
    }
    return HostErrNone;
}

int32_t FakeHost::FillWorld(void* ref, const Pixel8* colour, const void* rect,
                            PixelWorld* destination) {
    FakeHost& host = From(ref);
    if (host.onFill) host.onFill();
    host.fills.push_back({nullptr, destination, colour != nullptr || rect != nullptr,
                          host.fillResult});
    if (host.fillResult != HostErrNone) return host.fillResult;
    const std::size_t rowBytes =
        static_cast<std::size_t>(std::max(destination->width, 0)) * PixelSize(*destination);
    for (int32_t y = 0; y < destination->height; ++y) {
        std::memset(RowStart(*destination, y), 0, rowBytes);
    }
    return HostErrNone;
}

double FakeHost::Sine(double radians) {
    if (currentHost != nullptr) currentHost->mathCalls.push_back({MathKind::Sine, radians});
    return std::sin(radians);
}

double FakeHost::Cosine(double radians) {
    if (currentHost != nullptr) currentHost->mathCalls.push_back({MathKind::Cosine, radians});
    return std::cos(radians);
}

double FakeHost::SquareRoot(double value) {
    if (currentHost != nullptr) currentHost->mathCalls.push_back({MathKind::SquareRoot, value});
    return std::sqrt(value);
}

int32_t FakeHost::FormatText(char* buffer, const char* format, ...) {
    if (currentHost != nullptr) currentHost->formatCalls.emplace_back(format);
    va_list args;
    va_start(args, format);
    const int written = std::vsprintf(buffer, format, args);
    va_end(args);
    return written < 0 ? HostErrGeneric : HostErrNone;
}

int32_t FakeHost::AcquireSuite(const char* name, int32_t version, const void** suite) {
    if (currentHost != nullptr) currentHost->acquires.push_back({name, version});
    if (suite != nullptr) *suite = nullptr;
    return HostErrGeneric;  // the fake offers no suites
}

int32_t FakeHost::ReleaseSuite(const char* name, int32_t version) {
    if (currentHost != nullptr) currentHost->releases.push_back({name, version});
    return HostErrNone;
}

}  // namespace fendrolith::test
