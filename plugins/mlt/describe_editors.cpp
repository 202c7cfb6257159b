// Writes the editors' descriptions of the MLT filter from the parameter table, at build time:
// MLT's service description (YAML) and Kdenlive's effect description (XML). Each template holds
// the prose; @PARAMETERS@ on a line of its own becomes one entry per row, and @TITLE@,
// @SUMMARY@ and @VERSION@ become the effect's title, summary and the build's version.
//   describe_editors mlt|kdenlive TEMPLATE OUTPUT VERSION
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "api/effect_names.h"
#include "api/effect_params.h"
#include "plugins/description_file.h"
#include "plugins/mlt/editor_texts.h"

namespace {

using namespace fendrolith;
using mlt::EditorNumber;

// A text as a double-quoted YAML scalar; MLT's reader takes no escapes, so none may be needed.
std::string YamlText(const std::string& text) {
    if (text.find_first_of("\"\\\n") != std::string::npos) {
        throw std::runtime_error("cannot write \"" + text + "\" for MLT's reader");
    }
    return "\"" + text + "\"";
}

std::string XmlText(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

// MLT's description: what the property takes, in the effect's units, whatever a slider shows.
std::string MltParameters() {
    std::ostringstream out;
    for (const ParamRow& row : kParamRows) {
        out << "  - identifier: " << row.mltProperty << "\n"
            << "    title: " << YamlText(row.name) << "\n";
        if (row.kind == ParamKind::Choice) {
            out << "    type: string\n"
                << "    description: " << YamlText(std::string(row.help) + " Or the mode's number, 1 to " +
                                                   EditorNumber(row.maximum) + ".")
                << "\n"
                << "    mutable: yes\n"
                << "    default: " << mlt::DefaultModeKeyword() << "\n"
                << "    values:\n";
            for (const TransferModeName& name : kTransferModeNames) out << "      - " << name.keyword << "\n";
            out << "    widget: combo\n\n";
            continue;
        }
        out << "    type: float\n"
            << "    description: " << YamlText(mlt::EditorTooltip(row)) << "\n"
            << "    mutable: yes\n"
            << "    animation: yes\n"
            << "    minimum: " << EditorNumber(EditorMinimum(row)) << "\n"
            << "    maximum: " << EditorNumber(EditorMaximum(row)) << "\n"
            << "    default: " << EditorNumber(row.defaultValue) << "\n";
        if (*row.unit != '\0') out << "    unit: " << row.unit << "\n";
        out << "    scale: 1\n"
            << "    widget: spinner\n\n";
    }
    return out.str();
}

// Kdenlive's: the numbers are keyframable ("animated"); min and max are what typing takes,
// visualmin and visualmax what the slider spans. The mode's list holds the modes' numbers:
// Kdenlive 22.12 looks a text value up among an animated effect's keyframes (and logs that it
// finds none), while it sets a number as a plain value.
std::string KdenliveParameters() {
    std::ostringstream out;
    for (const ParamRow& row : kParamRows) {
        if (row.kind == ParamKind::Choice) {
            out << "    <parameter type=\"list\" name=\"" << row.mltProperty << "\" default=\""
                << EditorNumber(row.defaultValue) << "\" paramlist=\"" << mlt::ModeNumbers(";") << "\">\n"
                << "        <paramlistdisplay>" << XmlText(mlt::ModeTitles(",")) << "</paramlistdisplay>\n";
        } else {
            out << "    <parameter type=\"animated\" name=\"" << row.mltProperty << "\" default=\""
                << EditorNumber(row.defaultValue) << "\" min=\"" << EditorNumber(EditorMinimum(row)) << "\" max=\""
                << EditorNumber(EditorMaximum(row)) << "\" visualmin=\"" << EditorNumber(row.sliderMinimum)
                << "\" visualmax=\"" << EditorNumber(row.sliderMaximum) << "\" decimals=\"" << row.decimals << "\"";
            if (std::string(row.unit) == "degrees") out << " suffix=\"°\"";
            out << ">\n";
        }
        out << "        <name>" << XmlText(row.name) << "</name>\n"
            << "        <comment>" << XmlText(mlt::EditorTooltip(row)) << "</comment>\n"
            << "    </parameter>\n";
    }
    return out.str();
}

void ReplaceAll(std::string& text, const std::string& marker, const std::string& with) {
    for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + with.size())) {
        text.replace(at, marker.size(), with);
    }
}

std::string ReadText(const std::filesystem::path& path) {
    std::ifstream file(path);
    if (!file) throw std::runtime_error("cannot read " + path.string());
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: describe_editors mlt|kdenlive TEMPLATE OUTPUT VERSION\n";
        return 2;
    }
    try {
        const std::string format = argv[1];
        if (format != "mlt" && format != "kdenlive") throw std::runtime_error("unknown format " + format);
        std::string text = ReadText(argv[2]);
        ReplaceAll(text, "@PARAMETERS@\n", format == "mlt" ? MltParameters() : KdenliveParameters());
        ReplaceAll(text, "@TITLE@", kEffectTitle);
        ReplaceAll(text, "@SUMMARY@", kEffectSummary);
        ReplaceAll(text, "@VERSION@", argv[4]);
        const std::filesystem::path output = argv[3];
        plugins::WriteDescriptionFile(output, text);
    } catch (const std::exception& error) {
        std::cerr << "describe_editors: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
