// What an image file says about its pixels besides their values, for an output to keep where
// its format can: where the display window starts (EXR keeps it), and the colour tags (a PNG's
// sRGB, gAMA and iCCP chunks, a TIFF's ICC profile, an EXR's chromaticities). The tags are
// carried to an output of the same format, the pixel values are never changed for them, and
// what an output cannot carry is named in a note.
#pragma once

#include <OpenImageIO/imageio.h>

#include <cstdint>
#include <string>
#include <vector>

namespace fendrolith::cli {

struct ImageTags {
    /// The image library's name of the file's format ("png", "tiff", "openexr"); empty for none.
    std::string format;
    int32_t displayX = 0;
    int32_t displayY = 0;
    /// The pixels' aspect (width over height of one pixel): as the file states it (0 when it
    /// states none), and once planned the aspect rendered, which outputs write where their
    /// format holds one.
    double pixelAspect = 0;
    /// The same as a fraction where it is one: the file's own pixel counts (a PNG's pHYs,
    /// vertical over horizontal), and once planned the fraction rendered; 0 / 0 when unknown.
    int64_t aspectNum = 0;
    int64_t aspectDen = 0;
    /// The colour tags found, named as their format names them.
    std::vector<std::string> colourNames;
    /// Those of them that no output keeps (a PNG's cHRM without sRGB).
    std::vector<std::string> uncarried;
    /// The attributes that an output of the same format writes the carried tags from.
    OIIO::ParamValueList colour;
};

/// Whether `input`'s format has a display window of its own (EXR).
bool HasDisplayWindow(const OIIO::ImageInput& input);

/// The tags of the image `input` (opened from `path`) is on. Never throws for odd tags.
ImageTags TagsOf(const std::string& path, const OIIO::ImageInput& input);

/// Adds to `desc` the colour tags an output of `format` keeps: all carried ones when it is the
/// format they came from, none otherwise.
void ApplyColourTags(const ImageTags& tags, const std::string& format, OIIO::ImageSpec* desc);

/// Adds to `desc` the pixel aspect of `tags` when it is not square. A `format` that stores it
/// as pixel counts ("png") gets the fraction itself, so that it reads back as rendered.
void ApplyPixelAspect(const ImageTags& tags, const std::string& format, OIIO::ImageSpec* desc);

/// The note for colour tags that an output of `format` (written to `outputPath`) drops, or
/// empty when it drops none.
std::string DroppedColourTagsNote(const ImageTags& tags, const std::string& inputPath,
                                  const std::string& outputPath, const std::string& format);

}  // namespace fendrolith::cli
