// Our host's services, written once. One set of service tables serves every host we build (the
// tool, the module probe, the benchmarks, the fuzzer, the tests); what differs between them is a
// configuration: a HostServices subclass that overrides the hooks it needs (parameters,
// progress, copy, fill), and an optional ServiceObserver for the services that carry no effect
// reference (maths, formatting, suites). Standard library only.
#pragma once

#include <cstdint>

#include "host/frame_timing.h"
#include "api/host_api.h"

namespace fendrolith::host {

/// The default copy: the overlapping top-left pixels, row by row; rectangles are not offered.
/// HostErrGeneric for a missing world or worlds of different depths.
int32_t CopyPixels(const PixelWorld* source, PixelWorld* destination);
/// The default fill: every pixel byte of the destination becomes 0 (padding is left alone).
int32_t ClearPixels(PixelWorld* destination);

/// The services one host call reaches through the input record's effect reference. Every hook
/// has the default a plain host gives; a configuration overrides what it serves or watches.
class HostServices {
public:
    HostServices() = default;
    virtual ~HostServices() = default;
    HostServices(const HostServices&) = delete;
    HostServices& operator=(const HostServices&) = delete;

    /// No parameters by default: HostErrGeneric.
    virtual int32_t CheckoutParam(int32_t index, int32_t time, int32_t timeStep, int32_t timeScale,
                                  ParamDefinition* definition);
    virtual int32_t CheckinParam(ParamDefinition* definition);
    /// Refused by default (HostErrGeneric): only parameter setup adds parameters.
    virtual int32_t AddParam(int32_t index, const ParamDefinition* definition);
    /// Never stops by default.
    virtual int32_t Progress(int32_t rowsDone, int32_t rowsTotal);
    virtual int32_t CopyWorld(const PixelWorld* source, PixelWorld* destination,
                              const void* sourceRect, const void* destinationRect);
    virtual int32_t FillWorld(const Pixel8* colour, const void* rect, PixelWorld* destination);

    /// An input record carrying `timing`, this object as its effect reference and the kit's
    /// service tables.
    HostInData MakeInData(const FrameTiming& timing = FrameTiming{});
};

/// The kit's service tables; their functions dispatch to the HostServices behind the effect
/// reference, or (maths, formatting, suites) to the calling thread's observer.
extern const HostParamServices kParamServices;
extern const HostUtilServices kUtilServices;
extern const HostBasicSuite kBasicSuite;

enum class MathService { Sine, Cosine, SquareRoot };

/// Sees the services that carry no effect reference, on the thread it is installed on.
class ServiceObserver {
public:
    virtual ~ServiceObserver() = default;
    virtual void OnMath(MathService service, double argument);
    virtual void OnFormat(const char* format);
    virtual void OnAcquireSuite(const char* name, int32_t version);
    virtual void OnReleaseSuite(const char* name, int32_t version);
};

/// Installs an observer on the calling thread for its lifetime; the one installed last sees the
/// calls. Restores the one before it on destruction, unless another has been installed since.
class ObserveServices {
public:
    explicit ObserveServices(ServiceObserver* observer);
    ~ObserveServices();
    ObserveServices(const ObserveServices&) = delete;
    ObserveServices& operator=(const ObserveServices&) = delete;

private:
    ServiceObserver* observer_;
    ServiceObserver* previous_;
};

}  // namespace fendrolith::host
