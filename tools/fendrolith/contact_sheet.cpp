/*
 * Turns a list of frames, or one image, into a single PNG grid. The paths, the count and the
 * output name are settled first, then the header of every input is read, so a bad argument or
 * header stops the run before any pixels are decoded. The first picture fixes the tile size for
 * the whole sheet. Each picture is then loaded, scaled, laid over a checkerboard and pasted into
 * its cell, one at a time, and the finished sheet is encoded in memory before it replaces the
 * output file.
 */
#include "tools/fendrolith/contact_sheet.h"

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "tools/fendrolith/parse/frame_pattern.h"
#include "tools/fendrolith/image/image_decode.h"
#include "tools/fendrolith/image/image_encode.h"
#include "tools/fendrolith/files/output_file.h"
#include "tools/fendrolith/job/render_request.h"
#include "tools/fendrolith/parse/output_name.h"
#include "tools/fendrolith/parse/text.h"
#include "tools/fendrolith/parse/tool_error.h"

namespace fendrolith::cli {
namespace {

constexpr int kGap = 8;
constexpr size_t kMaxPictures = 400;

// The file as four float channels with premultiplied alpha, ready to scale and composite.
OIIO::ImageBuf ReadPremultiplied(const std::string& path) {
    // Asks for straight alpha, so that premult() below is the one place where colour is multiplied
    // by alpha.
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    OIIO::ImageBuf file(path, 0, 0, nullptr, &config);
    if (!file.read(0, 0, true, OIIO::TypeDesc::FLOAT)) {
        throw ReadError(path, FirstLine(file.geterror()));
    }
    // The channels as a render reads them: alpha is the channel named so, never the fourth.
    const ChannelMap map = ChannelsOf(file.spec());
    OIIO::ImageBuf rgba;
    // A channel index of -1 takes its constant from `values`, so a file with no alpha becomes
    // fully opaque.
    const int order[] = {map.red, map.green, map.blue, map.alpha};
    const float values[] = {1.0f, 1.0f, 1.0f, 1.0f};  // a matte's colour is white
    const bool ok = OIIO::ImageBufAlgo::channels(rgba, file, 4, order, values);
    if (!ok) throw ReadError(path, FirstLine(rgba.geterror()));
    OIIO::ImageBuf premultiplied;
    OIIO::ImageBufAlgo::premult(premultiplied, rgba);
    return premultiplied;
}

}  // namespace

void MakeContactSheet(const ContactSheetRequest& request) {
    const FramePattern pattern(request.input);
    std::vector<std::string> paths;
    // Without a frame token, `frames` is ignored and the sheet holds one picture.
    if (pattern.HasFrameToken()) {
        if (request.frames.empty()) throw ToolError("contact-sheet: a frame pattern needs --frames");
        for (const int32_t frame : request.frames) paths.push_back(pattern.PathOf(frame));
    } else {
        paths.push_back(pattern.PathOf(0));
    }
    if (paths.size() > kMaxPictures) {
        throw ToolError("contact-sheet: at most " + std::to_string(kMaxPictures) + " pictures");
    }
    const OutputKind kind = OutputKindOf(request.output);
    CheckOutputPath(request.output, kind);
    if (kind != OutputKind::Png) {
        throw WriteError(request.output, "a contact sheet is a .png file");
    }

    // Every picture is checked first (plain file, readable header, bounded size).
    ImageInfo first;
    for (size_t i = 0; i < paths.size(); ++i) {
        const ImageInfo info = ReadImageInfo(paths[i], kDefaultMaxPixels);
        if (i == 0) first = info;
    }
    const int tileWidth = request.tileWidth;
    // A 1920x1080 first picture at tile width 240 gives 240 * 1080 / 1920 = 135 rows. The minimum
    // of 1 keeps an extremely wide picture from rounding to no rows.
    const int tileHeight = std::max(
        1, static_cast<int>(std::lround(double(tileWidth) * first.height / first.width)));
    const int count = static_cast<int>(paths.size());
    const int columns = std::min(request.columns, count);
    // Rounds up so a partly filled last row counts: 10 pictures in 4 columns need (10 + 3) / 4 = 3
    // rows.
    const int rows = (count + columns - 1) / columns;
    // One more gap than tiles, for the outer margins: 4 tiles of 240 give 960 + 5 * 8 = 1000.
    const int width = columns * tileWidth + (columns + 1) * kGap;
    const int height = rows * tileHeight + (rows + 1) * kGap;

    OIIO::ImageBuf sheet(OIIO::ImageSpec(width, height, 4, OIIO::TypeDesc::FLOAT));
    const float background[] = {0.12f, 0.12f, 0.13f, 1.0f};
    OIIO::ImageBufAlgo::fill(sheet, background);
    const OIIO::ROI tile(0, tileWidth, 0, tileHeight, 0, 1, 0, 4);
    const float dark[] = {0.30f, 0.30f, 0.30f, 1.0f};
    const float light[] = {0.45f, 0.45f, 0.45f, 1.0f};
    OIIO::ImageBuf checker = OIIO::ImageBufAlgo::checker(12, 12, 1, dark, light, 0, 0, 0, tile);

    for (int i = 0; i < count; ++i) {
        const OIIO::ImageBuf picture = ReadPremultiplied(paths[static_cast<size_t>(i)]);
        OIIO::ImageBuf scaled(OIIO::ImageSpec(tileWidth, tileHeight, 4, OIIO::TypeDesc::FLOAT));
        // Fills the whole tile, so a picture of other proportions than the first is stretched.
        // Scaling premultiplied colour keeps hidden colour of transparent pixels out of the edges.
        OIIO::ImageBufAlgo::resize(scaled, picture, "", 0.0f, tile);
        OIIO::ImageBuf composite = OIIO::ImageBufAlgo::over(scaled, checker);
        // With 4 columns of 240x135 tiles, picture 5 is in column 1, row 1, at x = 8 + 248 = 256
        // and y = 8 + 143 = 151.
        const int x = kGap + (i % columns) * (tileWidth + kGap);
        const int y = kGap + (i / columns) * (tileHeight + kGap);
        OIIO::ImageBufAlgo::paste(sheet, x, y, 0, 0, composite);
    }

    // Background and checkerboard are both opaque, so dropping alpha loses nothing.
    OIIO::ImageBuf opaque = OIIO::ImageBufAlgo::channels(sheet, 3, {0, 1, 2});
    // Encoded in memory, then written with every write checked and renamed into place.
    std::vector<unsigned char> encoded;
    OIIO::Filesystem::IOVecOutput proxy(encoded);
    opaque.set_write_ioproxy(&proxy);
    if (!opaque.write(request.output, OIIO::TypeDesc::UINT8, "png")) {
        throw WriteError(request.output, FirstLine(opaque.geterror()));
    }
    WriteFileReplacing(request.output, encoded);
}

}  // namespace fendrolith::cli
