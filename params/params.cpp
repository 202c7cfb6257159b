/*
 * Describes the effect's parameters to the host and reads their values back at a given time.
 * Registration fills zeroed records and adds them in list order. A read checks one record out,
 * copies the first word of its value block and checks it in; the public readers differ only in
 * taking that word as 16.16 fixed point or as a plain integer.
 */
#include "params/params.h"

#include <cstring>

namespace fendrolith {
namespace {

// The product must fit 32 bits, so `whole` may run from -32768 to 32767; 10000 gives 655360000.
constexpr Fixed16 ToFixed16(int32_t whole) { return static_cast<Fixed16>(whole * 65536); }

ParamDefinition MakeDefinition(int32_t identifier, int32_t type, const char* name) {
    ParamDefinition def;
    std::memset(&def, 0, sizeof def);
    def.identifier = identifier;
    def.type = type;
    std::strncpy(def.name, name, sizeof def.name);
    // strncpy writes no terminator when the name fills the array.
    def.name[sizeof def.name - 1] = '\0';
    return def;
}

ParamDefinition ScatterDefinition() {
    ParamDefinition def = MakeDefinition(1, ParamTypeFixedSlider, kScatterName);
    def.u.slider.validMin = ToFixed16(-10000);
    def.u.slider.validMax = ToFixed16(10000);
    def.u.slider.sliderMin = 0;
    def.u.slider.sliderMax = ToFixed16(100);
    def.u.slider.precision = 1;
    return def;
}

ParamDefinition AngleDefinition(int32_t identifier, const char* name) {
    return MakeDefinition(identifier, ParamTypeAngle, name);
}

ParamDefinition TransferModeDefinition() {
    ParamDefinition def = MakeDefinition(4, ParamTypePopup, kTransferModeName);
    def.u.popup.value = ModeComposite;
    def.u.popup.numChoices = 4;
    def.u.popup.defaultValue = ModeComposite;
    def.u.popup.choices = kTransferModeChoices;
    return def;
}

// The first 32-bit word of the value block at `time`, or 0 when the host refuses the check-out.
int32_t ReadFirstValueWord(HostInData* in, int32_t index, int32_t time) {
    ParamDefinition def;
    std::memset(&def, 0, sizeof def);
    if (in->params->checkoutParam(in->effectRef, index, time, in->timeStep, in->timeScale, &def) !=
        HostErrNone) {
        return 0;
    }
    int32_t word = 0;
    // Copying raw bytes serves every parameter type, provided its value comes first in the block.
    std::memcpy(&word, &def.u, sizeof word);
    in->params->checkinParam(in->effectRef, &def);
    return word;
}

}  // namespace

int32_t RegisterParams(HostInData* in, HostOutData* out) {
    // The order must match ParamIndex, because reads check parameters out by that position.
    const ParamDefinition definitions[] = {
        ScatterDefinition(),
        AngleDefinition(2, kRightTwistName),
        AngleDefinition(3, kLeftTwistName),
        TransferModeDefinition(),
    };
    for (const ParamDefinition& def : definitions) {
        const int32_t code = in->params->addParam(in->effectRef, -1, &def);
        if (code != HostErrNone) return code;
    }
    // Counts the input at position 0 too, hence 5 after four adds.
    out->numParams = ParamCount;
    return HostErrNone;
}

double ReadParamValue(HostInData* in, ParamIndex index, int32_t time) {
    // A word of 98304 reads as 1.5.
    return static_cast<double>(ReadFirstValueWord(in, index, time)) * (1.0 / 65536.0);
}

int32_t ReadTransferMode(HostInData* in, int32_t time) {
    return ReadFirstValueWord(in, ParamTransferMode, time);
}

}  // namespace fendrolith
