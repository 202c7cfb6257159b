/*
 * Picks a decoder for a stream and turns decoded frames into packed RGBA through swscale. Pixel
 * format, colour space and range go through the same helpers whether a frame is converted or its
 * stream is only described in text, so the two follow the same rules. Full-range alias formats are
 * first reduced to their plain twins, with the range carried on as a flag. The scaling context is
 * the one state that outlives a call, and each thread has its own.
 */
#include "tools/fendrolith/movie/decoded_pixels.h"

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <cstring>

#include "tools/fendrolith/movie/media_handles.h"

namespace fendrolith::cli {
namespace {

// The full-range pixel formats stand for their plain twins with full range.
AVPixelFormat WithoutFullRangeAlias(AVPixelFormat format, bool* fullRange) {
    *fullRange = true;
    switch (format) {
        case AV_PIX_FMT_YUVJ420P: return AV_PIX_FMT_YUV420P;
        case AV_PIX_FMT_YUVJ422P: return AV_PIX_FMT_YUV422P;
        case AV_PIX_FMT_YUVJ444P: return AV_PIX_FMT_YUV444P;
        case AV_PIX_FMT_YUVJ440P: return AV_PIX_FMT_YUV440P;
        case AV_PIX_FMT_YUVJ411P: return AV_PIX_FMT_YUV411P;
        default: *fullRange = false; return format;
    }
}

// Gray formats have fewer than three components, so they fail this test along with RGB: no matrix
// is chosen for them, and ColourTextOf describes them as RGB.
bool IsYuv(AVPixelFormat format) {
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    return descriptor != nullptr && (descriptor->flags & AV_PIX_FMT_FLAG_RGB) == 0 &&
           descriptor->nb_components >= 3;
}

// How one frame's YUV becomes RGB.
struct YuvConversion {
    int matrix = SWS_CS_ITU601;  // SWS_CS_*
    bool fullRange = false;
    std::string text;
};

YuvConversion ConversionFor(AVColorSpace space, AVColorRange range, bool fullRangeFormat,
                            int32_t width, int32_t height) {
    YuvConversion conversion;
    std::string matrixName;
    switch (space) {
        case AVCOL_SPC_BT709: conversion.matrix = SWS_CS_ITU709; matrixName = "BT.709"; break;
        case AVCOL_SPC_BT470BG:
        case AVCOL_SPC_SMPTE170M: conversion.matrix = SWS_CS_ITU601; matrixName = "BT.601"; break;
        case AVCOL_SPC_SMPTE240M: conversion.matrix = SWS_CS_SMPTE240M; matrixName = "SMPTE 240M"; break;
        case AVCOL_SPC_FCC: conversion.matrix = SWS_CS_FCC; matrixName = "FCC"; break;
        case AVCOL_SPC_BT2020_NCL:
        case AVCOL_SPC_BT2020_CL: conversion.matrix = SWS_CS_BT2020; matrixName = "BT.2020"; break;
        // Without a usable tag the picture's size decides, and one side over its limit is enough:
        // 1280x720 gives BT.709, 720x576 gives BT.601. The text says "(assumed)" so that a guess
        // can be told from a tag.
        default: {
            const bool highDefinition = width > 1024 || height > 576;
            conversion.matrix = highDefinition ? SWS_CS_ITU709 : SWS_CS_ITU601;
            matrixName = highDefinition ? "BT.709 (assumed)" : "BT.601 (assumed)";
        }
    }
    // An explicit range tag outranks the pixel format: a YUVJ420P frame tagged MPEG is converted
    // as limited range. The format decides only when there is no tag.
    if (range == AVCOL_RANGE_JPEG) {
        conversion.fullRange = true;
    } else if (range == AVCOL_RANGE_MPEG) {
        conversion.fullRange = false;
    } else {
        conversion.fullRange = fullRangeFormat;
    }
    conversion.text = matrixName + " matrix, " + (conversion.fullRange ? "full" : "limited") + " range";
    return conversion;
}

// Accurate rounding, full horizontal chroma interpolation and bit-exact output are chosen over
// speed.
constexpr int kScalerFlags = SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_BITEXACT;

}  // namespace

// The value must be exactly "1", and the codec is checked as well, since other streams may carry a
// tag of that name.
bool HasVpxAlpha(const AVStream* stream) {
    const AVDictionaryEntry* mode = av_dict_get(stream->metadata, "alpha_mode", nullptr, 0);
    return mode != nullptr && std::strcmp(mode->value, "1") == 0 &&
           (stream->codecpar->codec_id == AV_CODEC_ID_VP9 || stream->codecpar->codec_id == AV_CODEC_ID_VP8);
}

// If FFmpeg was built without the libvpx decoder, the codec's default decoder is taken instead, so
// null means that neither was found.
const AVCodec* DecoderFor(const AVStream* stream) {
    if (HasVpxAlpha(stream)) {
        const AVCodec* vpx = avcodec_find_decoder_by_name(
            stream->codecpar->codec_id == AV_CODEC_ID_VP9 ? "libvpx-vp9" : "libvpx");
        if (vpx != nullptr) return vpx;
    }
    return avcodec_find_decoder(stream->codecpar->codec_id);
}

std::string ColourTextOf(const AVCodecParameters* stream) {
    bool fullRangeFormat = false;
    const AVPixelFormat plain = WithoutFullRangeAlias(static_cast<AVPixelFormat>(stream->format), &fullRangeFormat);
    if (!IsYuv(plain)) return "RGB, full range";
    return ConversionFor(stream->color_space, stream->color_range, fullRangeFormat, stream->width, stream->height).text;
}

// The result has the frame's own size, so swscale changes format and colour but not scale. A false
// return comes after `rgba` was resized, so its earlier contents are not kept.
bool DecodedToRgba(const AVFrame& source, AVColorSpace streamSpace, AVColorRange streamRange, bool deep,
                   RgbaFrame* rgba) {
    bool fullRangeFormat = false;
    const AVPixelFormat pixelFormat = WithoutFullRangeAlias(static_cast<AVPixelFormat>(source.format), &fullRangeFormat);
    rgba->Resize(source.width, source.height, deep);
    // One conversion context per thread, kept between frames (its set-up is not free).
    thread_local ScalerPtr scaler;
    // sws_getCachedContext takes over the old context: it returns it if size, formats and flags
    // still match, else frees it and makes a new one. Hence release() before the call; a pointer
    // still owned here would be freed twice.
    scaler.reset(sws_getCachedContext(scaler.release(), source.width, source.height, pixelFormat, source.width,
                                      source.height, deep ? AV_PIX_FMT_RGBA64 : AV_PIX_FMT_RGBA, kScalerFlags,
                                      nullptr, nullptr, nullptr));
    if (!scaler) return false;
    if (IsYuv(pixelFormat)) {
        // Space and range fall back separately, so a frame that is tagged only with its range
        // still takes the stream's matrix.
        const AVColorSpace space = source.colorspace != AVCOL_SPC_UNSPECIFIED ? source.colorspace : streamSpace;
        const AVColorRange range = source.color_range != AVCOL_RANGE_UNSPECIFIED ? source.color_range : streamRange;
        const YuvConversion conversion = ConversionFor(space, range, fullRangeFormat, source.width, source.height);
        // Set for each YUV frame, because a reused context keeps the details of the frame before,
        // which may have had other tags. The output is full range (the 1), with brightness 0 and
        // contrast and saturation at 1.0 in 16.16 fixed point (1 << 16).
        sws_setColorspaceDetails(scaler.get(), sws_getCoefficients(conversion.matrix), conversion.fullRange ? 1 : 0,
                                 sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    }
    // RGBA is packed, so only the first plane is used. The pointer is taken after Resize, which
    // may move the samples.
    uint8_t* planes[4] = {deep ? reinterpret_cast<uint8_t*>(rgba->samples16.data()) : rgba->samples8.data(), nullptr,
                          nullptr, nullptr};
    // Bytes per row without padding: at width 1920, 15360 for 16-bit samples and 7680 for 8-bit.
    const int strides[4] = {source.width * (deep ? 8 : 4), 0, 0, 0};
    // Fewer rows written than the frame has, or a negative error code, counts as failure.
    return sws_scale(scaler.get(), source.data, source.linesize, 0, source.height, planes, strides) == source.height;
}

}  // namespace fendrolith::cli
