// Which encoder a movie is written with, what pixels it is fed and how they are tagged: the
// choices of the movie writer that depend only on the codec and the container.
// - Defaults: .mkv FFV1 (RGBA, exact), .mov ProRes 4444 with alpha, .mp4 H.264 4:2:0, .webm
//   VP9 4:2:0 with alpha.
// - YUV is BT.709, limited range, except the full-range ("J") formats of JPEG-style codecs,
//   which are BT.601 in full range as their decoders take them.
// - RGB formats whose samples are whole bytes or 16-bit words take the samples as they are.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixfmt.h>
}

#include <optional>
#include <string>

namespace fendrolith::cli {

/// The video encoder for `name` (an encoder name, a codec name or a short name people use:
/// h264, vp9, prores, ...), or null when this build has none.
const AVCodec* FindVideoEncoder(const std::string& name);

/// The encoder a container (the muxer's name: "matroska", "mov", "mp4", "webm") defaults to.
const char* DefaultEncoderName(const std::string& container);

/// The pixel format an encoder is fed: alpha and depth kept where it can, else what plays
/// best; AV_PIX_FMT_NONE when it takes none we write.
AVPixelFormat PixelFormatFor(const AVCodec* codec, bool deep);

/// How a pixel format's colour is written and tagged.
struct ColourPolicy {
    bool rgb = false;
    bool fullRange = false;  // YUV only
    int matrix = 0;          // SWS_CS_* for YUV
    AVColorSpace space = AVCOL_SPC_RGB;
    AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
    AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
    AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
};
ColourPolicy ColourPolicyFor(AVPixelFormat format);

bool HasAlpha(AVPixelFormat format);
bool IsLossless(const AVCodec* codec);

/// An RGB format whose every sample is a whole byte or a 16-bit word, in any order of planes
/// and channels: RGBA samples are put in place without arithmetic.
bool IsPlainRgb(AVPixelFormat format);

/// Sets an encoder's quality options (and the options that go with them: speed, threads);
/// `quality` is the user's --quality. Returns the reason when the codec takes no such
/// quality, else empty.
std::string ApplyQuality(const AVCodec* codec, AVCodecContext* context, std::optional<int> quality,
                         unsigned threads);

}  // namespace fendrolith::cli
