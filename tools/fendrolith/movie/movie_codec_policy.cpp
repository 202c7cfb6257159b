/*
 * Decides how a movie's video is encoded: it resolves a name to an encoder, chooses the pixel
 * format to feed it, derives the matrix and colour tags from that format, and sets quality options
 * on the codec context. The functions keep no state between calls apart from a constant table of
 * short names. Most decisions go by the encoder's FFmpeg name, so an encoder that is not named
 * here falls through to general rules based on FFmpeg's own descriptions.
 */
#include "tools/fendrolith/movie/movie_codec_policy.h"

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <map>

#include "tools/fendrolith/parse/text.h"

namespace fendrolith::cli {

// Short names match in any case, so "H264" finds libx264; other names go to FFmpeg as typed. The
// second lookup serves codec names that are not encoder names, such as "theora" for libtheora. A
// short name whose encoder is absent gives null rather than another encoder of that codec.
const AVCodec* FindVideoEncoder(const std::string& name) {
    // Short names people use for codecs, as the encoders this build has.
    static const std::map<std::string, std::string> kAliases{
        {"h264", "libx264"},    {"x264", "libx264"},      {"h265", "libx265"}, {"hevc", "libx265"},
        {"vp9", "libvpx-vp9"},  {"vp8", "libvpx"},        {"prores", "prores_ks"},
        {"av1", "libaom-av1"},  {"prores_4444", "prores_ks"}};
    const auto alias = kAliases.find(Lowercase(name));
    const std::string wanted = alias != kAliases.end() ? alias->second : name;
    const AVCodec* codec = avcodec_find_encoder_by_name(wanted.c_str());
    if (codec == nullptr) {
        const AVCodecDescriptor* descriptor = avcodec_descriptor_get_by_name(wanted.c_str());
        if (descriptor != nullptr) codec = avcodec_find_encoder(descriptor->id);
    }
    // FFmpeg finds audio encoders by name too; they are refused here.
    return codec != nullptr && codec->type == AVMEDIA_TYPE_VIDEO ? codec : nullptr;
}

const char* DefaultEncoderName(const std::string& container) {
    if (container == "mov") return "prores_ks";
    if (container == "mp4") return "libx264";
    if (container == "webm") return "libvpx-vp9";
    return "ffv1";
}

// `deep` matters only for FFV1 and for encoders that are not named here. ProRes gets 10-bit 4:4:4
// with alpha either way, and x264 and x265 get 8-bit 4:2:0 without alpha.
AVPixelFormat PixelFormatFor(const AVCodec* codec, bool deep) {
    const std::string name = codec->name;
    if (name == "ffv1") return deep ? AV_PIX_FMT_RGBA64LE : AV_PIX_FMT_BGRA;
    if (name == "prores_ks") return AV_PIX_FMT_YUVA444P10LE;
    if (name == "libx264" || name == "libx265") return AV_PIX_FMT_YUV420P;
    if (name == "libvpx-vp9" || name == "libvpx") return AV_PIX_FMT_YUVA420P;
    // With no format list to choose from, the answer is none rather than a guess.
    if (codec->pix_fmts == nullptr) return AV_PIX_FMT_NONE;
    const AVPixelFormat source = deep ? AV_PIX_FMT_RGBA64 : AV_PIX_FMT_RGBA;
    // The 1 says that the source has alpha, so losing it counts against a candidate.
    return avcodec_find_best_pix_fmt_of_list(codec->pix_fmts, source, 1, nullptr);
}

bool HasAlpha(AVPixelFormat format) {
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    return descriptor != nullptr && (descriptor->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
}

// Codecs that can work both ways, such as H.264, carry both marks and count as lossy here, which
// lets ApplyQuality accept a quality for them.
bool IsLossless(const AVCodec* codec) {
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec->id);
    return descriptor != nullptr && (descriptor->props & AV_CODEC_PROP_LOSSLESS) != 0 &&
           (descriptor->props & AV_CODEC_PROP_LOSSY) == 0;
}

// BGRA (8 bits each) and RGBA64 (16 bits each) pass. GBRP10 fails on its depth of 10 and RGB565 on
// its depths of 5 and 6; palettes, bit-packed and floating-point formats are turned away by their
// flags.
bool IsPlainRgb(AVPixelFormat format) {
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    if (descriptor == nullptr || (descriptor->flags & AV_PIX_FMT_FLAG_RGB) == 0) return false;
    if ((descriptor->flags & (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_FLOAT)) != 0) {
        return false;
    }
    if (descriptor->nb_components < 3) return false;
    for (int c = 0; c < descriptor->nb_components; ++c) {
        const AVComponentDescriptor& component = descriptor->comp[c];
        // A shifted sample would need arithmetic to put in place, which callers of this test
        // expect not to do.
        if (component.shift != 0 || (component.depth != 8 && component.depth != 16)) return false;
        if (component.depth != descriptor->comp[0].depth) return false;
    }
    return true;
}

ColourPolicy ColourPolicyFor(AVPixelFormat format) {
    ColourPolicy policy;
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    policy.rgb = descriptor != nullptr && (descriptor->flags & AV_PIX_FMT_FLAG_RGB) != 0;
    // The defaults of ColourPolicy already describe RGB. A format without a descriptor is not RGB
    // by this test and gets the BT.709 policy below.
    if (policy.rgb) return policy;
    const bool jpegStyle = format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P ||
                           format == AV_PIX_FMT_YUVJ444P || format == AV_PIX_FMT_YUVJ440P ||
                           format == AV_PIX_FMT_YUVJ411P;
    if (jpegStyle) {
        // These formats are full range by definition, and their decoders take BT.601.
        policy.fullRange = true;
        policy.matrix = SWS_CS_ITU601;
        policy.space = AVCOL_SPC_BT470BG;
        policy.range = AVCOL_RANGE_JPEG;
        // Primaries and transfer stay unspecified for these formats.
        return policy;
    }
    policy.matrix = SWS_CS_ITU709;
    policy.space = AVCOL_SPC_BT709;
    policy.range = AVCOL_RANGE_MPEG;
    policy.primaries = AVCOL_PRI_BT709;
    policy.transfer = AVCOL_TRC_BT709;
    return policy;
}

// `context` must have been allocated for `codec`, since the private options are set through its
// priv_data, and must not be open yet, because encoders read these options when they open. After a
// refusal some options may already be set, so the context should not be used.
std::string ApplyQuality(const AVCodec* codec, AVCodecContext* context, std::optional<int> quality,
                         unsigned threads) {
    const std::string name = codec->name;
    void* privateOptions = context->priv_data;
    const bool x26x = name == "libx264" || name == "libx265";
    const bool crfOnly = name == "libvpx-vp9" || name == "libaom-av1";
    const bool vp8 = name == "libvpx";
    // Speed 4 gives up some compression for time, and row-mt lets threads share the rows of a
    // tile.
    if (name == "libvpx-vp9") {
        av_opt_set(privateOptions, "deadline", "good", 0);
        av_opt_set_int(privateOptions, "cpu-used", 4, 0);
        av_opt_set_int(privateOptions, "row-mt", 1, 0);
    }
    if (name == "libx265") {
        // x265 prints to stderr itself and starts a thread per core unless told otherwise.
        const std::string params = "log-level=error:pools=" + std::to_string(std::max(threads, 1u));
        // x265 takes its settings as one colon-separated string. A thread count of 0 is raised to
        // 1, giving "log-level=error:pools=1".
        av_opt_set(privateOptions, "x265-params", params.c_str(), 0);
    }
    if (quality && IsLossless(codec)) return name + " is lossless and takes no --quality";
    // Empty when no quality was given or it lies in range, both ends included. For libx264 51
    // passes and 52 returns the reason, which names the allowed range.
    const auto outside = [&](int low, int high, const char* what) -> std::string {
        if (!quality || (*quality >= low && *quality <= high)) return "";
        return "--quality " + std::to_string(*quality) + " is outside " + std::to_string(low) + " to " +
               std::to_string(high) + " (" + what + " of " + name + ")";
    };
    if (x26x) {
        if (std::string refusal = outside(0, 51, "the CRF"); !refusal.empty()) return refusal;
        av_opt_set_int(privateOptions, "crf", quality.value_or(18), 0);
    } else if (crfOnly || vp8) {
        if (std::string refusal = outside(0, 63, "the CRF"); !refusal.empty()) return refusal;
        // A lower CRF means better quality and a larger file. Without a user's value VP9 and AV1
        // use 32 and VP8 uses 10.
        av_opt_set_int(privateOptions, "crf", quality.value_or(crfOnly ? 32 : 10), 0);
        // VP9 and AV1 take the CRF alone; VP8 only as a cap under a bit rate.
        context->bit_rate = crfOnly ? 0 : int64_t{50} * 1000 * 1000;
        // libvpx's VP8 cannot keep alpha with alternate reference frames.
        if (vp8) av_opt_set_int(privateOptions, "auto-alt-ref", 0, 0);
    } else if (quality) {
        // Other lossy encoders take a fixed quantiser, where 1 is the finest. FFmpeg wants it in
        // lambda units, FF_QP2LAMBDA (118) to a step, so 5 becomes 590. Without --quality this
        // branch is skipped and the encoder keeps its own default.
        if (std::string refusal = outside(1, 31, "the quantiser"); !refusal.empty()) return refusal;
        context->flags |= AV_CODEC_FLAG_QSCALE;
        context->global_quality = *quality * FF_QP2LAMBDA;
    }
    return "";
}

}  // namespace fendrolith::cli
