#include "tools/fendrolith/movie/movie_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <set>
#include <cerrno>
#include <cstring>

#include "tools/fendrolith/movie/media_handles.h"
#include "tools/fendrolith/files/output_file.h"
#include "tools/fendrolith/parse/text.h"
#include "tools/fendrolith/parse/tool_error.h"

namespace fendrolith::cli {
namespace {

namespace fs = std::filesystem;


std::string ExtensionOf(const std::string& path) { return Lowercase(fs::path(path).extension().string()); }

// Short names people use for codecs, as the encoders this build has.
std::string EncoderNameFor(const std::string& name) {
    static const std::map<std::string, std::string> kAliases{
        {"h264", "libx264"},    {"x264", "libx264"},      {"h265", "libx265"}, {"hevc", "libx265"},
        {"vp9", "libvpx-vp9"},  {"vp8", "libvpx"},        {"prores", "prores_ks"},
        {"av1", "libaom-av1"},  {"prores_4444", "prores_ks"}};
    const auto alias = kAliases.find(Lowercase(name));
    return alias != kAliases.end() ? alias->second : name;
}

// The pixel format a codec is fed: alpha and depth kept where it can, else what plays best.
AVPixelFormat PixelFormatFor(const AVCodec* codec, bool deep) {
    const std::string name = codec->name;
    if (name == "ffv1") return deep ? AV_PIX_FMT_RGBA64LE : AV_PIX_FMT_BGRA;
    if (name == "prores_ks") return AV_PIX_FMT_YUVA444P10LE;
    if (name == "libx264" || name == "libx265") return AV_PIX_FMT_YUV420P;
    if (name == "libvpx-vp9" || name == "libvpx") return AV_PIX_FMT_YUVA420P;
    if (codec->pix_fmts == nullptr) return AV_PIX_FMT_NONE;
    const AVPixelFormat source = deep ? AV_PIX_FMT_RGBA64 : AV_PIX_FMT_RGBA;
    return avcodec_find_best_pix_fmt_of_list(codec->pix_fmts, source, 1, nullptr);
}

bool HasAlpha(AVPixelFormat format) {
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    return descriptor != nullptr && (descriptor->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
}

bool IsRgb(AVPixelFormat format) {
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    return descriptor != nullptr && (descriptor->flags & AV_PIX_FMT_FLAG_RGB) != 0;
}

bool IsLossless(const AVCodec* codec) {
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec->id);
    return descriptor != nullptr && (descriptor->props & AV_CODEC_PROP_LOSSLESS) != 0 &&
           (descriptor->props & AV_CODEC_PROP_LOSSY) == 0;
}

constexpr int kScalerFlags = SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP | SWS_BITEXACT;

// Straight RGBA over an opaque background, rounded to nearest: c * a + bg * (full - a).
template <class Sample, uint32_t kFull>
void CompositeOver(const Sample* in, Sample* out, size_t pixels, const std::array<uint32_t, 3>& background) {
    for (size_t i = 0; i < pixels; ++i) {
        const Sample* p = in + i * 4;
        Sample* q = out + i * 4;
        const uint64_t alpha = p[3];
        for (int c = 0; c < 3; ++c) {
            const uint64_t mixed = uint64_t{p[c]} * alpha + uint64_t{background[static_cast<size_t>(c)]} * (kFull - alpha);
            q[c] = static_cast<Sample>((mixed + kFull / 2) / kFull);
        }
        q[3] = static_cast<Sample>(kFull);
    }
}

}  // namespace

bool IsMovieOutputPath(const std::string& path) {
    const std::string extension = ExtensionOf(path);
    return extension == ".mov" || extension == ".mp4" || extension == ".mkv" || extension == ".webm";
}

std::array<uint16_t, 3> ParseBackgroundColour(const std::string& text) {
    const std::string name = Lowercase(text);
    if (name == "black") return {0, 0, 0};
    if (name == "white") return {65535, 65535, 65535};
    if (name == "gray" || name == "grey") return {32896, 32896, 32896};  // 128 in 8 bits
    std::string hex = name;
    if (!hex.empty() && hex.front() == '#') hex.erase(0, 1);
    const bool hexDigits = !hex.empty() && std::all_of(hex.begin(), hex.end(), [](unsigned char c) {
        return std::isxdigit(c) != 0;
    });
    if (!hexDigits || (hex.size() != 6 && hex.size() != 12)) {
        throw ToolError("--background: '" + text +
                        "' is not a colour (expected #RRGGBB, #RRRRGGGGBBBB, black, white or gray)");
    }
    const size_t digits = hex.size() / 3;
    std::array<uint16_t, 3> colour{};
    for (size_t c = 0; c < 3; ++c) {
        const unsigned long value = std::stoul(hex.substr(c * digits, digits), nullptr, 16);
        colour[c] = static_cast<uint16_t>(digits == 2 ? value * 257u : value);
    }
    return colour;
}

struct MovieWriter::State {
    std::string path;
    // The bytes go through the tool's one output-file writer (a temporary file renamed into
    // place when complete), which the container's muxer reaches through these callbacks.
    std::unique_ptr<OutputFile> file;
    AVIOContext* io = nullptr;
    std::string ioError;  // the writer's message when a write or seek failed
    int32_t width = 0;
    int32_t height = 0;
    bool deep = false;
    MovieOptions options;
    std::string description;
    std::vector<std::string> notes;

    AVFormatContext* output = nullptr;
    CodecPtr encoder;
    AVStream* video = nullptr;
    AVPixelFormat pixelFormat = AV_PIX_FMT_NONE;
    bool composite = false;
    ScalerPtr scaler;
    FramePtr frame{av_frame_alloc()};
    PacketPtr packet{av_packet_alloc()};
    RgbaFrame flattened;
    int64_t framesSent = 0;
    AVRational frameRate{0, 1};
    bool finished = false;

    // Audio copied from the source movie, read as the video goes on.
    InputFormatPtr audioInput;
    std::map<int, AVStream*> audioStreams;  // source stream index -> output stream
    PacketPtr audioPacket{av_packet_alloc()};
    bool audioHeld = false;
    bool audioEnded = true;
    std::set<int> streamsPastEnd;

    ~State() {
        if (output != nullptr) avformat_free_context(output);  // custom I/O: pb is ours
        if (io != nullptr) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
        // `file` removes the temporary file unless the movie was committed.
    }

    [[noreturn]] void Fail(const std::string& reason) const {
        if (!ioError.empty()) throw ToolError(ioError);
        throw WriteError(path, reason);
    }
    // A --codec or --quality the movie cannot take is a bad command line (exit 2).
    [[noreturn]] void FailUsage(const std::string& reason) const { throw UsageError(WriteError(path, reason).what()); }

    static int WriteBytes(void* opaque, uint8_t* bytes, int size);
    static int64_t SeekTo(void* opaque, int64_t offset, int whence);

    void Open(MovieRate rate);
    const AVCodec* ChooseEncoder() const;
    void ApplyQuality(const AVCodec* codec);
    void OpenAudio();
    void PumpAudio(int64_t untilMicros);
    void WritePackets();
};

const AVCodec* MovieWriter::State::ChooseEncoder() const {
    if (!options.codec.empty()) {
        const std::string wanted = EncoderNameFor(options.codec);
        const AVCodec* codec = avcodec_find_encoder_by_name(wanted.c_str());
        if (codec == nullptr) {
            const AVCodecDescriptor* descriptor = avcodec_descriptor_get_by_name(wanted.c_str());
            if (descriptor != nullptr) codec = avcodec_find_encoder(descriptor->id);
        }
        if (codec == nullptr || codec->type != AVMEDIA_TYPE_VIDEO) {
            FailUsage("no video encoder named '" + options.codec + "' in this build");
        }
        return codec;
    }
    const std::string container = output->oformat->name;
    const char* name = "ffv1";
    if (container == "mov") name = "prores_ks";
    if (container == "mp4") name = "libx264";
    if (container == "webm") name = "libvpx-vp9";
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    if (codec == nullptr) Fail(std::string("this build has no ") + name + " encoder; choose one with --codec");
    return codec;
}

void MovieWriter::State::ApplyQuality(const AVCodec* codec) {
    const std::string name = codec->name;
    AVCodecContext* context = encoder.get();
    void* privateOptions = context->priv_data;
    const bool x26x = name == "libx264" || name == "libx265";
    const bool crfOnly = name == "libvpx-vp9" || name == "libaom-av1";
    const bool vp8 = name == "libvpx";
    if (name == "libvpx-vp9") {
        av_opt_set(privateOptions, "deadline", "good", 0);
        av_opt_set_int(privateOptions, "cpu-used", 4, 0);
        av_opt_set_int(privateOptions, "row-mt", 1, 0);
    }
    if (name == "libx265") {
        // x265 prints to stderr itself and starts a thread per core unless told otherwise.
        const std::string params = "log-level=error:pools=" + std::to_string(std::max(options.threads, 1u));
        av_opt_set(privateOptions, "x265-params", params.c_str(), 0);
    }
    if (options.quality && IsLossless(codec)) FailUsage(name + " is lossless and takes no --quality");
    const auto check = [&](int low, int high, const char* what) {
        if (options.quality && (*options.quality < low || *options.quality > high)) {
            FailUsage("--quality " + std::to_string(*options.quality) + " is outside " + std::to_string(low) + " to " +
                 std::to_string(high) + " (" + what + " of " + name + ")");
        }
    };
    if (x26x) {
        check(0, 51, "the CRF");
        av_opt_set_int(privateOptions, "crf", options.quality.value_or(18), 0);
    } else if (crfOnly || vp8) {
        check(0, 63, "the CRF");
        av_opt_set_int(privateOptions, "crf", options.quality.value_or(crfOnly ? 32 : 10), 0);
        // VP9 and AV1 take the CRF alone; VP8 only as a cap under a bit rate.
        context->bit_rate = crfOnly ? 0 : int64_t{50} * 1000 * 1000;
        // libvpx's VP8 cannot keep alpha with alternate reference frames.
        if (vp8) av_opt_set_int(privateOptions, "auto-alt-ref", 0, 0);
    } else if (options.quality) {
        check(1, 31, "the quantiser");
        context->flags |= AV_CODEC_FLAG_QSCALE;
        context->global_quality = *options.quality * FF_QP2LAMBDA;
    }
}

void MovieWriter::State::Open(MovieRate rate) {
    if (!frame || !packet || !audioPacket) throw std::bad_alloc();
    if (!IsMovieOutputPath(path)) Fail("unknown movie format (use a .mov, .mp4, .mkv or .webm name)");
    if (!rate.known()) Fail("the frame rate is unknown; give it with --fps");
    int rateNum = 0;
    int rateDen = 0;
    av_reduce(&rateNum, &rateDen, rate.num, rate.den, std::numeric_limits<int>::max());
    frameRate = AVRational{rateNum, rateDen};

    int code = avformat_alloc_output_context2(&output, nullptr, nullptr, path.c_str());
    if (code < 0 || output == nullptr) Fail("unknown movie format (" + MediaErrorText(code) + ")");
    // No time stamps or random identifiers in the file: the same frames give the same bytes.
    output->flags |= AVFMT_FLAG_BITEXACT;

    const AVCodec* codec = ChooseEncoder();
    const std::string container = ExtensionOf(path);
    // Some containers know their codecs (a refusal here is certain); others only find out
    // when the header is written.
    const bool containerRefuses = avformat_query_codec(output->oformat, codec->id, FF_COMPLIANCE_NORMAL) == 0;
    const std::string refusal = "a " + container + " file cannot hold " + std::string(codec->name) +
                                " video; choose another --codec or container";
    pixelFormat = PixelFormatFor(codec, deep);
    if (pixelFormat == AV_PIX_FMT_NONE) Fail(std::string(codec->name) + " takes no pixel format this tool writes");
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(pixelFormat);
    const int32_t stepX = 1 << descriptor->log2_chroma_w;
    const int32_t stepY = 1 << descriptor->log2_chroma_h;
    if (width % stepX != 0 || height % stepY != 0) {
        Fail(std::string(codec->name) + " in " + descriptor->name + " needs a width divisible by " +
             std::to_string(stepX) + " and a height divisible by " + std::to_string(stepY) + ", and the frames are " +
             std::to_string(width) + "x" + std::to_string(height) +
             " (write .mkv or .mov, which take any size, or change the size with --downsample)");
    }
    composite = !HasAlpha(pixelFormat);

    encoder.reset(avcodec_alloc_context3(codec));
    if (!encoder) throw std::bad_alloc();
    encoder->width = width;
    encoder->height = height;
    encoder->pix_fmt = pixelFormat;
    encoder->time_base = AVRational{frameRate.den, frameRate.num};
    encoder->framerate = frameRate;
    encoder->sample_aspect_ratio = AVRational{1, 1};
    encoder->thread_count = static_cast<int>(std::max(options.threads, 1u));
    encoder->flags |= AV_CODEC_FLAG_BITEXACT;
    if ((output->oformat->flags & AVFMT_GLOBALHEADER) != 0) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (IsRgb(pixelFormat)) {
        encoder->colorspace = AVCOL_SPC_RGB;
    } else {
        encoder->colorspace = AVCOL_SPC_BT709;
        encoder->color_range = AVCOL_RANGE_MPEG;
        encoder->color_primaries = AVCOL_PRI_BT709;
        encoder->color_trc = AVCOL_TRC_BT709;
    }
    const std::string codecName = codec->name;
    if (codecName == "prores_ks") av_opt_set(encoder->priv_data, "profile", "4444", 0);
    if (codecName == "ffv1") {
        av_opt_set_int(encoder->priv_data, "level", 3, 0);
        av_opt_set_int(encoder->priv_data, "slicecrc", 1, 0);
        encoder->gop_size = 1;
    }
    ApplyQuality(codec);
    code = avcodec_open2(encoder.get(), codec, nullptr);
    if (code < 0) Fail(codecName + " does not accept these settings (" + MediaErrorText(code) + ")");

    video = avformat_new_stream(output, nullptr);
    if (video == nullptr) throw std::bad_alloc();
    code = avcodec_parameters_from_context(video->codecpar, encoder.get());
    if (code < 0) Fail(MediaErrorText(code));
    video->time_base = encoder->time_base;
    video->avg_frame_rate = frameRate;
    video->r_frame_rate = frameRate;

    OpenAudio();

    file = std::make_unique<OutputFile>(path);
    constexpr int kBufferSize = 1 << 16;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
    if (buffer == nullptr) throw std::bad_alloc();
    io = avio_alloc_context(buffer, kBufferSize, 1, this, nullptr, &State::WriteBytes, &State::SeekTo);
    if (io == nullptr) {
        av_free(buffer);
        throw std::bad_alloc();
    }
    output->pb = io;
    output->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVDictionary* muxerOptions = nullptr;
    // The colour tags in the file, so that players convert as we did.
    if (container == ".mp4" || container == ".mov") av_dict_set(&muxerOptions, "movflags", "+write_colr", 0);
    code = avformat_write_header(output, &muxerOptions);
    av_dict_free(&muxerOptions);
    if (code < 0 && containerRefuses) Fail(refusal);
    if (code < 0) Fail("the " + container + " container refuses this movie (" + MediaErrorText(code) + ")");

    frame->format = pixelFormat;
    frame->width = width;
    frame->height = height;
    // Some encoders (ProRes) write the frame's own colour tags into the bitstream.
    frame->colorspace = encoder->colorspace;
    frame->color_range = encoder->color_range;
    frame->color_primaries = encoder->color_primaries;
    frame->color_trc = encoder->color_trc;
    code = av_frame_get_buffer(frame.get(), 0);
    if (code < 0) throw std::bad_alloc();
    const AVPixelFormat source = deep ? AV_PIX_FMT_RGBA64 : AV_PIX_FMT_RGBA;
    scaler.reset(sws_getContext(width, height, source, width, height, pixelFormat, kScalerFlags, nullptr, nullptr,
                                nullptr));
    if (!scaler) Fail(std::string("cannot convert RGBA to ") + descriptor->name);
    if (!IsRgb(pixelFormat)) {
        const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
        sws_setColorspaceDetails(scaler.get(), bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    }
    description = codecName + " " + descriptor->name + (composite ? ", over the background" : ", alpha");
}

void MovieWriter::State::OpenAudio() {
    if (!options.audio) return;
    const AudioSource& source = *options.audio;
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, source.path.c_str(), nullptr, nullptr) < 0) return;
    audioInput.reset(raw);
    if (avformat_find_stream_info(raw, nullptr) < 0) {
        audioInput.reset();
        return;
    }
    const std::string container = ExtensionOf(path);
    for (unsigned i = 0; i < raw->nb_streams; ++i) {
        const AVStream* in = raw->streams[i];
        if (in->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        const AVCodecDescriptor* descriptor = avcodec_descriptor_get(in->codecpar->codec_id);
        const std::string codecName = descriptor != nullptr ? descriptor->name : "unknown";
        if (avformat_query_codec(output->oformat, in->codecpar->codec_id, FF_COMPLIANCE_NORMAL) != 1) {
            notes.push_back("audio stream " + std::to_string(i) + " (" + codecName + ") is not copied: a " + container +
                            " file cannot hold it");
            continue;
        }
        AVStream* out = avformat_new_stream(output, nullptr);
        if (out == nullptr) throw std::bad_alloc();
        if (avcodec_parameters_copy(out->codecpar, in->codecpar) < 0) throw std::bad_alloc();
        out->codecpar->codec_tag = 0;
        out->time_base = in->time_base;
        audioStreams[static_cast<int>(i)] = out;
    }
    if (audioStreams.empty()) {
        audioInput.reset();
        return;
    }
    audioEnded = false;
    // Start reading near the first frame's time rather than at the start of a long movie.
    if (source.beginMicros > 0) {
        av_seek_frame(raw, -1, source.beginMicros, AVSEEK_FLAG_BACKWARD);
    }
}

// Copies the source's audio packets that start in the span and before `untilMicros`.
void MovieWriter::State::PumpAudio(int64_t untilMicros) {
    if (audioEnded) return;
    const AudioSource& source = *options.audio;
    const AVRational micros{1, AV_TIME_BASE};
    for (;;) {
        if (!audioHeld) {
            if (av_read_frame(audioInput.get(), audioPacket.get()) < 0) {
                // The end of the source (or damage past what the video needed): audio stops.
                audioEnded = true;
                return;
            }
            audioHeld = true;
        }
        const auto out = audioStreams.find(audioPacket->stream_index);
        const int64_t stamp = audioPacket->pts != AV_NOPTS_VALUE ? audioPacket->pts : audioPacket->dts;
        const AVStream* in = audioInput->streams[audioPacket->stream_index];
        const int64_t at = stamp != AV_NOPTS_VALUE ? av_rescale_q(stamp, in->time_base, micros) : 0;
        if (out == audioStreams.end() || stamp == AV_NOPTS_VALUE || at < source.beginMicros ||
            at >= source.endMicros) {
            if (out != audioStreams.end() && stamp != AV_NOPTS_VALUE && at >= source.endMicros) {
                // Once every copied stream is past the span, the rest of the file is not read.
                streamsPastEnd.insert(audioPacket->stream_index);
                if (streamsPastEnd.size() == audioStreams.size()) audioEnded = true;
            }
            av_packet_unref(audioPacket.get());
            audioHeld = false;
            if (audioEnded) return;
            continue;
        }
        if (at >= untilMicros) return;  // held for a later frame
        const int64_t shift = av_rescale_q(source.beginMicros, micros, in->time_base);
        if (audioPacket->pts != AV_NOPTS_VALUE) audioPacket->pts -= shift;
        if (audioPacket->dts != AV_NOPTS_VALUE) audioPacket->dts -= shift;
        av_packet_rescale_ts(audioPacket.get(), in->time_base, out->second->time_base);
        audioPacket->stream_index = out->second->index;
        audioPacket->pos = -1;
        const int code = av_interleaved_write_frame(output, audioPacket.get());
        audioHeld = false;
        if (code < 0) Fail(MediaErrorText(code));
    }
}

int MovieWriter::State::WriteBytes(void* opaque, uint8_t* bytes, int size) {
    auto* state = static_cast<State*>(opaque);
    if (!state->ioError.empty()) return AVERROR(EIO);
    try {
        state->file->Write(bytes, static_cast<size_t>(size));
        return size;
    } catch (const ToolError& error) {
        state->ioError = error.what();
        return AVERROR(EIO);
    }
}

int64_t MovieWriter::State::SeekTo(void* opaque, int64_t offset, int whence) {
    auto* state = static_cast<State*>(opaque);
    if (!state->ioError.empty()) return AVERROR(EIO);
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) return AVERROR(ENOSYS);  // the muxers do without
    try {
        return state->file->Seek(offset, whence);
    } catch (const ToolError& error) {
        state->ioError = error.what();
        return AVERROR(EIO);
    }
}

void MovieWriter::State::WritePackets() {
    for (;;) {
        int code = avcodec_receive_packet(encoder.get(), packet.get());
        if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return;
        if (code < 0) Fail("the encoder failed (" + MediaErrorText(code) + ")");
        av_packet_rescale_ts(packet.get(), encoder->time_base, video->time_base);
        packet->stream_index = video->index;
        code = av_interleaved_write_frame(output, packet.get());
        if (code < 0) Fail(MediaErrorText(code));
    }
}

MovieWriter::MovieWriter(const std::string& path, int32_t width, int32_t height, bool deep, MovieRate rate,
                         const MovieOptions& options)
    : state_(std::make_unique<State>()) {
    QuietMediaLibraries();
    state_->path = path;
    state_->width = width;
    state_->height = height;
    state_->deep = deep;
    state_->options = options;
    state_->Open(rate);
}

MovieWriter::~MovieWriter() = default;

const std::string& MovieWriter::description() const { return state_->description; }
const std::vector<std::string>& MovieWriter::notes() const { return state_->notes; }

void MovieWriter::WriteFrame(const RgbaFrame& rgba) {
    State& s = *state_;
    if (s.finished) s.Fail("the movie is already finished");
    if (rgba.width != s.width || rgba.height != s.height || rgba.deep != s.deep) {
        s.Fail("a frame of " + std::to_string(rgba.width) + "x" + std::to_string(rgba.height) +
               " does not match the movie's " + std::to_string(s.width) + "x" + std::to_string(s.height));
    }
    const RgbaFrame* source = &rgba;
    if (s.composite) {
        s.flattened.Resize(rgba.width, rgba.height, rgba.deep);
        const size_t pixels = rgba.SampleCount() / 4;
        const std::array<uint16_t, 3>& bg = s.options.background;
        if (rgba.deep) {
            const std::array<uint32_t, 3> background{bg[0], bg[1], bg[2]};
            CompositeOver<uint16_t, 65535>(rgba.samples16.data(), s.flattened.samples16.data(), pixels, background);
        } else {
            // The 16-bit colour to 8 bits as a 16-bit file sample becomes an 8-bit one.
            const std::array<uint32_t, 3> background{(bg[0] + 128u) / 257u, (bg[1] + 128u) / 257u,
                                                     (bg[2] + 128u) / 257u};
            CompositeOver<uint8_t, 255>(rgba.samples8.data(), s.flattened.samples8.data(), pixels, background);
        }
        source = &s.flattened;
    }
    int code = av_frame_make_writable(s.frame.get());
    if (code < 0) throw std::bad_alloc();
    const uint8_t* planes[4] = {source->deep ? reinterpret_cast<const uint8_t*>(source->samples16.data())
                                             : source->samples8.data(),
                                nullptr, nullptr, nullptr};
    const int strides[4] = {s.width * (source->deep ? 8 : 4), 0, 0, 0};
    sws_scale(s.scaler.get(), planes, strides, 0, s.height, s.frame->data, s.frame->linesize);
    s.frame->pts = s.framesSent;
    code = avcodec_send_frame(s.encoder.get(), s.frame.get());
    if (code < 0) s.Fail("the encoder refused frame " + std::to_string(s.framesSent) + " (" + MediaErrorText(code) + ")");
    ++s.framesSent;
    if (s.options.audio) {
        const int64_t elapsed = av_rescale(s.framesSent * s.frameRate.den, AV_TIME_BASE, s.frameRate.num);
        s.PumpAudio(s.options.audio->beginMicros + elapsed);
    }
    s.WritePackets();
}

void MovieWriter::Finish() {
    State& s = *state_;
    if (s.finished) return;
    int code = avcodec_send_frame(s.encoder.get(), nullptr);
    if (code < 0 && code != AVERROR_EOF) s.Fail("the encoder failed (" + MediaErrorText(code) + ")");
    s.WritePackets();
    if (s.options.audio) s.PumpAudio(s.options.audio->endMicros);
    code = av_interleaved_write_frame(s.output, nullptr);
    if (code < 0) s.Fail(MediaErrorText(code));
    code = av_write_trailer(s.output);
    if (code < 0) s.Fail(MediaErrorText(code));
    // Every write is checked: a full disk must not pass as a finished movie.
    avio_flush(s.io);
    if (s.io->error < 0) s.Fail(MediaErrorText(s.io->error));
    s.file->Commit();
    s.finished = true;
}

}  // namespace fendrolith::cli
