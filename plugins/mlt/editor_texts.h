// The texts editors show beside a parameter, made from its row of the parameter table: the
// build writes them into the MLT and Kdenlive descriptions, and the test of the Shotcut UI
// holds its tooltips to them.
#pragma once

#include <cstdio>
#include <string>

#include "api/effect_names.h"
#include "api/effect_params.h"

namespace fendrolith::mlt {

/// A number as editors' descriptions write it: %g, so whole numbers have no point.
inline std::string EditorNumber(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

/// The row's help, and where typing reaches beyond the slider, how far.
inline std::string EditorTooltip(const ParamRow& row) {
    std::string text = row.help;
    const double low = EditorMinimum(row), high = EditorMaximum(row);
    if (row.kind != ParamKind::Choice && (low != row.sliderMinimum || high != row.sliderMaximum)) {
        const std::string unit = *row.unit != '\0' ? std::string(" ") + row.unit : "";
        text += " The slider spans " + EditorNumber(row.sliderMinimum) + " to " + EditorNumber(row.sliderMaximum) +
                unit + "; typed values and keyframes reach " + EditorNumber(low) + " to " + EditorNumber(high) + unit +
                ".";
    }
    return text;
}

/// The transfer modes' keywords, then titles, each joined by `between`.
inline std::string ModeKeywords(const char* between) {
    std::string list;
    for (const TransferModeName& name : kTransferModeNames) list += (list.empty() ? "" : between) + std::string(name.keyword);
    return list;
}
inline std::string ModeTitles(const char* between) {
    std::string list;
    for (const TransferModeName& name : kTransferModeNames) list += (list.empty() ? "" : between) + std::string(name.title);
    return list;
}

/// The transfer modes' numbers ("1;2;3;4"), which the filter takes as it takes the keywords.
inline std::string ModeNumbers(const char* between) {
    std::string list;
    for (const TransferModeName& name : kTransferModeNames) list += (list.empty() ? "" : between) + std::to_string(name.mode);
    return list;
}

/// The default mode's keyword.
inline const char* DefaultModeKeyword() {
    return kTransferModeNames[static_cast<size_t>(kTransferModeRow.defaultValue) - 1].keyword;
}

}  // namespace fendrolith::mlt
