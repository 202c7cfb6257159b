// Decoded pixels as the RGBA a player shows, shared by the movie reader and by the writer's
// check that what it writes decodes back. Colour: RGB and gray are taken as they are; YUV uses
// the frame's (else the stream's) matrix and range, as movie_reader.h describes.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <string>

#include "tools/fendrolith/movie/movie_support.h"

namespace fendrolith::cli {

/// VP8/VP9 keep alpha in a side channel that only libvpx's decoders read.
bool HasVpxAlpha(const AVStream* stream);

/// The decoder for a stream (libvpx's where the stream has alpha), or null.
const AVCodec* DecoderFor(const AVStream* stream);

/// How a stream's pixels become RGB, e.g. "BT.709 matrix, limited range" or "RGB, full range".
std::string ColourTextOf(const AVCodecParameters* stream);

/// `source` as RGBA samples (16-bit when `deep`) of its own size; the frame's colour tags where
/// it has them, else the stream's. False when its pixel format cannot be converted.
bool DecodedToRgba(const AVFrame& source, AVColorSpace streamSpace, AVColorRange streamRange, bool deep,
                   RgbaFrame* rgba);

}  // namespace fendrolith::cli
