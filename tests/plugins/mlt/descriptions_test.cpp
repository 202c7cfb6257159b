// Every host's description of the effect's parameters against the parameter table, and the
// table against the module's own definitions (loaded through the host kit's binding): MLT's
// service description and Kdenlive's effect description (written from the table by the
// build), the Shotcut UI (written by hand) and what the frei0r filter tells its hosts.
// The ranges follow one rule: a slider spans the table's slider range (one turn either way
// for an angle), typing and keys reach the editor range (at least ten turns for an angle).
extern "C" {
#include <framework/mlt.h>
}
#ifdef FENDROLITH_FREI0R_FILTER
extern "C" {
#include <frei0r.h>
}
#include <dlfcn.h>
#endif

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "api/effect_names.h"
#include "api/effect_params.h"
#include "host/module_session.h"
#include "host/param_binding.h"
#include "host/param_rows.h"
#include "plugins/mlt/editor_texts.h"

namespace {

namespace fs = std::filesystem;
using namespace fendrolith;

// Scale of the raw slider bounds in the module's definitions: a raw 65536 stands for 1.0 and a raw
// -32768 for -0.5. Dividing by a power of two loses nothing in a double, so the results can be
// compared with the table exactly.
constexpr double kUnit = 65536.0;

// Reads the whole file into one string. A file that cannot be opened leaves its stream in a failed
// state, which the check after the read reports; ADD_FAILURE does not stop the test, so the caller
// goes on with an empty string and its own searches fail too.
std::string ReadText(const fs::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    if (!file) ADD_FAILURE() << "cannot read " << path;
    return text.str();
}

// Angles count as numbers here: only Choice rows are set apart, since they are described by lists
// and keywords instead of ranges.
bool IsNumber(const ParamRow& row) { return row.kind != ParamKind::Choice; }

// Pointers into kParamRows, kept in the table's order, because the Shotcut test compares whole
// property and default lists as text.
std::vector<const ParamRow*> NumberRows() {
    std::vector<const ParamRow*> rows;
    for (const ParamRow& row : kParamRows) {
        if (IsNumber(row)) rows.push_back(&row);
    }
    return rows;
}

// Checks in two passes. The first walks the rows that the module itself defines and compares each
// with its bound parameter and raw definition; the second walks the full table, including rows
// without a module index, and checks how the ranges nest.
TEST(HostDescriptions, TheTableIsTheModulesOwnAndKeepsTheRangeRule) {
    host::ModuleSession session = host::OpenModuleSession(FENDROLITH_REAL_MODULE);
    const host::ParamBinding binding(session.definitions, host::ModuleRowNames());
    // One slot number addresses both the binding and kModuleRows, so the two must list the
    // parameters in the same order.
    for (size_t slot = 0; slot < kModuleRowCount; ++slot) {
        const ParamRow& row = *kModuleRows[slot];
        const host::BoundParam& bound = binding[slot];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(bound.index, row.moduleIndex);
        EXPECT_EQ(bound.defaultValue, row.defaultValue);
        // Bound indices count from 1 while the definitions are an array from 0: index 1 reads
        // definitions()[0].
        const ParamDefinition& def = binding.definitions()[static_cast<size_t>(bound.index - 1)];
        switch (row.kind) {
            case ParamKind::Number:
                // The type is asserted, not just expected, because the lines below read the part
                // of def.u that belongs to this type. A mismatch has to end the test before that.
                ASSERT_EQ(bound.type, ParamTypeFixedSlider);
                EXPECT_TRUE(bound.ranged);
                EXPECT_EQ(bound.minimum, row.minimum);
                EXPECT_EQ(bound.maximum, row.maximum);
                // The slider bounds come from the raw definition, apart from bound.minimum and
                // bound.maximum above, which are the limits of what may be typed or keyed.
                EXPECT_EQ(def.u.slider.sliderMin / kUnit, row.sliderMinimum);
                EXPECT_EQ(def.u.slider.sliderMax / kUnit, row.sliderMaximum);
                EXPECT_EQ(def.u.slider.precision, row.decimals);
                break;
            case ParamKind::Angle:
                // Any angle: the table's range is what a Fixed16 word holds.
                ASSERT_EQ(bound.type, ParamTypeAngle);
                EXPECT_FALSE(bound.ranged);
                EXPECT_EQ(row.minimum, kFixed16Lowest);
                EXPECT_EQ(row.maximum, kFixed16Highest);
                break;
            case ParamKind::Choice:
                ASSERT_EQ(bound.type, ParamTypePopup);
                EXPECT_EQ(bound.choices, static_cast<int32_t>(kTransferModeNames.size()));
                // A choice's highest value equals the number of choices, so adding a transfer mode
                // means raising the row's maximum as well as extending the names and the choices
                // text.
                EXPECT_EQ(row.maximum, bound.choices);
                ASSERT_NE(def.u.popup.choices, nullptr);
                EXPECT_STREQ(def.u.popup.choices, kTransferModeChoices);
                break;
        }
    }
    for (const ParamRow& row : kParamRows) {
        SCOPED_TRACE(row.name);
        // The editor range must enclose the slider range, and the default must lie within the
        // slider range. With a slider of 0 to 100, an editor range of -50 to 500 and a default of
        // 25 pass, while a default of 150 fails even though it could be typed.
        EXPECT_LE(EditorMinimum(row), row.sliderMinimum);
        EXPECT_GE(EditorMaximum(row), row.sliderMaximum);
        EXPECT_TRUE(row.defaultValue >= row.sliderMinimum && row.defaultValue <= row.sliderMaximum);
        // The turn rule binds only angles that the module defines; an angle row with moduleIndex 0
        // may have other ranges. The slider must be exactly one turn either way, but the editor
        // range may go beyond ten turns.
        if (row.kind == ParamKind::Angle && row.moduleIndex != 0) {
            EXPECT_EQ(row.sliderMinimum, -360.0);
            EXPECT_EQ(row.sliderMaximum, 360.0);
            EXPECT_LE(EditorMinimum(row), -3600.0);
            EXPECT_GE(EditorMaximum(row), 3600.0);
        }
    }
}

// Parses the YAML with MLT's own parser, then compares it entry by entry with the table. Entries
// are matched by position, so the description must keep the table's order as well as its contents.
TEST(HostDescriptions, MltDescriptionIsTheTables) {
    mlt_properties yaml = mlt_properties_parse_yaml(FENDROLITH_MLT_DESCRIPTION);
    ASSERT_NE(yaml, nullptr);
    EXPECT_STREQ(mlt_properties_get(yaml, "title"), kEffectTitle);
    EXPECT_STREQ(mlt_properties_get(yaml, "description"), kEffectSummary);
    auto* parameters = static_cast<mlt_properties>(mlt_properties_get_data(yaml, "parameters", nullptr));
    ASSERT_NE(parameters, nullptr);
    // Asserted before the loop, which reads the entries at positions 0 to RowCount - 1. A missing
    // or additional parameter ends the test here instead of shifting every later comparison.
    ASSERT_EQ(mlt_properties_count(parameters), static_cast<int>(RowCount));
    for (size_t i = 0; i < RowCount; ++i) {
        const ParamRow& row = kParamRows[i];
        SCOPED_TRACE(row.name);
        auto* p = static_cast<mlt_properties>(mlt_properties_get_data_at(parameters, static_cast<int>(i), nullptr));
        ASSERT_NE(p, nullptr);
        EXPECT_STREQ(mlt_properties_get(p, "identifier"), row.mltProperty);
        EXPECT_STREQ(mlt_properties_get(p, "title"), row.name);
        if (!IsNumber(row)) {
            // MLT's description gives the default mode as a keyword, where Kdenlive's gives it as
            // a number. The listed values must be the keywords in the order of kTransferModeNames.
            EXPECT_STREQ(mlt_properties_get(p, "default"), mlt::DefaultModeKeyword());
            auto* values = static_cast<mlt_properties>(mlt_properties_get_data(p, "values", nullptr));
            ASSERT_NE(values, nullptr);
            ASSERT_EQ(mlt_properties_count(values), static_cast<int>(kTransferModeNames.size()));
            for (size_t m = 0; m < kTransferModeNames.size(); ++m) {
                EXPECT_STREQ(mlt_properties_get_value(values, static_cast<int>(m)), kTransferModeNames[m].keyword);
            }
            continue;
        }
        EXPECT_STREQ(mlt_properties_get(p, "description"), mlt::EditorTooltip(row).c_str());
        EXPECT_STREQ(mlt_properties_get(p, "animation"), "yes");
        // This description carries the wide editor range; the narrower slider range is not
        // compared here.
        EXPECT_EQ(mlt_properties_get_double(p, "minimum"), EditorMinimum(row));
        EXPECT_EQ(mlt_properties_get_double(p, "maximum"), EditorMaximum(row));
        EXPECT_EQ(mlt_properties_get_double(p, "default"), row.defaultValue);
        // A parameter without a unit key reads as null, which is turned into an empty string so
        // that it matches a row whose unit is empty.
        const char* unit = mlt_properties_get(p, "unit");
        EXPECT_EQ(std::string(unit ? unit : ""), row.unit);
    }
    // Closed last, because the nested property lists read above belong to the parsed document.
    mlt_properties_close(yaml);
}

// Each <parameter> of the Kdenlive description: its attributes, and its <name> and <comment>.
struct KdenliveParameter {
    // The tests read these with at(), which throws on a missing attribute, so an absent one fails
    // the test instead of comparing as empty.
    std::map<std::string, std::string> attributes;
    // These hold the text of the child elements and stay empty when the element is missing.
    std::string name, comment, listDisplay;
};

// The order of the pairs matters: the ampersand comes last, so that &amp;lt; becomes the literal
// text &lt;. Were it first, the same input would go on to become a bare less-than sign.
std::string XmlUnescaped(std::string text) {
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"&lt;", "<"}, {"&gt;", ">"},
                                   {"&quot;", "\""}, {"&amp;", "&"}}) {
        // The search resumes one character on, just past the single character put in, so a
        // replacement is not unescaped twice: &amp;amp; ends as &amp;.
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 1)) {
            text.replace(at, from.size(), to);
        }
    }
    return text;
}

// The text between `open` and `close` in `text` from `from`; empty when either is missing.
std::string Between(const std::string& text, const std::string& open, const std::string& close, size_t from = 0) {
    const size_t start = text.find(open, from);
    if (start == std::string::npos) return {};
    // The end is sought only after the whole opening text. For <name>Tilt</name> the opening is 6
    // long and starts at 0, the end is found at 10, and 10 - 0 - 6 gives the 4 characters of Tilt.
    const size_t end = text.find(close, start + open.size());
    if (end == std::string::npos) return {};
    return text.substr(start + open.size(), end - start - open.size());
}

// A small text scan, not an XML parser: it relies on the plain layout that the build writes, with
// double-quoted attributes and a closing tag for each parameter.
std::vector<KdenliveParameter> KdenliveParameters(const std::string& xml) {
    std::vector<KdenliveParameter> parameters;
    // The trailing space in the search text keeps longer tag names that begin with the same
    // letters, such as <parameters>, from matching.
    for (size_t at = xml.find("<parameter "); at != std::string::npos; at = xml.find("<parameter ", at + 1)) {
        KdenliveParameter parameter;
        // The tag is taken to end at the first closing bracket, so one inside an attribute's value
        // has to be written as &gt;.
        const std::string attributes = Between(xml, "<parameter ", ">", at);
        // name="value" pairs, separated by spaces.
        for (size_t a = 0; a < attributes.size();) {
            // With type="animated" min="0", the first pass finds the equals sign at 4, reads the
            // value from 6 up to the quote at 14 and continues at 15. The next name is then cut
            // out with its leading space, which the erase removes.
            const size_t equals = attributes.find("=\"", a);
            if (equals == std::string::npos) break;
            const size_t end = attributes.find('"', equals + 2);
            std::string name = attributes.substr(a, equals - a);
            name.erase(0, name.find_first_not_of(' '));
            parameter.attributes[name] = XmlUnescaped(attributes.substr(equals + 2, end - equals - 2));
            a = end + 1;
        }
        // Starting from this parameter's own tag and stopping at its closing tag keeps the
        // effect's <name>, or that of another parameter, from being picked up.
        const std::string body = Between(xml, ">", "</parameter>", at);
        parameter.name = XmlUnescaped(Between(body, "<name>", "</name>"));
        parameter.comment = XmlUnescaped(Between(body, "<comment>", "</comment>"));
        parameter.listDisplay = XmlUnescaped(Between(body, "<paramlistdisplay>", "</paramlistdisplay>"));
        parameters.push_back(parameter);
    }
    return parameters;
}

// The header is compared as literal text, so attribute order and spacing count there. The
// parameters go through KdenliveParameters and are matched with the table by position.
TEST(HostDescriptions, KdenliveDescriptionIsTheTables) {
    const std::string xml = ReadText(FENDROLITH_KDENLIVE_DESCRIPTION);
    EXPECT_NE(xml.find("<effect tag=\"fendrolith\" id=\"fendrolith\" type=\"video\">"), std::string::npos);
    EXPECT_NE(xml.find(std::string("<name>") + kEffectTitle + "</name>"), std::string::npos);
    const std::vector<KdenliveParameter> parameters = KdenliveParameters(xml);
    ASSERT_EQ(parameters.size(), RowCount);
    for (size_t i = 0; i < RowCount; ++i) {
        const ParamRow& row = kParamRows[i];
        const KdenliveParameter& k = parameters[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(k.attributes.at("name"), row.mltProperty);
        EXPECT_EQ(k.name, row.name);
        EXPECT_EQ(k.comment, mlt::EditorTooltip(row));
        // Either attribute would make the editor's numbers differ from the effect's, and the
        // ranges below are compared with the table without any conversion.
        EXPECT_EQ(k.attributes.count("factor") + k.attributes.count("offset"), 0u) << "the effect's own units";
        if (!IsNumber(row)) {
            EXPECT_EQ(k.attributes.at("type"), "list");
            // The modes by number, which Kdenlive sets as plain values, in the table's order.
            EXPECT_EQ(k.attributes.at("paramlist"), mlt::ModeNumbers(";"));
            // The titles are joined by commas but the numbers by semicolons, and both follow the
            // same order, so the entry at a given place in one list names the entry at that place
            // in the other.
            EXPECT_EQ(k.listDisplay, mlt::ModeTitles(","));
            EXPECT_EQ(std::stod(k.attributes.at("default")), row.defaultValue);
            // The description stores modes by number, so the text reader must accept each number
            // and return the same mode.
            for (const TransferModeName& name : kTransferModeNames) {
                EXPECT_EQ(TransferModeFromText(std::to_string(name.mode)), name.mode);
            }
            continue;
        }
        EXPECT_EQ(k.attributes.at("type"), "animated");
        // Attributes are compared as numbers, so 0 and 0.0 count as equal. Here min and max hold
        // the editor range, while visualmin and visualmax hold the slider range.
        EXPECT_EQ(std::stod(k.attributes.at("default")), row.defaultValue);
        EXPECT_EQ(std::stod(k.attributes.at("min")), EditorMinimum(row));
        EXPECT_EQ(std::stod(k.attributes.at("max")), EditorMaximum(row));
        EXPECT_EQ(std::stod(k.attributes.at("visualmin")), row.sliderMinimum);
        EXPECT_EQ(std::stod(k.attributes.at("visualmax")), row.sliderMaximum);
        EXPECT_EQ(std::stoi(k.attributes.at("decimals")), row.decimals);
    }
    // Kdenlive would list the frei0r filter beside it, but for its hidden description.
    EXPECT_NE(ReadText(fs::path(FENDROLITH_KDENLIVE_DIR) / "frei0r_fendrolith.xml")
                  .find("<effect tag=\"frei0r.fendrolith\" id=\"frei0r.fendrolith\" type=\"hidden\">"),
              std::string::npos);
}

// The text of the QML block that starts at the first `anchor` from `from`, up to the first
// `end` after it.
std::string QmlBlock(const std::string& qml, const std::string& anchor, const std::string& end, size_t from = 0) {
    const size_t at = qml.find(anchor, from);
    if (at == std::string::npos) throw std::runtime_error("no " + anchor);
    // The end text itself is left out. If it does not occur, the length becomes larger than what
    // remains and substr returns everything up to the end of the file.
    return qml.substr(at, qml.find(end, at + anchor.size()) - at);
}

// The number after `name:` on a line of its own in `block`.
double QmlNumber(const std::string& block, const std::string& name) {
    // The space before and the colon after pin the whole name: minimum does not match
    // minimumValue. For " decimals: 2" the number starts 8 + 3 = 11 characters on, and stod stops
    // at the first character that is not part of it.
    const size_t at = block.find(" " + name + ": ");
    if (at == std::string::npos) throw std::runtime_error("no " + name + " in " + block);
    return std::stod(block.substr(at + name.size() + 3));
}

// Writes a QML array exactly as the hand-written files space it: a and b with a single quote give
// ['a', 'b'], and no items give []. An empty quote suits numbers and items that already carry
// their own qsTr call.
std::string QmlList(const std::vector<std::string>& items, const char* quote) {
    std::string list;
    for (const std::string& item : items) list += (list.empty() ? "" : ", ") + (quote + item + quote);
    return "[" + list + "]";
}

// The QML is compared as text, so spacing, quoting and indentation are part of what must match.
// Reformatting ui.qml or meta.qml can fail this test without any value having changed.
TEST(HostDescriptions, ShotcutUiIsTheTables) {
    const std::string meta = ReadText(fs::path(FENDROLITH_SHOTCUT_DIR) / "meta.qml");
    const std::string ui = ReadText(fs::path(FENDROLITH_SHOTCUT_DIR) / "ui.qml");
    EXPECT_NE(meta.find(std::string("name: qsTr(\"") + kEffectTitle + "\")"), std::string::npos);
    EXPECT_NE(meta.find("mlt_service: 'fendrolith'"), std::string::npos);

    std::vector<std::string> properties, defaults, keywords, titles;
    for (const ParamRow* row : NumberRows()) {
        properties.push_back(row->mltProperty);
        // The defaults pass through EditorNumber because the list is matched as text: a different
        // spelling of the same number would not be found.
        defaults.push_back(mlt::EditorNumber(row->defaultValue));
    }
    EXPECT_NE(ui.find("property var names: " + QmlList(properties, "'")), std::string::npos);
    EXPECT_NE(ui.find("property var defaults: " + QmlList(defaults, "")), std::string::npos);
    EXPECT_NE(meta.find("simpleProperties: " + QmlList(properties, "'")), std::string::npos);

    // Position of the last label found. Each label must lie strictly beyond it, which proves the
    // order of the controls on the page.
    size_t previous = 0;
    for (const ParamRow& row : kParamRows) {
        SCOPED_TRACE(row.name);
        // Its label in the table's order, with the table's tooltip.
        const std::string label = std::string("text: qsTr('") + row.name + "')";
        const size_t at = ui.find(label);
        ASSERT_NE(at, std::string::npos);
        EXPECT_GT(at, previous) << "out of the table's order";
        previous = at;
        // The block ends at a closing brace indented by exactly eight spaces, which is how the
        // label's nested tooltip braces are passed over.
        const std::string labelBlock = QmlBlock(ui, label, "\n        }\n");
        EXPECT_NE(labelBlock.find("Shotcut.HoverTip {\n                text: qsTr(\"" + mlt::EditorTooltip(row) + "\")"),
                  std::string::npos)
            << labelBlock;
        // A choice has no slider or curve; its modes and default are checked after the loop.
        if (!IsNumber(row)) continue;

        // Its slider and field: the row's property, the slider range and the editor range.
        const std::string control = QmlBlock(ui, "SliderField {", "onValueChanged", at);
        EXPECT_EQ(QmlNumber(control, "minimumValue"), row.sliderMinimum);
        EXPECT_EQ(QmlNumber(control, "maximumValue"), row.sliderMaximum);
        EXPECT_EQ(QmlNumber(control, "typedMinimum"), EditorMinimum(row));
        EXPECT_EQ(QmlNumber(control, "typedMaximum"), EditorMaximum(row));
        EXPECT_EQ(QmlNumber(control, "decimals"), row.decimals);
        // The field must have a suffix exactly when the row has a unit; an empty unit string means
        // none.
        EXPECT_EQ(control.find("suffix") != std::string::npos, *row.unit != '\0');
        // Takes the longer block, up to the control's closing brace, because the call to
        // updateFilter comes within the handler where the earlier block stopped.
        EXPECT_NE(QmlBlock(ui, "SliderField {", "\n        }\n", at).find("updateFilter('" + std::string(row.mltProperty) + "', value, "),
                  std::string::npos);

        // Its curve in the Keyframes panel spans the slider.
        const std::string parameter = QmlBlock(meta, std::string("name: qsTr('") + row.name + "')", "}");
        EXPECT_NE(parameter.find(std::string("property: '") + row.mltProperty + "'"), std::string::npos);
        EXPECT_EQ(QmlNumber(parameter, "minimum"), row.sliderMinimum);
        EXPECT_EQ(QmlNumber(parameter, "maximum"), row.sliderMaximum);
    }

    for (const TransferModeName& name : kTransferModeNames) {
        keywords.push_back(name.keyword);
        // Wrapped in qsTr here, so the list below is built with an empty quote, while the plain
        // keywords get theirs from QmlList.
        titles.push_back(std::string("qsTr('") + name.title + "')");
    }
    EXPECT_NE(ui.find("property var modes: " + QmlList(keywords, "'")), std::string::npos);
    EXPECT_NE(ui.find("model: " + QmlList(titles, "")), std::string::npos);
    EXPECT_NE(ui.find(std::string("property string modeDefault: '") + mlt::DefaultModeKeyword() + "'"), std::string::npos);
}

#ifdef FENDROLITH_FREI0R_FILTER
// What the frei0r filter tells a host: the table's rows in its order, then its own texts, then
// a keyframe string per row that has one; its doubles map 0 to 1 over at least the slider
// range, and start at the module's defaults.
TEST(HostDescriptions, Frei0rParametersAreTheTables) {
    // RTLD_NOW makes an unresolved symbol fail at this call rather than later in the test, and
    // RTLD_LOCAL keeps the filter's entry points from being used to resolve symbols of other
    // libraries.
    void* handle = dlopen(FENDROLITH_FREI0R_FILTER, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    // A missing entry point throws, which fails the test before a null function pointer could be
    // called.
    const auto find = [&](const char* name) {
        void* symbol = dlsym(handle, name);
        if (symbol == nullptr) throw std::runtime_error(std::string("no ") + name);
        return symbol;
    };
    // decltype takes only the signature from frei0r.h, so the test calls the loaded filter's
    // functions without linking against a definition of them.
    const auto init = reinterpret_cast<decltype(&f0r_init)>(find("f0r_init"));
    const auto deinit = reinterpret_cast<decltype(&f0r_deinit)>(find("f0r_deinit"));
    const auto pluginInfo = reinterpret_cast<decltype(&f0r_get_plugin_info)>(find("f0r_get_plugin_info"));
    const auto paramInfo = reinterpret_cast<decltype(&f0r_get_param_info)>(find("f0r_get_param_info"));
    const auto construct = reinterpret_cast<decltype(&f0r_construct)>(find("f0r_construct"));
    const auto destruct = reinterpret_cast<decltype(&f0r_destruct)>(find("f0r_destruct"));
    const auto getParam = reinterpret_cast<decltype(&f0r_get_param_value)>(find("f0r_get_param_value"));
    init();
    f0r_plugin_info_t info{};
    pluginInfo(&info);
    EXPECT_STREQ(info.explanation, kEffectSummary);
    // Sides that are multiples of 8, as frei0r requires. No frame is processed; the instance
    // serves only to read the starting parameter values.
    f0r_instance_t instance = construct(8, 8);
    ASSERT_NE(instance, nullptr);

    std::vector<const ParamRow*> keyed;
    for (const ParamRow& row : kParamRows) {
        if (row.frei0rKeys != nullptr) keyed.push_back(&row);
    }
    // Parameter numbers 0 to RowCount - 1 are the rows, the next two are the filter's own texts,
    // and the keyframe strings follow. With 10 rows, 7 of them keyed, the filter must report 19,
    // the keyframe strings at 12 to 18.
    ASSERT_EQ(info.num_params, static_cast<int>(RowCount + 2 + keyed.size()));
    for (size_t i = 0; i < RowCount; ++i) {
        const ParamRow& row = kParamRows[i];
        SCOPED_TRACE(row.name);
        f0r_param_info_t param{};
        paramInfo(&param, static_cast<int>(i));
        EXPECT_STREQ(param.name, row.name);
        ASSERT_NE(param.explanation, nullptr);
        // A search backwards from position 0 can match only at the start, so the explanation must
        // begin with the row's help text and may continue after it.
        EXPECT_EQ(std::string(param.explanation).rfind(row.help, 0), 0u) << param.explanation;
        if (!IsNumber(row)) {
            EXPECT_EQ(param.type, F0R_PARAM_STRING);
            f0r_param_string mode = nullptr;
            getParam(instance, &mode, static_cast<int>(i));
            EXPECT_STREQ(mode, mlt::DefaultModeKeyword());
            continue;
        }
        EXPECT_EQ(param.type, F0R_PARAM_DOUBLE);
        const host::LinearMap map{row.frei0r.scale, row.frei0r.offset};
        // The ends of the host's 0 to 1 must reach the slider's ends without passing the editor's.
        // For a slider of -360 to 360 and an editor range of -3600 to 3600, a map from -720 to 720
        // passes; one from -180 to 180 is too narrow and one from -7200 to 7200 too wide.
        EXPECT_LE(map.ToUnits(0.0), row.sliderMinimum);
        EXPECT_GE(map.ToUnits(1.0), row.sliderMaximum);
        EXPECT_GE(map.ToUnits(0.0), EditorMinimum(row));
        EXPECT_LE(map.ToUnits(1.0), EditorMaximum(row));
        // Starts outside the host's 0 to 1, so a call that writes nothing is not mistaken for a
        // real value.
        double value = -1.0;
        getParam(instance, &value, static_cast<int>(i));
        // An exact comparison: scale and offset must bring the normalised default back to the
        // table's value without a rounding difference.
        EXPECT_EQ(map.ToUnits(value), row.defaultValue);
    }
    for (size_t k = 0; k < keyed.size(); ++k) {
        f0r_param_info_t param{};
        // Key strings are numbered by their place among the keyed rows, not by table row, so
        // giving another row keys moves those of the rows after it.
        paramInfo(&param, static_cast<int>(RowCount + 2 + k));
        EXPECT_STREQ(param.name, keyed[k]->frei0rKeys);
        EXPECT_EQ(param.type, F0R_PARAM_STRING);
    }
    // Teardown mirrors the setup: the instance goes before the filter's global state, and the
    // library is unloaded last, since both calls run code inside it.
    destruct(instance);
    deinit();
    dlclose(handle);
}
#endif

}  // namespace
