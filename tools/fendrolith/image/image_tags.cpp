/*
 * Collects what an opened image says about its pixels into one ImageTags record, and later turns
 * that record into attributes on an output's spec or into a note about what is lost. TagsOf fills
 * the record, taking most of it from the library's spec and, for a PNG, also walking the file's
 * own chunks. The Apply functions change only the spec, so they have to run before the writer is
 * opened with it. ApplyColourTags and DroppedColourTagsNote both compare the output's format with
 * the input's, so what one writes and the other reports stay in step.
 */
#include "tools/fendrolith/image/image_tags.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>

namespace fendrolith::cli {
namespace {

// A PNG's chunks before its pixels, walked by hand: the image library reports every PNG as
// sRGB, tagged or not, so only the chunks themselves tell.
std::vector<std::string> PngChunkNames(const std::string& path) {
    // Names come back in file order, repeats included. A file that cannot be opened, or is shorter
    // than the signature, gives an empty list.
    std::vector<std::string> names;
    std::ifstream in(path, std::ios::binary);
    std::array<unsigned char, 8> signature{};
    if (!in.read(reinterpret_cast<char*>(signature.data()), 8)) return names;
    // The bound ends the walk on a file that strings together endless tiny chunks.
    for (int chunk = 0; chunk < 4096; ++chunk) {
        std::array<unsigned char, 8> header{};
        if (!in.read(reinterpret_cast<char*>(header.data()), 8)) break;
        // Chunk lengths are big-endian: bytes 00 00 00 0D give 13.
        const uint32_t length = (uint32_t{header[0]} << 24) | (uint32_t{header[1]} << 16) |
                                (uint32_t{header[2]} << 8) | uint32_t{header[3]};
        const std::string type(reinterpret_cast<const char*>(header.data()) + 4, 4);
        if (type == "IDAT" || type == "IEND" || length > 0x7FFFFFFFu) break;
        names.push_back(type);
        // The length counts only the data, so the 4 bytes of CRC are added: a 13-byte chunk is
        // passed by skipping 17. A seek beyond the end may still succeed, and then the next header
        // read ends the loop.
        if (!in.seekg(std::streamoff{length} + 4, std::ios::cur)) break;
    }
    return names;
}

bool Holds(const std::vector<std::string>& names, const char* name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

void Copy(const OIIO::ImageSpec& desc, const char* name, OIIO::ParamValueList* to) {
    const OIIO::ParamValue* value = desc.find_attribute(name);
    if (value != nullptr) to->push_back(*value);
}

void PngTags(const std::string& path, const OIIO::ImageSpec& desc, ImageTags* tags) {
    const std::vector<std::string> chunks = PngChunkNames(path);
    // An sRGB chunk takes precedence over gAMA and cHRM, so with it neither is listed separately.
    // An iCCP chunk is looked at on its own.
    const bool srgb = Holds(chunks, "sRGB");
    if (srgb) {
        tags->colourNames.push_back("sRGB");
        // The writer puts the sRGB chunk with its gAMA and cHRM.
        tags->colour.push_back(OIIO::ParamValue("oiio:ColorSpace", "sRGB"));
    } else if (Holds(chunks, "gAMA") && desc.find_attribute("oiio:Gamma") != nullptr) {
        // Named only when the library also gave a gamma to copy; otherwise the tag would count as
        // carried with nothing to write.
        tags->colourNames.push_back("gAMA");
        Copy(desc, "oiio:Gamma", &tags->colour);
        Copy(desc, "oiio:ColorSpace", &tags->colour);
    }
    if (Holds(chunks, "iCCP") && desc.find_attribute("ICCProfile") != nullptr) {
        tags->colourNames.push_back("iCCP");
        Copy(desc, "ICCProfile", &tags->colour);
    }
    if (Holds(chunks, "cHRM") && !srgb) {
        // Goes into both lists: `uncarried` is what a PNG output reports, `colourNames` what an
        // output of another format reports.
        tags->colourNames.push_back("cHRM");
        tags->uncarried.push_back("cHRM");
    }
}

void AttributeTags(const OIIO::ImageSpec& desc, const std::vector<std::pair<const char*, const char*>>& known,
                   ImageTags* tags) {
    // Each pair is the library's attribute and the name shown in the note; absent attributes leave
    // both lists untouched.
    for (const auto& [attribute, name] : known) {
        if (desc.find_attribute(attribute) == nullptr) continue;
        tags->colourNames.push_back(name);
        Copy(desc, attribute, &tags->colour);
    }
}

std::string Joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        if (!text.empty()) text += ", ";
        text += name;
    }
    return text;
}

}  // namespace

bool HasDisplayWindow(const OIIO::ImageInput& input) {
    return std::string(input.format_name()) == "openexr";
}

void ApplyPixelAspect(const ImageTags& tags, const std::string& format, OIIO::ImageSpec* desc) {
    // Written as a negation so that a NaN aspect also returns here, along with 0 for unknown.
    if (!(tags.pixelAspect > 0) || tags.pixelAspect == 1.0) return;
    desc->attribute("PixelAspectRatio", static_cast<float>(tags.pixelAspect));
    // A PNG holds the aspect as whole pixel counts per unit; from the aspect alone the writer
    // makes them 100 and 100 x aspect, cut to a whole number (10/11 becomes 0.9, 0.001 none).
    // Counts of the fraction itself hold it exactly (a float holds whole numbers to 2^24).
    constexpr int64_t kExactInFloat = int64_t{1} << 24;
    if (format == "png" && tags.aspectNum > 0 && tags.aspectDen > 0 && tags.aspectNum <= kExactInFloat &&
        tags.aspectDen <= kExactInFloat) {
        // The terms are swapped because a pixel's width over height is the vertical count over the
        // horizontal one: an aspect of 10/11 is stored as 11 across and 10 down.
        desc->attribute("XResolution", static_cast<float>(tags.aspectDen));
        desc->attribute("YResolution", static_cast<float>(tags.aspectNum));
        desc->attribute("ResolutionUnit", "none");
    }
}

ImageTags TagsOf(const std::string& path, const OIIO::ImageInput& input) {
    const OIIO::ImageSpec& desc = input.spec();
    ImageTags tags;
    tags.format = input.format_name();
    const float aspect = desc.get_float_attribute("PixelAspectRatio", 0.0f);
    // A zero, negative, infinite or NaN aspect leaves pixelAspect at 0, meaning not stated.
    if (aspect > 0 && std::isfinite(aspect)) tags.pixelAspect = aspect;
    // Whole pixel counts (a PNG's pHYs) are the aspect as a fraction, exactly.
    const float across = desc.get_float_attribute("XResolution", 0.0f);
    const float down = desc.get_float_attribute("YResolution", 0.0f);
    // Without a usable aspect the counts are ignored, and fractional ones such as 72.5 leave the
    // fraction at 0 / 0. The upper bounds keep the casts below in range.
    if (tags.pixelAspect > 0 && across >= 1 && down >= 1 && across == std::floor(across) && down == std::floor(down) &&
        across <= 4294967295.0f && down <= 4294967295.0f) {
        tags.aspectNum = static_cast<int64_t>(down);
        tags.aspectDen = static_cast<int64_t>(across);
    }
    if (HasDisplayWindow(input)) {
        // Without a display window size the corner of the data window stands in.
        const bool window = desc.full_width > 0 && desc.full_height > 0;
        tags.displayX = window ? desc.full_x : desc.x;
        tags.displayY = window ? desc.full_y : desc.y;
    }
    if (tags.format == "png") {
        PngTags(path, desc, &tags);
    } else if (tags.format == "tiff") {
        AttributeTags(desc, {{"ICCProfile", "ICC profile"}}, &tags);
    } else if (tags.format == "openexr") {
        AttributeTags(desc, {{"chromaticities", "chromaticities"}, {"whiteLuminance", "whiteLuminance"},
                             {"adoptedNeutral", "adoptedNeutral"}},
                      &tags);
    }
    return tags;
}

void ApplyColourTags(const ImageTags& tags, const std::string& format, OIIO::ImageSpec* desc) {
    if (format != tags.format) return;
    // Replacing by name keeps one value per attribute, with the input's winning over one already
    // in `desc`.
    for (const OIIO::ParamValue& value : tags.colour) desc->extra_attribs.add_or_replace(value);
}

std::string DroppedColourTagsNote(const ImageTags& tags, const std::string& inputPath,
                                  const std::string& outputPath, const std::string& format) {
    // For a PNG with gAMA and cHRM, a PNG output reports only cHRM, while a TIFF output reports
    // "gAMA, cHRM".
    const std::vector<std::string>& dropped = format == tags.format ? tags.uncarried : tags.colourNames;
    if (dropped.empty()) return {};
    return "the colour tags of " + inputPath + " (" + Joined(dropped) + ") are not written to " +
           outputPath + "; its pixel values are written as they are";
}

}  // namespace fendrolith::cli
