/*
 * Builds the parameter definitions from the shared rows, hands them to the host, and later reads
 * values back through check-out and check-in. Slider and angle values travel as Fixed16 words, the
 * popup's as a plain integer, so both readers share one raw word reader and differ only in
 * scaling.
 */
#include "params/params.h"

#include <cstring>

namespace fendrolith {
namespace {

// The table's limits are whole numbers, so each is exact in Fixed16.
constexpr Fixed16 ToFixed16(double whole) { return static_cast<Fixed16>(static_cast<int32_t>(whole) * 65536); }

ParamDefinition MakeDefinition(int32_t identifier, int32_t type, const char* name) {
    ParamDefinition def;
    std::memset(&def, 0, sizeof def);
    def.identifier = identifier;
    def.type = type;
    // A name that fills the field leaves no terminator after strncpy, so the last byte is set by
    // hand and a longer name is cut.
    std::strncpy(def.name, name, sizeof def.name);
    def.name[sizeof def.name - 1] = '\0';
    return def;
}

ParamDefinition ScatterDefinition(const ParamRow& row) {
    ParamDefinition def = MakeDefinition(row.moduleIndex, ParamTypeFixedSlider, row.name);
    def.u.slider.validMin = ToFixed16(row.minimum);
    def.u.slider.validMax = ToFixed16(row.maximum);
    def.u.slider.sliderMin = ToFixed16(row.sliderMinimum);
    def.u.slider.sliderMax = ToFixed16(row.sliderMaximum);
    def.u.slider.value = ToFixed16(row.defaultValue);
    def.u.slider.defaultValue = ToFixed16(row.defaultValue);
    def.u.slider.precision = static_cast<int16_t>(row.decimals);
    return def;
}

// An angle has no range: it takes any angle a Fixed16 word holds.
ParamDefinition AngleDefinition(const ParamRow& row) {
    ParamDefinition def = MakeDefinition(row.moduleIndex, ParamTypeAngle, row.name);
    def.u.angle.value = ToFixed16(row.defaultValue);
    def.u.angle.defaultValue = ToFixed16(row.defaultValue);
    return def;
}

// Popup numbers stay unscaled: the row's maximum serves as the number of choices, and a default of
// 2 is stored as 2, not 131072.
ParamDefinition TransferModeDefinition(const ParamRow& row) {
    ParamDefinition def = MakeDefinition(row.moduleIndex, ParamTypePopup, row.name);
    def.u.popup.value = static_cast<int32_t>(row.defaultValue);
    def.u.popup.numChoices = static_cast<int16_t>(row.maximum);
    def.u.popup.defaultValue = static_cast<int16_t>(row.defaultValue);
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
    // Copied before the check-in, while the definition is still checked out. Reading the union's
    // first four bytes serves all three types only as long as each keeps its value there.
    int32_t word = 0;
    std::memcpy(&word, &def.u, sizeof word);
    in->params->checkinParam(in->effectRef, &def);
    return word;
}

}  // namespace

int32_t RegisterParams(HostInData* in, HostOutData* out) {
    // The order must follow ParamIndex, since values are later checked out by position.
    const ParamDefinition definitions[] = {
        ScatterDefinition(kScatterRow),
        AngleDefinition(kRightTwistRow),
        AngleDefinition(kLeftTwistRow),
        TransferModeDefinition(kTransferModeRow),
    };
    for (const ParamDefinition& def : definitions) {
        const int32_t code = in->params->addParam(in->effectRef, -1, &def);
        if (code != HostErrNone) return code;
    }
    // Counts the input at position 0 too, so four added parameters give 5. It is left unset when
    // an add is refused.
    out->numParams = ParamCount;
    return HostErrNone;
}

double ReadParamValue(HostInData* in, ParamIndex index, int32_t time) {
    // A word of 98304 gives 1.5. A failed check-out looks the same as a real zero here.
    return static_cast<double>(ReadFirstValueWord(in, index, time)) * (1.0 / 65536.0);
}

int32_t ReadTransferMode(HostInData* in, int32_t time) {
    return ReadFirstValueWord(in, ParamTransferMode, time);
}

}  // namespace fendrolith
