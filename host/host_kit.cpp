/*
 * Gives a host the function tables it hands to an effect and routes the calls back into C++
 * objects. MakeInData stores the HostServices object as the effect reference. The parameter,
 * progress, copy and fill functions cast that reference back and call the matching virtual hook,
 * whose default here either refuses, succeeds without action or works on whole worlds. Maths,
 * formatting and suite calls arrive without a reference, so they report to a thread-local observer
 * that ObserveServices swaps in and out.
 */
#include "host/host_kit.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "api/world.h"

namespace fendrolith::host {
namespace {

// The services without an effect reference report here (a thread's own, so that frames
// rendered on several threads keep apart).
thread_local ServiceObserver* tObserver = nullptr;

// The cast is valid only for a pointer that was stored as a HostServices*, which is what
// MakeInData does; a subclass pointer converted straight to void* need not have the same address.
HostServices& ServicesOf(void* effectRef) { return *static_cast<HostServices*>(effectRef); }

int32_t CheckoutService(void* effectRef, int32_t index, int32_t time, int32_t timeStep,
                        int32_t timeScale, ParamDefinition* definition) {
    return ServicesOf(effectRef).CheckoutParam(index, time, timeStep, timeScale, definition);
}

int32_t CheckinService(void* effectRef, ParamDefinition* definition) {
    return ServicesOf(effectRef).CheckinParam(definition);
}

int32_t AddParamService(void* effectRef, int32_t index, const ParamDefinition* definition) {
    return ServicesOf(effectRef).AddParam(index, definition);
}

int32_t ProgressService(void* effectRef, int32_t rowsDone, int32_t rowsTotal) {
    return ServicesOf(effectRef).Progress(rowsDone, rowsTotal);
}

int32_t CopyService(void* effectRef, const PixelWorld* source, PixelWorld* destination,
                    const void* sourceRect, const void* destinationRect) {
    return ServicesOf(effectRef).CopyWorld(source, destination, sourceRect, destinationRect);
}

int32_t FillService(void* effectRef, const Pixel8* colour, const void* rect,
                    PixelWorld* destination) {
    return ServicesOf(effectRef).FillWorld(colour, rect, destination);
}

// The result is already computed when the observer is told, and the observer gets only a copy of
// the argument, so watching cannot change what the effect receives.
double Observed(MathService service, double argument, double result) {
    if (tObserver != nullptr) tObserver->OnMath(service, argument);
    return result;
}

double SineService(double radians) {
    return Observed(MathService::Sine, radians, std::sin(radians));
}
double CosineService(double radians) {
    return Observed(MathService::Cosine, radians, std::cos(radians));
}
double SquareRootService(double value) {
    return Observed(MathService::SquareRoot, value, std::sqrt(value));
}

// The interface gives no buffer size: the module sizes its buffers for what it formats.
int32_t FormatService(char* buffer, const char* format, ...) {
    // The observer sees the format text alone, before formatting; the arguments are not passed on.
    if (tObserver != nullptr) tObserver->OnFormat(format);
    va_list args;
    va_start(args, format);
    const int written = std::vsprintf(buffer, format, args);
    va_end(args);
    return written;
}

int32_t AcquireSuiteService(const char* name, int32_t version, const void** suite) {
    if (tObserver != nullptr) tObserver->OnAcquireSuite(name, version);
    // Cleared before the failure is returned, so a caller that ignores the error code finds null
    // instead of an old pointer. A null `suite` is accepted.
    if (suite != nullptr) *suite = nullptr;
    return HostErrGeneric;  // we offer no suites beyond the service tables
}

int32_t ReleaseSuiteService(const char* name, int32_t version) {
    if (tObserver != nullptr) tObserver->OnReleaseSuite(name, version);
    return HostErrNone;
}

}  // namespace

// The entries are matched to the struct's fields by position. The sine, cosine and square root
// functions share one signature, so swapping them would still compile.
const HostParamServices kParamServices{CheckoutService, CheckinService, AddParamService};
const HostUtilServices kUtilServices{ProgressService, CopyService,       FillService,
                                     SineService,     CosineService,     SquareRootService,
                                     FormatService};
const HostBasicSuite kBasicSuite{AcquireSuiteService, ReleaseSuiteService};

int32_t CopyPixels(const PixelWorld* source, PixelWorld* destination) {
    if (source == nullptr || destination == nullptr) return HostErrGeneric;
    // One byte count serves both worlds below, which holds only when their pixels have the same
    // size.
    if (PixelBytes(*source) != PixelBytes(*destination)) return HostErrGeneric;
    const int32_t rows = std::min(source->height, destination->height);
    const int32_t columns = std::min(source->width, destination->width);
    // Nothing to copy counts as success. The test must come before the cast to size_t, where a
    // negative width would become a huge count. For 100x50 into 80x60, 80 columns and 50 rows are
    // copied.
    if (rows <= 0 || columns <= 0) return HostErrNone;
    const std::size_t bytes =
        static_cast<std::size_t>(columns) * static_cast<std::size_t>(PixelBytes(*source));
    for (int32_t y = 0; y < rows; ++y) {
        // memmove, because a source row and its destination row may overlap when both worlds share
        // memory.
        std::memmove(WorldRow(*destination, y), WorldRow(*source, y), bytes);
    }
    return HostErrNone;
}

int32_t ClearPixels(PixelWorld* destination) {
    if (destination == nullptr) return HostErrGeneric;
    const std::size_t bytes = RowPixelBytes(*destination);
    if (bytes == 0) return HostErrNone;
    for (int32_t y = 0; y < destination->height; ++y) {
        std::memset(WorldRow(*destination, y), 0, bytes);
    }
    return HostErrNone;
}

int32_t HostServices::CheckoutParam(int32_t, int32_t, int32_t, int32_t, ParamDefinition*) {
    return HostErrGeneric;
}
int32_t HostServices::CheckinParam(ParamDefinition*) { return HostErrNone; }
int32_t HostServices::AddParam(int32_t, const ParamDefinition*) { return HostErrGeneric; }
int32_t HostServices::Progress(int32_t, int32_t) { return HostErrNone; }
int32_t HostServices::CopyWorld(const PixelWorld* source, PixelWorld* destination, const void*,
                                const void*) {
    return CopyPixels(source, destination);
}
int32_t HostServices::FillWorld(const Pixel8*, const void*, PixelWorld* destination) {
    return ClearPixels(destination);
}

// The record holds a plain pointer to this object, so the object must outlive every call made
// through the record. Fields not set here stay zero from the initialisation.
HostInData HostServices::MakeInData(const FrameTiming& timing) {
    HostInData in{};
    in.effectRef = this;
    ApplyFrameTiming(timing, in);
    in.basicSuite = &kBasicSuite;
    in.params = &kParamServices;
    in.utils = &kUtilServices;
    return in;
}

void ServiceObserver::OnMath(MathService, double) {}
void ServiceObserver::OnFormat(const char*) {}
void ServiceObserver::OnAcquireSuite(const char*, int32_t) {}
void ServiceObserver::OnReleaseSuite(const char*, int32_t) {}

// The previous observer is saved in the initialiser list, before the body replaces it. A null
// observer switches reporting off for the lifetime of the object.
ObserveServices::ObserveServices(ServiceObserver* observer)
    : observer_(observer), previous_(tObserver) {
    tObserver = observer;
}

// Must run on the thread that constructed the object, as tObserver is separate for each thread.
// With A installed and then B, destroying B brings back A, and destroying A brings back what
// preceded it.
ObserveServices::~ObserveServices() {
    if (tObserver == observer_) tObserver = previous_;
}

}  // namespace fendrolith::host
