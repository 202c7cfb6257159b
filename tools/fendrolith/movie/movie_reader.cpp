#include "tools/fendrolith/movie/movie_reader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/mathematics.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <vector>

#include "tools/fendrolith/movie/media_handles.h"
#include "tools/fendrolith/parse/tool_error.h"

namespace fendrolith::cli {
namespace {

namespace fs = std::filesystem;


[[noreturn]] void FailMovie(const std::string& path, const std::string& reason) {
    throw ToolError("cannot read movie " + path + ": " + reason);
}

void CheckReadableFile(const std::string& path) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (!fs::exists(status)) FailMovie(path, "no such file");
    if (fs::is_directory(status)) FailMovie(path, "is a directory");
    // A FIFO or device would block or never end.
    if (!fs::is_regular_file(status)) FailMovie(path, "not a regular file");
    if (::access(path.c_str(), R_OK) != 0) FailMovie(path, std::strerror(errno));
}

InputFormatPtr OpenFormat(const std::string& path, int* code) {
    AVFormatContext* raw = nullptr;
    *code = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
    if (*code < 0) return nullptr;
    InputFormatPtr format(raw);
    *code = avformat_find_stream_info(format.get(), nullptr);
    if (*code < 0) return nullptr;
    return format;
}

// The demuxers that hold one picture (or an image sequence) rather than a movie.
bool IsPictureFormat(const AVInputFormat* input) {
    const std::string name = input->name;
    return name == "image2" || name == "gif" ||
           (name.size() > 5 && name.compare(name.size() - 5, 5, "_pipe") == 0);
}

int FindVideoStream(AVFormatContext* format) {
    const int best = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (best < 0) return -1;
    // Cover art is a picture attached to audio, not a video stream.
    if ((format->streams[best]->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0) return -1;
    return best;
}

// VP8/VP9 keep alpha in a side channel that only libvpx's decoders read.
bool HasVpxAlpha(const AVStream* stream) {
    const AVDictionaryEntry* mode = av_dict_get(stream->metadata, "alpha_mode", nullptr, 0);
    return mode != nullptr && std::strcmp(mode->value, "1") == 0 &&
           (stream->codecpar->codec_id == AV_CODEC_ID_VP9 || stream->codecpar->codec_id == AV_CODEC_ID_VP8);
}

const AVCodec* DecoderFor(const AVStream* stream) {
    if (HasVpxAlpha(stream)) {
        const AVCodec* vpx = avcodec_find_decoder_by_name(
            stream->codecpar->codec_id == AV_CODEC_ID_VP9 ? "libvpx-vp9" : "libvpx");
        if (vpx != nullptr) return vpx;
    }
    return avcodec_find_decoder(stream->codecpar->codec_id);
}

std::string CodecNameOf(const AVCodecParameters* parameters) {
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(parameters->codec_id);
    if (descriptor != nullptr) return descriptor->name;
    return "unknown (" + std::to_string(static_cast<int>(parameters->codec_id)) + ")";
}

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
        default: {
            const bool highDefinition = width > 1024 || height > 576;
            conversion.matrix = highDefinition ? SWS_CS_ITU709 : SWS_CS_ITU601;
            matrixName = highDefinition ? "BT.709 (assumed)" : "BT.601 (assumed)";
        }
    }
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

constexpr int kScalerFlags = SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_BITEXACT;

// One video packet of the index, in decode order.
struct IndexedPacket {
    int64_t pts = 0;
    int64_t seekTime = 0;  // where a seek lands at or before this packet
    bool key = false;
};

// A key frame in presentation order and where to seek for it.
struct KeyFrame {
    int64_t frame = 0;
    int64_t seekTime = 0;
};

}  // namespace

struct MovieReader::State {
    std::string path;
    MovieInfo info;
    InputFormatPtr format;
    CodecPtr decoder;
    int stream = -1;
    AVRational timeBase{1, 1};
    std::vector<int64_t> frameTimes;  // presentation times in stream time base, ascending
    std::vector<KeyFrame> keys;       // ascending by frame
    PacketPtr packet{av_packet_alloc()};
    FramePtr decoded{av_frame_alloc()};
    // The stream's own colour tags, for frames that carry none; fixed once opened, so that
    // conversions on other threads read them while the demuxer runs.
    AVColorSpace streamSpace = AVCOL_SPC_UNSPECIFIED;
    AVColorRange streamRange = AVCOL_RANGE_UNSPECIFIED;
    // The decoder's place: the next frame it gives is after `nextFrame - 1`.
    bool positioned = false;
    int64_t nextFrame = 0;
    bool packetsEnded = false;
    bool decoderDrained = false;

    [[noreturn]] void Fail(const std::string& reason) const { FailMovie(path, reason); }

    void Open(unsigned threads, int64_t maxPixels);
    void BuildIndex();
    void SeekToKey(size_t key);
    const AVFrame* NextDecodedFrame();
    void Convert(const AVFrame& source, RgbaFrame* target) const;
};

void MovieReader::State::Open(unsigned threads, int64_t maxPixels) {
    CheckReadableFile(path);
    int code = 0;
    format = OpenFormat(path, &code);
    if (!format) Fail("not a movie or damaged (" + MediaErrorText(code) + ")");
    stream = FindVideoStream(format.get());
    if (stream < 0) Fail("it has no video stream");
    // Containers that store only decode times with reordered frames (AVI with B-frames) get
    // presentation times worked out by the demuxer, the same after every seek.
    format->flags |= AVFMT_FLAG_GENPTS;
    const AVStream* video = format->streams[stream];
    const AVCodecParameters* parameters = video->codecpar;
    timeBase = video->time_base;
    info.codec = CodecNameOf(parameters);
    const AVCodec* codec = DecoderFor(video);
    if (codec == nullptr) Fail("its video codec " + info.codec + " cannot be decoded by this build");
    if (parameters->width <= 0 || parameters->height <= 0) Fail("its video has no frame size");
    info.width = parameters->width;
    info.height = parameters->height;
    const int64_t pixels = int64_t{info.width} * int64_t{info.height};
    if (pixels > maxPixels) {
        throw ToolError("input " + path + " is too large to render: " + std::to_string(info.width) +
                        "x" + std::to_string(info.height) + " = " + std::to_string(pixels) +
                        " pixels, more than the bound of " + std::to_string(maxPixels) +
                        " (raise it with --max-pixels)");
    }

    decoder.reset(avcodec_alloc_context3(codec));
    if (!decoder) throw std::bad_alloc();
    code = avcodec_parameters_to_context(decoder.get(), parameters);
    if (code < 0) Fail("its video codec " + info.codec + " cannot be set up (" + MediaErrorText(code) + ")");
    decoder->pkt_timebase = timeBase;
    decoder->thread_count = static_cast<int>(std::max(threads, 1u));
    decoder->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    code = avcodec_open2(decoder.get(), codec, nullptr);
    if (code < 0) Fail("its video codec " + info.codec + " cannot be decoded (" + MediaErrorText(code) + ")");

    const AVPixelFormat pixelFormat = static_cast<AVPixelFormat>(parameters->format);
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(pixelFormat);
    if (descriptor == nullptr) Fail("its video has no known pixel format");
    info.deepFile = descriptor->comp[0].depth > 8;
    info.hasAlpha = (descriptor->flags & AV_PIX_FMT_FLAG_ALPHA) != 0 || HasVpxAlpha(video);
    streamSpace = parameters->color_space;
    streamRange = parameters->color_range;
    bool fullRangeFormat = false;
    const AVPixelFormat plain = WithoutFullRangeAlias(pixelFormat, &fullRangeFormat);
    info.colour = IsYuv(plain) ? ConversionFor(parameters->color_space, parameters->color_range,
                                               fullRangeFormat, info.width, info.height)
                                     .text
                               : "RGB, full range";

    AVRational rate = video->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) rate = video->r_frame_rate;
    if (rate.num > 0 && rate.den > 0) {
        int reducedNum = 0;
        int reducedDen = 0;
        av_reduce(&reducedNum, &reducedDen, rate.num, rate.den, std::numeric_limits<int>::max());
        info.rate = MovieRate{reducedNum, reducedDen};
    }
    BuildIndex();
}

// The whole file is read once (packets only, no decoding): the presentation times give the
// exact frame count and frame N's time, the key frames where to seek for it.
void MovieReader::State::BuildIndex() {
    std::vector<IndexedPacket> packets;
    for (;;) {
        const int code = av_read_frame(format.get(), packet.get());
        if (code == AVERROR_EOF) break;
        if (code < 0) Fail("damaged or truncated (" + MediaErrorText(code) + ")");
        if (packet->stream_index == stream) {
            IndexedPacket entry;
            entry.pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            if (entry.pts == AV_NOPTS_VALUE) Fail("its video frames carry no time stamps");
            entry.seekTime = packet->dts != AV_NOPTS_VALUE ? std::min(packet->dts, entry.pts) : entry.pts;
            entry.key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
            // Packets the demuxer marks as damaged or to be dropped are not frames.
            if ((packet->flags & (AV_PKT_FLAG_DISCARD | AV_PKT_FLAG_CORRUPT)) == 0) packets.push_back(entry);
        }
        av_packet_unref(packet.get());
    }
    if (packets.empty()) Fail("its video stream holds no frames");
    frameTimes.reserve(packets.size());
    for (const IndexedPacket& entry : packets) frameTimes.push_back(entry.pts);
    std::sort(frameTimes.begin(), frameTimes.end());
    info.frameCount = static_cast<int64_t>(frameTimes.size());
    for (const IndexedPacket& entry : packets) {
        if (!entry.key) continue;
        const auto at = std::lower_bound(frameTimes.begin(), frameTimes.end(), entry.pts);
        keys.push_back(KeyFrame{at - frameTimes.begin(), entry.seekTime});
    }
    // A stream whose first packet is not marked as a key frame still decodes from its start.
    if (keys.empty() || keys.front().frame != 0) {
        keys.insert(keys.begin(), KeyFrame{0, std::min(packets.front().seekTime, frameTimes.front())});
    }
    std::sort(keys.begin(), keys.end(), [](const KeyFrame& a, const KeyFrame& b) { return a.frame < b.frame; });
}

void MovieReader::State::SeekToKey(size_t key) {
    int code = av_seek_frame(format.get(), stream, keys[key].seekTime, AVSEEK_FLAG_BACKWARD);
    if (code < 0 && key == 0) {
        // Some demuxers refuse a time stamp at the very start; a byte seek to 0 is the start.
        code = av_seek_frame(format.get(), stream, 0, AVSEEK_FLAG_BYTE);
    }
    if (code < 0) Fail("cannot seek to frame " + std::to_string(keys[key].frame) + " (" + MediaErrorText(code) + ")");
    avcodec_flush_buffers(decoder.get());
    av_packet_unref(packet.get());
    positioned = true;
    nextFrame = keys[key].frame;
    packetsEnded = false;
    decoderDrained = false;
}

// The next frame out of the decoder, or nullptr once the movie has ended.
const AVFrame* MovieReader::State::NextDecodedFrame() {
    for (;;) {
        if (decoderDrained) return nullptr;
        int code = avcodec_receive_frame(decoder.get(), decoded.get());
        if (code == 0) return decoded.get();
        if (code == AVERROR_EOF) {
            decoderDrained = true;
            return nullptr;
        }
        if (code != AVERROR(EAGAIN)) Fail("a video frame does not decode (" + MediaErrorText(code) + ")");
        if (packetsEnded) Fail("the decoder stopped before the end");
        // The decoder wants input: the next packet of the video stream, or the end.
        for (;;) {
            code = av_read_frame(format.get(), packet.get());
            if (code == AVERROR_EOF) {
                packetsEnded = true;
                code = avcodec_send_packet(decoder.get(), nullptr);
                if (code < 0 && code != AVERROR_EOF) Fail("damaged at its end (" + MediaErrorText(code) + ")");
                break;
            }
            if (code < 0) Fail("damaged or truncated (" + MediaErrorText(code) + ")");
            if (packet->stream_index != stream) {
                av_packet_unref(packet.get());
                continue;
            }
            code = avcodec_send_packet(decoder.get(), packet.get());
            av_packet_unref(packet.get());
            if (code < 0 && code != AVERROR(EAGAIN)) {
                Fail("a video frame does not decode (" + MediaErrorText(code) + ")");
            }
            break;
        }
    }
}

void MovieReader::State::Convert(const AVFrame& source, RgbaFrame* target) const {
    if (source.width != info.width || source.height != info.height) {
        Fail("its frames change size (" + std::to_string(source.width) + "x" + std::to_string(source.height) +
             " after " + std::to_string(info.width) + "x" + std::to_string(info.height) + ")");
    }
    bool fullRangeFormat = false;
    const AVPixelFormat pixelFormat =
        WithoutFullRangeAlias(static_cast<AVPixelFormat>(source.format), &fullRangeFormat);
    target->Resize(info.width, info.height, info.deepFile);
    const AVPixelFormat rgba = info.deepFile ? AV_PIX_FMT_RGBA64 : AV_PIX_FMT_RGBA;
    // One conversion context per thread, kept between frames (its set-up is not free).
    thread_local ScalerPtr scaler;
    scaler.reset(sws_getCachedContext(scaler.release(), info.width, info.height, pixelFormat, info.width,
                                      info.height, rgba, kScalerFlags, nullptr, nullptr, nullptr));
    if (!scaler) Fail("its pixel format cannot be converted to RGB");
    if (IsYuv(pixelFormat)) {
        const AVColorSpace space = source.colorspace != AVCOL_SPC_UNSPECIFIED ? source.colorspace : streamSpace;
        const AVColorRange range = source.color_range != AVCOL_RANGE_UNSPECIFIED ? source.color_range : streamRange;
        const YuvConversion conversion = ConversionFor(space, range, fullRangeFormat, info.width, info.height);
        sws_setColorspaceDetails(scaler.get(), sws_getCoefficients(conversion.matrix),
                                 conversion.fullRange ? 1 : 0, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0,
                                 1 << 16, 1 << 16);
    }
    const int bytesPerPixel = info.deepFile ? 8 : 4;
    uint8_t* planes[4] = {info.deepFile ? reinterpret_cast<uint8_t*>(target->samples16.data())
                                        : target->samples8.data(),
                          nullptr, nullptr, nullptr};
    const int strides[4] = {info.width * bytesPerPixel, 0, 0, 0};
    const int rows = sws_scale(scaler.get(), source.data, source.linesize, 0, info.height, planes, strides);
    if (rows != info.height) Fail("a frame cannot be converted to RGB");
}

MovieReader::MovieReader(const std::string& path, unsigned threads, int64_t maxPixels)
    : state_(std::make_unique<State>()) {
    QuietMediaLibraries();
    if (!state_->packet || !state_->decoded) throw std::bad_alloc();
    state_->path = path;
    state_->Open(threads, maxPixels);
}

MovieReader::~MovieReader() = default;

const MovieInfo& MovieReader::info() const { return state_->info; }
const std::string& MovieReader::path() const { return state_->path; }

struct DecodedFrame::Pixels {
    FramePtr frame{av_frame_alloc()};
};

DecodedFrame::DecodedFrame() : pixels_(std::make_unique<Pixels>()) {
    if (!pixels_->frame) throw std::bad_alloc();
}
DecodedFrame::~DecodedFrame() = default;
DecodedFrame::DecodedFrame(DecodedFrame&&) noexcept = default;
DecodedFrame& DecodedFrame::operator=(DecodedFrame&&) noexcept = default;

void MovieReader::ReadFrame(int64_t index, RgbaFrame* frame) {
    DecodedFrame decoded;
    DecodeFrame(index, &decoded);
    ConvertFrame(decoded, frame);
}

void MovieReader::ConvertFrame(const DecodedFrame& decoded, RgbaFrame* frame) const {
    if (!decoded.pixels_ || decoded.pixels_->frame->data[0] == nullptr) state_->Fail("a frame was not decoded");
    state_->Convert(*decoded.pixels_->frame, frame);
}

void MovieReader::DecodeFrame(int64_t index, DecodedFrame* out) {
    State& s = *state_;
    if (index < 0 || index >= s.info.frameCount) {
        s.Fail("it has no frame " + std::to_string(index) + " (it holds frames 0 to " +
               std::to_string(s.info.frameCount - 1) + ")");
    }
    const int64_t target = s.frameTimes[static_cast<size_t>(index)];
    // The last key frame at or before the target.
    auto key = std::upper_bound(s.keys.begin(), s.keys.end(), index,
                                [](int64_t frame, const KeyFrame& k) { return frame < k.frame; });
    size_t keyIndex = static_cast<size_t>(key - s.keys.begin()) - 1;
    // Decoding on is as good as seeking unless a key frame lies between here and the target.
    const bool decodeOn = s.positioned && index >= s.nextFrame && s.keys[keyIndex].frame <= s.nextFrame;
    if (!decodeOn) s.SeekToKey(keyIndex);
    for (;;) {
        const AVFrame* decoded = s.NextDecodedFrame();
        int64_t time = decoded != nullptr ? decoded->best_effort_timestamp : AV_NOPTS_VALUE;
        if (decoded != nullptr && time == AV_NOPTS_VALUE) time = decoded->pts;
        if (decoded != nullptr && time != AV_NOPTS_VALUE && time < target) continue;
        if (decoded != nullptr && time == target) {
            av_frame_unref(out->pixels_->frame.get());
            if (av_frame_ref(out->pixels_->frame.get(), decoded) < 0) throw std::bad_alloc();
            s.nextFrame = index + 1;
            return;
        }
        // Past the target (a seek that landed late, or frames the decoder dropped after a
        // seek) or the end: start again from the key frame before.
        if (keyIndex == 0) {
            s.positioned = false;
            s.Fail("frame " + std::to_string(index) + " does not decode (damaged or truncated)");
        }
        --keyIndex;
        s.SeekToKey(keyIndex);
    }
}

int64_t MovieReader::FrameTimeMicros(int64_t index) const {
    const State& s = *state_;
    const AVRational micros{1, AV_TIME_BASE};
    if (index < s.info.frameCount) {
        return av_rescale_q(s.frameTimes[static_cast<size_t>(std::max<int64_t>(index, 0))], s.timeBase, micros);
    }
    // The end of the last frame: one frame period after it starts.
    const int64_t last = av_rescale_q(s.frameTimes.back(), s.timeBase, micros);
    if (!s.info.rate.known()) return last;
    return last + av_rescale(s.info.rate.den, AV_TIME_BASE, s.info.rate.num) * (index - s.info.frameCount + 1);
}

bool IsMovieFile(const std::string& path) {
    if (HasMovieExtension(path)) return true;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return false;
    QuietMediaLibraries();
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return false;
    InputFormatPtr format(raw);
    if (IsPictureFormat(format->iformat)) return false;
    if (avformat_find_stream_info(format.get(), nullptr) < 0) return false;
    return FindVideoStream(format.get()) >= 0;
}

}  // namespace fendrolith::cli
