/*
 * Turns an already opened ModuleSession into the text shown to the user. DescribeModule formats
 * what the session holds from its setup, handing flag words to FlagNames and parameter definitions
 * to DescribeParam. AboutText instead sends a command through the session's host, so it can fail
 * and throw ToolError. Both return the finished text and leave printing to the caller.
 */
#include "tools/fendrolith/module_info.h"

#include <cstdarg>
#include <cstdio>

#include "api/world.h"
#include "host/effect_host.h"
#include "tools/fendrolith/parse/text.h"
#include "tools/fendrolith/parse/tool_error.h"

namespace fendrolith::cli {
namespace {

// Declared apart from its definition to carry the attribute, which lets the compiler check
// arguments against the format string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    // vsnprintf stops at 511 characters plus the terminator, so a longer result is cut, not
    // written past the array.
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// `second` selects the flag word, since a bit's meaning depends on which word holds it. The result
// brings its own leading space and brackets, or is empty when no named bit is set, so callers
// append it straight after the hex value.
std::string FlagNames(uint32_t flags, bool second) {
    std::string names;
    const auto add = [&](uint32_t bit, const char* name) {
        if ((flags & bit) == 0) return;
        if (!names.empty()) names += ", ";
        names += name;
    };
    if (second) {
        add(HOST_OUTFLAG2_THREADED_RENDERING, "threaded rendering");
    } else {
        add(HOST_OUTFLAG_DEEP_COLOR_AWARE, "renders 16-bit worlds");
        add(HOST_OUTFLAG_USES_SHUTTER_ANGLE, "uses the shutter angle");
    }
    return names.empty() ? std::string() : " (" + names + ")";
}

std::string DescribeParam(size_t index, const ParamDefinition& d) {
    std::string line = Format("  %zu  id %d  \"%s\"  ", index, d.identifier, host::ParamName(d).c_str());
    switch (d.type) {
        case ParamTypeFixedSlider:
            line += Format("fixed slider: value %g, default %g, valid %g to %g, slider %g to %g, "
                           "precision %d, display flags %d",
                           host::FromFixed16(d.u.slider.value), host::FromFixed16(d.u.slider.defaultValue),
                           host::FromFixed16(d.u.slider.validMin), host::FromFixed16(d.u.slider.validMax),
                           host::FromFixed16(d.u.slider.sliderMin), host::FromFixed16(d.u.slider.sliderMax),
                           d.u.slider.precision, d.u.slider.displayFlags);
            break;
        case ParamTypeAngle:
            line += Format("angle: value %g, default %g degrees", host::FromFixed16(d.u.angle.value),
                           host::FromFixed16(d.u.angle.defaultValue));
            break;
        case ParamTypePopup:
            // A null choices pointer becomes an empty string, because %s must not receive null.
            line += Format("popup: value %d, default %d, %d choices \"%s\"", d.u.popup.value,
                           d.u.popup.defaultValue, d.u.popup.numChoices,
                           d.u.popup.choices != nullptr ? d.u.popup.choices : "");
            break;
        default:
            line += Format("type %d", d.type);
            break;
    }
    return line + "\n";
}

}  // namespace

std::string DescribeModule(const ModuleSession& session) {
    const host::Registration& r = session.registration;
    const HostOutData& g = session.globals;
    std::string text;
    text += "Module:       " + session.module->path() + "\n";
    text += "Name:         " + r.name + "\n";
    text += "Match name:   " + r.matchName + "\n";
    text += "Category:     " + r.category + "\n";
    text += "Entry point:  " + r.entryPoint + "\n";
    text += Format("Kind:         0x%08X (%s)\n", static_cast<uint32_t>(r.kind),
                   FourCharacters(static_cast<uint32_t>(r.kind)).c_str());
    text += Format("Interface:    %d.%d\n", r.interfaceMajor, r.interfaceMinor);
    text += Format("Reserved:     %d\n", r.reserved);
    text += "Support:      " + r.supportUrl + "\n";
    // The first number is bits 19 to 26, the second bits 15 to 18: 0x00090000 prints as 1.2.
    text += Format("Version:      0x%08X (%u.%u)\n", g.version, (g.version >> 19) & 0xFFu,
                   (g.version >> 15) & 0xFu);
    text += Format("Flags:        0x%08X%s\n", g.flags, FlagNames(g.flags, false).c_str());
    text += Format("Flags 2:      0x%08X%s\n", g.flags2, FlagNames(g.flags2, true).c_str());
    text += Format("Parameters:   %d\n", session.paramCount);
    text += "  0  the input layer\n";
    // The definitions omit the layer entry, printed above as 0, so definitions[0] is listed as
    // parameter 1.
    for (size_t i = 0; i < session.definitions.size(); ++i) {
        text += DescribeParam(i + 1, session.definitions[i]);
    }
    return text;
}

std::string AboutText(const ModuleSession& session) {
    std::string text;
    const int32_t code = session.host->About(&text);
    if (code != HostErrNone) {
        throw ToolError("the module failed the about command (code " + std::to_string(code) + ")");
    }
    // Replaced one for one: a "\r\n" pair would become two newlines.
    for (char& c : text) {
        if (c == '\r') c = '\n';
    }
    return text + "\n";
}

}  // namespace fendrolith::cli
