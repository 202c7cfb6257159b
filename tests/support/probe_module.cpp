// A stand-in effect module for the tool's tests. It registers the four parameters the tool
// expects and, when asked to render, writes what the host handed it (the input record's timing
// fields, the world sizes and the parameter values at a few times) into the first row of the
// output world as little-endian int32 words, one per 8-bit pixel. A Scatter of exactly 66 makes
// the render fail with code 1234, and one of 44 with the out-of-memory code. Built once more without MainEntry, it is a module that lacks
// an entry point.
#include <cstring>

#include "api/host_api.h"
#include "tests/support/probe_layout.h"

namespace {

using namespace fendrolith::probe;

[[maybe_unused]] int32_t AddParams(HostInData* in, HostOutData* out) {
    ParamDefinition definition;
    const auto start = [&](int32_t id, int32_t type, const char* name) {
        std::memset(&definition, 0, sizeof definition);
        definition.identifier = id;
        definition.type = type;
        std::strncpy(definition.name, name, sizeof definition.name - 1);
    };
    start(1, ParamTypeFixedSlider, "Scatter");
    definition.u.slider.validMin = -10000 * 65536;
    definition.u.slider.validMax = 10000 * 65536;
    definition.u.slider.sliderMax = 100 * 65536;
    if (int32_t code = in->params->addParam(in->effectRef, -1, &definition)) return code;
    start(2, ParamTypeAngle, "Right Twist");
    if (int32_t code = in->params->addParam(in->effectRef, -1, &definition)) return code;
    start(3, ParamTypeAngle, "Left Twist");
    if (int32_t code = in->params->addParam(in->effectRef, -1, &definition)) return code;
    start(4, ParamTypePopup, "Transfer Mode");
    definition.u.popup.value = 1;
    definition.u.popup.numChoices = 4;
    definition.u.popup.defaultValue = 1;
    definition.u.popup.choices = "Composite|Screen|Add|Alpha Add";
    if (int32_t code = in->params->addParam(in->effectRef, -1, &definition)) return code;
    out->numParams = 5;
    return HostErrNone;
}

int32_t FirstWord(const ParamDefinition& definition) {
    int32_t word = 0;
    std::memcpy(&word, &definition.u, sizeof word);
    return word;
}

int32_t CheckedOut(HostInData* in, int32_t index, int32_t time) {
    ParamDefinition definition;
    std::memset(&definition, 0, sizeof definition);
    if (in->params->checkoutParam(in->effectRef, index, time, in->timeStep, in->timeScale,
                                  &definition) != HostErrNone) {
        return kCheckoutFailed;
    }
    const int32_t word = FirstWord(definition);
    in->params->checkinParam(in->effectRef, &definition);
    return word;
}

[[maybe_unused]] int32_t Render(HostInData* in, ParamDefinition** params, PixelWorld* output) {
    if (FirstWord(*params[1]) == 66 * 65536) return kProbeFailureCode;
    if (FirstWord(*params[1]) == 44 * 65536) return HostErrOutOfMemory;
    const PixelWorld& layer = params[0]->u.layer;
    int32_t words[kWordCount] = {};
    words[kMagic] = kMagicValue;
    words[kCurrentTime] = in->currentTime;
    words[kTimeStep] = in->timeStep;
    words[kTimeScale] = in->timeScale;
    words[kShutterAngle] = in->shutterAngle;
    words[kShutterPhase] = in->shutterPhase;
    words[kDownsampleXNum] = in->downsampleX.num;
    words[kDownsampleXDen] = static_cast<int32_t>(in->downsampleX.den);
    words[kDownsampleYNum] = in->downsampleY.num;
    words[kDownsampleYDen] = static_cast<int32_t>(in->downsampleY.den);
    words[kAspectNum] = in->pixelAspectRatio.num;
    words[kAspectDen] = static_cast<int32_t>(in->pixelAspectRatio.den);
    words[kLayerWidth] = layer.width;
    words[kLayerHeight] = layer.height;
    words[kOutputWidth] = output->width;
    words[kOutputHeight] = output->height;
    words[kOutputFlags] = output->flags;
    for (int32_t index = 1; index <= 4; ++index) {
        words[kListValue + index - 1] = FirstWord(*params[index]);
        for (int32_t k = 0; k < kSampleTimes; ++k) {
            // Whole, a third and a half of a time step past the frame's own time.
            const int32_t offsets[kSampleTimes] = {0, in->timeStep / 3, in->timeStep / 2, in->timeStep};
            words[kSampled + (index - 1) * kSampleTimes + k] =
                CheckedOut(in, index, in->currentTime + offsets[k]);
        }
    }
    // The layer as it is, with the words over the first pixels of its first row.
    if (int32_t code = in->utils->copyWorld(in->effectRef, &layer, output, nullptr, nullptr)) return code;
    const int32_t pixelBytes = (output->flags & HOST_WORLD_FLAG_DEEP) != 0 ? 8 : 4;
    if (pixelBytes == 4 && output->width >= kWordCount && output->height >= 1) {
        std::memcpy(output->data, words, sizeof words);
    }
    for (int32_t y = 0; y < output->height; ++y) {
        if (int32_t code = in->utils->progress(in->effectRef, y, output->height)) return code;
    }
    return HostErrNone;
}

}  // namespace

extern "C" {

#ifndef PROBE_WITHOUT_MAIN_ENTRY
HOST_MODULE_EXPORT int32_t MainEntry(int32_t command, HostInData* in, HostOutData* out,
                                     ParamDefinition** params, PixelWorld* output, void*) {
    switch (command) {
        case HostCmdAbout:
            std::strcpy(out->message, "probe module");
            return HostErrNone;
        case HostCmdGlobalSetup:
            out->version = 0x00010000u;
            out->flags |= HOST_OUTFLAG_DEEP_COLOR_AWARE | HOST_OUTFLAG_USES_SHUTTER_ANGLE;
            out->flags2 |= HOST_OUTFLAG2_THREADED_RENDERING;
            return HostErrNone;
        case HostCmdParamsSetup:
            return AddParams(in, out);
        case HostCmdRender:
            return Render(in, params, output);
        default:
            return HostErrNone;
    }
}
#endif

HOST_MODULE_EXPORT int32_t PluginDataEntryFunction2(void* hostPtr, RegistrationCallback callback,
                                                    const HostBasicSuite*, const char*,
                                                    const char*) {
    return callback(hostPtr, "Probe", "Probe", "Test", "MainEntry", 0x65464B54, 13, 28, 8,
                    "https://example.invalid/");
}

}  // extern "C"
