// The effect's parameters as every host shows them, one row each and written once: the module
// registers its four from these rows, and the tool, the plug-ins and the editor descriptions
// read theirs from them (the descriptions that cannot read a header are held to it by a test).
// The shutter rows are the hosts' own: a host without a shutter of its own shows them.
//
// Angles: the module takes any angle a Fixed16 word holds; a slider shows one turn either way
// (-360 to 360), and typing or keys in an editor take the whole degrees a Fixed16 word holds
// (EditorMinimum, EditorMaximum: more than ninety turns either way).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "api/effect_names.h"

namespace fendrolith {

// The effect as hosts list it.
inline constexpr const char* kEffectTitle = "QV Fendrolith";
inline constexpr const char* kEffectSummary = "Scatters layer pixels with streaks.";

// What a Fixed16 word holds at its ends, in units.
inline constexpr double kFixed16Lowest = -32768.0;
inline constexpr double kFixed16Highest = 32767.0 + 65535.0 / 65536.0;

enum class ParamKind : int32_t {
    Number,  // a plain double (the module's fixed-point slider, or a host's own number)
    Angle,   // degrees
    Choice,  // counting from 1, titles from kTransferModeNames
};

// How a frei0r double in 0 ... 1 reaches the effect's units: units = scale x (value - offset).
struct Frei0rMap {
    double scale = 1.0;
    double offset = 0.0;
};

struct ParamRow {
    const char* name;     // as hosts show it, and as the module registers it
    ParamKind kind;
    int32_t moduleIndex;  // the module's ParamIndex (1 to 4); 0 for a host's own parameter
    const char* unit;     // "" or "degrees"
    double minimum, maximum;              // what may be typed or keyed
    double sliderMinimum, sliderMaximum;  // what a slider spans
    double defaultValue;                  // in units; a choice's number
    int32_t decimals;                     // shown after the point
    const char* help;                     // one sentence, for tooltips and descriptions
    // How each host names it.
    const char* toolOption;   // the command line's
    const char* mltProperty;  // the MLT filter's property
    Frei0rMap frei0r;         // the frei0r filter's double (a choice is a string there)
    const char* frei0rKeys;   // the frei0r filter's keyframe string; null where it has none
    const char* ofxName;      // the OFX parameter's name
    const char* gstProperty;  // the GStreamer element's property
};

enum ParamRowIndex : std::size_t {
    RowScatter,
    RowRightTwist,
    RowLeftTwist,
    RowTransferMode,
    RowShutterAngle,
    RowShutterPhase,
    RowCount
};

inline constexpr std::array<ParamRow, RowCount> kParamRows = {{
    {kScatterName, ParamKind::Number, 1, "", -10000.0, 10000.0, 0.0, 100.0, 0.0, 1,
     "How far each pixel is pushed along its own direction.",
     "--scatter", "scatter", {100.0, 0.0}, "Scatter Keys", "scatter", "scatter"},
    {kRightTwistName, ParamKind::Angle, 2, "degrees", kFixed16Lowest, kFixed16Highest, -360.0, 360.0,
     0.0, 1, "The twist about the horizontal centre line at the right edge, in degrees.",
     "--right-twist", "right_twist", {720.0, 0.5}, "Right Twist Keys", "rightTwist", "right-twist"},
    {kLeftTwistName, ParamKind::Angle, 3, "degrees", kFixed16Lowest, kFixed16Highest, -360.0, 360.0,
     0.0, 1, "The twist about the horizontal centre line at the left edge, in degrees.",
     "--left-twist", "left_twist", {720.0, 0.5}, "Left Twist Keys", "leftTwist", "left-twist"},
    {kTransferModeName, ParamKind::Choice, 4, "", 1.0, 4.0, 1.0, 4.0, ModeComposite, 0,
     "How each streak merges into the image.",
     "--mode", "mode", {}, nullptr, "transferMode", "mode"},
    {"Shutter Angle", ParamKind::Angle, 0, "degrees", 0.0, 720.0, 0.0, 360.0, 0.0, 1,
     "How long the shutter stays open, in degrees of a frame (360 is one frame); 0, a closed "
     "shutter, draws each streak over one whole frame, from this frame to the next.",
     "--shutter-angle", "shutter_angle", {720.0, 0.0}, nullptr, "shutterAngle", "shutter-angle"},
    {"Shutter Phase", ParamKind::Angle, 0, "degrees", -360.0, 360.0, -360.0, 360.0, 0.0, 1,
     "When the shutter opens, in degrees of a frame after the frame's time.",
     "--shutter-phase", "shutter_phase", {720.0, 0.5}, nullptr, "shutterPhase", "shutter-phase"},
}};

inline constexpr const ParamRow& kScatterRow = kParamRows[RowScatter];
inline constexpr const ParamRow& kRightTwistRow = kParamRows[RowRightTwist];
inline constexpr const ParamRow& kLeftTwistRow = kParamRows[RowLeftTwist];
inline constexpr const ParamRow& kTransferModeRow = kParamRows[RowTransferMode];
inline constexpr const ParamRow& kShutterAngleRow = kParamRows[RowShutterAngle];
inline constexpr const ParamRow& kShutterPhaseRow = kParamRows[RowShutterPhase];

// The row named `name`; null when none is.
constexpr const ParamRow* FindParamRow(std::string_view name) {
    for (const ParamRow& row : kParamRows) {
        if (name == row.name) return &row;
    }
    return nullptr;
}

inline constexpr std::size_t kModuleRowCount = 4;

// The rows the module registers, in its order: each row's moduleIndex is its place.
consteval bool ModuleRowsInOrder() {
    int32_t next = 1;
    for (const ParamRow& row : kParamRows) {
        if (row.moduleIndex == 0) continue;
        if (row.moduleIndex != next++) return false;
    }
    return next == static_cast<int32_t>(kModuleRowCount) + 1;
}
static_assert(ModuleRowsInOrder());

// The rows the module registers, by their ParamIndex - 1: a host that binds the module's
// parameters by these names finds row r in slot r.moduleIndex - 1.
consteval std::array<const ParamRow*, kModuleRowCount> ModuleRows() {
    std::array<const ParamRow*, kModuleRowCount> rows{};
    for (const ParamRow& row : kParamRows) {
        if (row.moduleIndex != 0) rows[static_cast<std::size_t>(row.moduleIndex - 1)] = &row;
    }
    return rows;
}
inline constexpr std::array<const ParamRow*, kModuleRowCount> kModuleRows = ModuleRows();

// What typing and keys take in an editor: the row's range in whole units, so that an editor's
// field never shows the Fixed16 word's fraction (its lowest value is whole already).
constexpr double EditorMinimum(const ParamRow& row) { return row.minimum; }
constexpr double EditorMaximum(const ParamRow& row) {
    return row.maximum == kFixed16Highest ? 32767.0 : row.maximum;
}
static_assert(kTransferModeRow.maximum == static_cast<double>(kTransferModeNames.size()));

}  // namespace fendrolith
