/*
 * Encodes straight RGBA frames into a movie through libavcodec, libswscale and libavformat.
 * Construction runs twice through the same set-up: first a trial state writes one synthetic frame
 * to memory and decodes it back, then the real state opens the output file. Each frame is then
 * flattened over a background if the pixel format has no alpha, converted or placed into the
 * encoder's format, stamped, encoded and muxed, with audio copied up to the same moment. Finishing
 * drains the encoder, writes the trailer and only then commits the file. The first output error is
 * kept in the state and outranks FFmpeg's own message.
 */
#include "tools/fendrolith/movie/movie_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>

#include "tools/fendrolith/files/output_file.h"
#include "tools/fendrolith/movie/decoded_pixels.h"
#include "tools/fendrolith/movie/movie_audio_copy.h"
#include "tools/fendrolith/movie/movie_codec_policy.h"
#include "tools/fendrolith/movie/media_handles.h"
#include "tools/fendrolith/parse/output_name.h"
#include "tools/fendrolith/parse/text.h"
#include "tools/fendrolith/parse/tool_error.h"

namespace fendrolith::cli {
namespace {

namespace fs = std::filesystem;

// The dot is kept and the case folded, so "Clip.MOV" gives ".mov"; the container checks and the
// messages below rely on that form.
std::string ExtensionOf(const std::string& path) { return Lowercase(fs::path(path).extension().string()); }

// Full chroma input takes chroma from each source pixel instead of every other one, and the
// bit-exact and accurate rounding modes keep the converted bytes from depending on the processor's
// fast paths.
constexpr int kScalerFlags = SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP | SWS_BITEXACT;
constexpr AVRational kMicros{1, AV_TIME_BASE};

// Straight RGBA over an opaque background, rounded to nearest: c * a + bg * (full - a).
template <class Sample, uint32_t kFull>
void CompositeOver(const Sample* in, Sample* out, size_t pixels, const std::array<uint32_t, 3>& background) {
    // Adding half of kFull before the division rounds to nearest: for 8 bits, colour 200 at alpha
    // 128 over 255 is 200 * 128 + 255 * 127 = 57985, plus 127, over 255 = 227. Alpha 0 gives the
    // background and full alpha gives the colour unchanged.
    for (size_t i = 0; i < pixels; ++i) {
        const Sample* p = in + i * 4;
        Sample* q = out + i * 4;
        const uint64_t alpha = p[3];
        for (int c = 0; c < 3; ++c) {
            const uint64_t mixed = uint64_t{p[c]} * alpha + uint64_t{background[static_cast<size_t>(c)]} * (kFull - alpha);
            q[c] = static_cast<Sample>((mixed + kFull / 2) / kFull);
        }
        // The result is opaque, so a decoded movie without alpha can be compared with it in all
        // four channels.
        q[3] = static_cast<Sample>(kFull);
    }
}

// RGBA samples into an RGB format of whole bytes or words (IsPlainRgb) of the same depth: each
// sample is put where the format keeps its channel, without arithmetic.
template <class Sample>
void PlaceRgba(const Sample* rgba, int32_t width, int32_t height, const AVPixFmtDescriptor& format, AVFrame* frame) {
    // The byte order is the pixel format's, not the machine's, which is why 16-bit samples are
    // stored one byte at a time below.
    const bool bigEndian = (format.flags & AV_PIX_FMT_FLAG_BE) != 0;
    // For RGB formats FFmpeg's descriptor lists the components as R, G, B, then alpha, wherever
    // they lie in memory, so c also indexes the RGBA input. A format of three components leaves
    // the input's alpha unread.
    for (int c = 0; c < format.nb_components; ++c) {
        const AVComponentDescriptor& component = format.comp[c];
        for (int32_t y = 0; y < height; ++y) {
            // Rows are reached through linesize because FFmpeg may pad them; the input rows are
            // packed.
            uint8_t* row = frame->data[component.plane] + static_cast<ptrdiff_t>(y) * frame->linesize[component.plane];
            const Sample* in = rgba + static_cast<size_t>(y) * static_cast<size_t>(width) * 4 + c;
            for (int32_t x = 0; x < width; ++x) {
                // Step is the distance in bytes between neighbouring pixels and offset the place
                // within one. In BGRA, red has step 4 and offset 2, so the red of pixel 3 goes to
                // byte 14 of the row.
                uint8_t* at = row + static_cast<ptrdiff_t>(x) * component.step + component.offset;
                const Sample value = in[static_cast<size_t>(x) * 4];
                if constexpr (sizeof(Sample) == 1) {
                    *at = value;
                } else {
                    // For the value 0x1234, a big-endian format gets 0x12 first and a
                    // little-endian one 0x34 first.
                    at[bigEndian ? 0 : 1] = static_cast<uint8_t>(value >> 8);
                    at[bigEndian ? 1 : 0] = static_cast<uint8_t>(value & 0xff);
                }
            }
        }
    }
}

// The frame the writer encodes first, in memory, to see that it decodes back: noise where the
// codec must give every sample back exactly, else flat blocks of strong colours (and two
// alphas), which any codec keeps close in every chroma layout.
constexpr int32_t kBlock = 16;
// The colours are 8-bit RGB. Blocks take them in turn by index modulo 8, so a frame of fewer than
// eight blocks tests only the first few.
constexpr uint8_t kBlockColours[8][3] = {{255, 0, 0},     {0, 255, 0},   {0, 0, 255},   {255, 255, 255},
                                         {0, 0, 0},       {128, 128, 128}, {255, 255, 0}, {0, 255, 255}};

// Blocks are numbered row by row, with a partial block at the right edge counted as a column. At
// width 40 there are 3 columns, so pixel (20, 17) lies in block 1 * 3 + 1 = 4.
size_t BlockOf(int32_t x, int32_t y, int32_t width) {
    const int32_t across = (width + kBlock - 1) / kBlock;
    return static_cast<size_t>((y / kBlock) * across + x / kBlock);
}

// The generator starts from a fixed seed, so the trial, and with it the decision to accept a
// codec, is the same on each run with the same size and depth.
RgbaFrame TrialFrame(int32_t width, int32_t height, bool deep, bool noise) {
    RgbaFrame frame;
    frame.Resize(width, height, deep);
    uint32_t state = 12345u;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const size_t at = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
            const size_t block = BlockOf(x, y, width);
            for (size_t c = 0; c < 4; ++c) {
                state = state * 1664525u + 1013904223u;
                uint16_t value = 0;
                if (noise) {
                    // The high half of the state is taken because the low bits of such a generator
                    // repeat after short cycles.
                    value = static_cast<uint16_t>(state >> 16);
                } else {
                    // Alpha changes every eight blocks: 0 to 7 are opaque, 8 to 15 have 160, 16 to
                    // 23 are opaque again. A frame of eight blocks or fewer therefore tries opaque
                    // alpha only.
                    const uint8_t eight = c < 3 ? kBlockColours[block % 8][c] : (block / 8) % 2 == 0 ? 255 : 160;
                    // Multiplying by 257 repeats the byte in both halves, 160 becoming 41120
                    // (0xA0A0), so that the shift by 8 for an 8-bit frame gives back exactly 160.
                    value = static_cast<uint16_t>(eight * 257u);
                }
                if (deep) {
                    frame.samples16[at + c] = value;
                } else {
                    frame.samples8[at + c] = static_cast<uint8_t>(value >> 8);
                }
            }
        }
    }
    return frame;
}

// Why `back` is not `expected`, or empty: exactly equal, or the mean of each block's inside
// within 20 of 255 in every channel.
std::string Mismatch(const RgbaFrame& expected, const RgbaFrame& back, bool exact) {
    // The sizes must agree before any sample is compared, since both frames are indexed with the
    // expected frame's width below.
    if (back.width != expected.width || back.height != expected.height) {
        return "it decodes as " + std::to_string(back.width) + "x" + std::to_string(back.height);
    }
    // Each frame is read at its own depth, but the values are compared directly, so both frames
    // must have the same depth.
    const auto sample = [](const RgbaFrame& frame, size_t i) -> int64_t {
        return frame.deep ? frame.samples16[i] : frame.samples8[i];
    };
    const int64_t full = expected.deep ? 65535 : 255;
    if (exact) {
        size_t wrong = 0;
        for (size_t i = 0; i < expected.SampleCount(); ++i) wrong += sample(expected, i) != sample(back, i);
        if (wrong == 0) return "";
        return std::to_string(wrong) + " of " + std::to_string(expected.SampleCount()) +
               " samples do not come back as written, and the codec is lossless";
    }
    // The bottom right pixel has the highest block index, so one more than it is the count: a
    // 40x20 frame has 3 columns and 2 rows, its last pixel is in block 5, and there are 6 blocks.
    const size_t blocks = BlockOf(expected.width - 1, expected.height - 1, expected.width) + 1;
    std::vector<int64_t> sums(blocks * 8, 0);  // expected then decoded, 4 channels each
    std::vector<int64_t> counts(blocks, 0);
    // Chroma filters spread each edge over a few pixels: a block's inside is what is compared.
    const auto inside = [](int32_t at, int32_t size) {
        // The length is the block's extent clipped at the frame's edge. A full block of 16 counts
        // positions 4 to 11. With a size of 40, the last block is only 8 long, under 12, so all of
        // it counts; trimming it would leave nothing to compare.
        const int32_t within = at % kBlock;
        const int32_t length = std::min(kBlock, size - at / kBlock * kBlock);
        return length < 12 || (within >= 4 && within < length - 4);
    };
    for (int32_t y = 0; y < expected.height; ++y) {
        for (int32_t x = 0; x < expected.width; ++x) {
            if (!inside(x, expected.width) || !inside(y, expected.height)) continue;
            const size_t block = BlockOf(x, y, expected.width);
            const size_t at = (static_cast<size_t>(y) * static_cast<size_t>(expected.width) + static_cast<size_t>(x)) * 4;
            for (size_t c = 0; c < 4; ++c) {
                sums[block * 8 + c] += sample(expected, at + c);
                sums[block * 8 + 4 + c] += sample(back, at + c);
            }
            ++counts[block];
        }
    }
    for (size_t block = 0; block < blocks; ++block) {
        for (size_t c = 0; c < 4 && counts[block] > 0; ++c) {
            // Means are compared rather than single samples, so the noise of a lossy codec
            // averages out while a wrong matrix, range or channel order still shows.
            const int64_t difference = std::abs(sums[block * 8 + c] - sums[block * 8 + 4 + c]) / counts[block];
            // The limit is scaled to the depth without dividing: an 8-bit difference of 20 passes
            // and 21 fails, and for 16 bits the last that passes is 20 * 65535 / 255 = 5140.
            if (difference * 255 > 20 * full) {
                char text[160];
                // Both means are reported on a scale of 0 to 255 at either depth, and only the
                // first channel out of bounds is named.
                std::snprintf(text, sizeof text, "a flat %s of %lld comes back as %lld",
                              c < 3 ? (c == 0 ? "red" : c == 1 ? "green" : "blue") : "alpha",
                              static_cast<long long>(sums[block * 8 + c] / counts[block] * 255 / full),
                              static_cast<long long>(sums[block * 8 + 4 + c] / counts[block] * 255 / full));
                return text;
            }
        }
    }
    return "";
}

// Bytes in memory as a file the demuxer reads.
struct MemoryReader {
    // Borrowed, not owned: the string must outlive the reader and stay unchanged while the demuxer
    // uses it.
    const std::string* bytes = nullptr;
    int64_t at = 0;
    static int Read(void* opaque, uint8_t* to, int size) {
        auto* self = static_cast<MemoryReader*>(opaque);
        const int64_t left = static_cast<int64_t>(self->bytes->size()) - self->at;
        // The end is reported as AVERROR_EOF, since FFmpeg's read callbacks must not return 0 for
        // it. A position moved past the end by Seek also arrives here.
        if (left <= 0) return AVERROR_EOF;
        const int n = static_cast<int>(std::min<int64_t>(left, size));
        std::memcpy(to, self->bytes->data() + self->at, static_cast<size_t>(n));
        self->at += n;
        return n;
    }
    static int64_t Seek(void* opaque, int64_t offset, int whence) {
        auto* self = static_cast<MemoryReader*>(opaque);
        const auto size = static_cast<int64_t>(self->bytes->size());
        // FFmpeg may add the force bit to whence; it has to be removed before the value is
        // compared with the plain modes.
        whence &= ~AVSEEK_FORCE;
        // This request asks for the total size and must leave the position where it is.
        if (whence == AVSEEK_SIZE) return size;
        const int64_t base = whence == SEEK_CUR ? self->at : whence == SEEK_END ? size : 0;
        if (base + offset < 0) return AVERROR(EINVAL);
        self->at = base + offset;
        return self->at;
    }
};

// The first video frame of a movie held in `bytes`, decoded as the movie reader decodes it.
// Returns why it cannot be, or empty.
std::string DecodeFirstFrame(const std::string& bytes, bool deep, RgbaFrame* rgba) {
    // The I/O context keeps a pointer to this local, so the reader has to stay alive until the
    // demuxer is closed at the end of the function.
    MemoryReader reader{&bytes, 0};
    constexpr int kBufferSize = 1 << 16;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
    if (buffer == nullptr) throw std::bad_alloc();
    AVIOContext* io = avio_alloc_context(buffer, kBufferSize, 0, &reader, &MemoryReader::Read, nullptr,
                                         &MemoryReader::Seek);
    if (io == nullptr) {
        av_free(buffer);
        throw std::bad_alloc();
    }
    // Declared before the demuxer's handle and so destroyed after it, because the demuxer may
    // still use its I/O while closing. The buffer is freed through the context, as FFmpeg may have
    // replaced the one allocated above.
    struct IoFreer {
        AVIOContext* io;
        ~IoFreer() {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    } freeIo{io};
    AVFormatContext* raw = avformat_alloc_context();
    if (raw == nullptr) throw std::bad_alloc();
    raw->pb = io;
    // Tells libavformat that the I/O belongs to the caller, so closing the input leaves it for
    // freeIo to release.
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    int code = avformat_open_input(&raw, nullptr, nullptr, nullptr);
    if (code < 0) return "it cannot be read back (" + MediaErrorText(code) + ")";
    // Ownership is taken only now: avformat_open_input frees the context itself when it fails, and
    // an earlier handle would free it twice.
    InputFormatPtr input(raw);
    code = avformat_find_stream_info(raw, nullptr);
    if (code < 0) return "it cannot be read back (" + MediaErrorText(code) + ")";
    const int stream = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (stream < 0) return "its video stream is not found when read back";
    const AVStream* video = raw->streams[stream];
    const AVCodec* codec = DecoderFor(video);
    if (codec == nullptr) return "no decoder reads it back";
    CodecPtr decoder(avcodec_alloc_context3(codec));
    if (!decoder) throw std::bad_alloc();
    if (avcodec_parameters_to_context(decoder.get(), video->codecpar) < 0 ||
        avcodec_open2(decoder.get(), codec, nullptr) < 0) {
        return "its decoder cannot be opened";
    }
    PacketPtr packet(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    if (!packet || !frame) throw std::bad_alloc();
    // The decoder is asked for a frame first and fed one packet of the video stream each time it
    // wants more. Codecs that delay their output may need several packets, or the end of the
    // stream, before the first frame comes out.
    for (bool ended = false;;) {
        code = avcodec_receive_frame(decoder.get(), frame.get());
        if (code == 0) break;
        if (code != AVERROR(EAGAIN) || ended) return "its first frame does not decode";
        while (true) {
            code = av_read_frame(raw, packet.get());
            if (code < 0) {
                // Any read failure counts as the end of the file. The null packet makes the
                // decoder give up the frames it holds; if none comes after that, the frame is
                // reported as not decodable.
                ended = true;
                avcodec_send_packet(decoder.get(), nullptr);
                break;
            }
            // Packets of other streams are dropped and reading goes on until one for the decoder
            // has been sent.
            const bool ours = packet->stream_index == stream;
            if (ours) code = avcodec_send_packet(decoder.get(), packet.get());
            av_packet_unref(packet.get());
            if (ours && code < 0) return "its first frame does not decode (" + MediaErrorText(code) + ")";
            if (ours) break;
        }
    }
    if (!DecodedToRgba(*frame, video->codecpar->color_space, video->codecpar->color_range, deep, rgba)) {
        return "its pixel format cannot be read back";
    }
    return "";
}

}  // namespace

// All that one movie being written needs. The trial and the real movie each have a state of their
// own, so nothing the trial encoded carries over. Open must succeed before Encode, and Close comes
// after the last frame.
struct MovieWriter::State {
    std::string path;
    // Written into memory only, to be decoded back before the real movie is started.
    bool trial = false;
    // The bytes go through the tool's one output-file writer (a temporary file renamed into
    // place when complete), which the container's muxer reaches through these callbacks.
    std::unique_ptr<OutputFile> file;
    std::string memory;
    // The trial's write position. It can lie before the end of `memory` when the muxer goes back
    // to fill in a field.
    int64_t memoryAt = 0;
    AVIOContext* io = nullptr;
    // Once set, it stops further writes and seeks, and Fail reports it instead of FFmpeg's general
    // error code.
    std::string ioError;  // the writer's message when a write or seek failed
    int32_t width = 0;
    int32_t height = 0;
    bool deep = false;
    MovieOptions options;
    std::string description;
    std::vector<std::string> notes;

    AVFormatContext* output = nullptr;
    const AVCodec* codec = nullptr;
    CodecPtr encoder;
    AVStream* video = nullptr;
    AVPixelFormat pixelFormat = AV_PIX_FMT_NONE;
    const AVPixFmtDescriptor* descriptor = nullptr;
    ColourPolicy colour;
    // The pixel format has no alpha, so frames are laid over the background first.
    bool composite = false;
    // Samples can be placed byte for byte without the scaler, which also makes an exact comparison
    // in the trial possible.
    bool plainRgb = false;
    ScalerPtr scaler;
    FramePtr frame{av_frame_alloc()};
    PacketPtr packet{av_packet_alloc()};
    // Reused from frame to frame. After a trial it still holds the composited frame, which is what
    // the decoded one is compared with.
    RgbaFrame flattened;
    // Also the index of the next frame, and the source of its time stamp.
    int64_t framesSent = 0;
    AVRational frameRate{0, 1};
    // Frames of their own lengths: each packet's duration by its time stamp.
    bool ownTimes = false;
    // Keyed by time stamp in microseconds. An entry is added when a frame is sent and removed when
    // its packet comes out.
    std::map<int64_t, int64_t> durations;
    std::unique_ptr<AudioCopy> audio;
    bool finished = false;

    ~State() {
        // The audio copy was built on `output`, so it goes before the output is freed; the I/O
        // context goes last, after the muxer that points to it.
        audio.reset();
        if (output != nullptr) avformat_free_context(output);  // custom I/O: pb is ours
        if (io != nullptr) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
        // `file` removes the temporary file unless the movie was committed.
    }

    // A failed write reaches the caller through FFmpeg as a bare error code, so the message kept
    // by the callback is preferred when there is one.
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
    void CheckClock() const;
    int64_t ElapsedMicros(int64_t frames) const;
    void Encode(const RgbaFrame& rgba);
    void Close();
    void WritePackets();
};

// An encoder named by the user that does not exist is a usage error; a missing default for the
// container is an ordinary failure, as the command line was not wrong.
const AVCodec* MovieWriter::State::ChooseEncoder() const {
    if (!options.codec.empty()) {
        const AVCodec* chosen = FindVideoEncoder(options.codec);
        if (chosen == nullptr) FailUsage("no video encoder named " + Quoted(options.codec) + " in this build");
        return chosen;
    }
    const char* name = DefaultEncoderName(output->oformat->name);
    const AVCodec* chosen = avcodec_find_encoder_by_name(name);
    if (chosen == nullptr) Fail(std::string("this build has no ") + name + " encoder; choose one with --codec");
    return chosen;
}

// Gives the start of frame number `frames`, which is also the end of the one before it. At
// 30000/1001 fps, 30 frames give 1001000. With own times 0, 40000, 100000 at 25 fps, frame 2
// starts at 100000 and frame 3 at 100000 + 40000 = 140000.
int64_t MovieWriter::State::ElapsedMicros(int64_t frames) const {
    const std::vector<int64_t>& times = options.frameTimesMicros;
    const auto period = [&](int64_t count) { return av_rescale(count * frameRate.den, AV_TIME_BASE, frameRate.num); };
    if (!ownTimes) return period(frames);
    const auto given = static_cast<int64_t>(times.size());
    if (frames < given) return times[static_cast<size_t>(frames)];
    // Past the times given, frames last one period each.
    return times.back() + period(frames - given + 1);
}

// The container's clock (known once its header is written) must tell every two frames apart.
void MovieWriter::State::CheckClock() const {
    // Read from the stream and not from the encoder, since the muxer may replace the requested
    // time base when it writes the header.
    const AVRational tick = video->time_base;
    if (ownTimes) {
        const std::vector<int64_t>& times = options.frameTimesMicros;
        int64_t shortest = std::numeric_limits<int64_t>::max();
        // Own times hold at least two strictly increasing stamps, so the loop finds a gap and the
        // gap is positive.
        for (size_t i = 1; i < times.size(); ++i) shortest = std::min(shortest, times[i] - times[i - 1]);
        if (av_compare_ts(shortest, kMicros, 1, tick) >= 0) return;
        Fail("a " + ExtensionOf(path) + " file's clock counts 1/" + std::to_string(tick.den / std::max(tick.num, 1)) +
             " s, and the shortest frame lasts " + std::to_string(shortest) +
             " microseconds; write .mov or .mp4, or give --fps");
    }
    // One frame must last at least one tick. On a clock of 1/1000 s, 1000 fps still passes, while
    // 2000 fps would give two frames the same stamp and is refused.
    if (av_compare_ts(1, encoder->time_base, 1, tick) >= 0) return;
    char rateText[64];
    std::snprintf(rateText, sizeof rateText, "%g", av_q2d(frameRate));
    Fail("a " + ExtensionOf(path) + " file's clock counts 1/" + std::to_string(tick.den / std::max(tick.num, 1)) +
         " s, too coarse for frames at " + rateText + " fps; write .mov or .mp4, or give a lower --fps");
}

// Sets everything up in the order FFmpeg needs: encoder options before the encoder opens, streams
// before the header, and the clock check after it. A failure throws and leaves the clean-up to the
// destructor.
void MovieWriter::State::Open(MovieRate rate) {
    if (!frame || !packet) throw std::bad_alloc();
    if (OutputKindOf(path) != OutputKind::Movie) Fail("unknown movie format (use a .mov, .mp4, .mkv or .webm name)");
    if (!rate.known()) Fail("the frame rate is unknown; give it with --fps");
    int rateNum = 0;
    int rateDen = 0;
    // Brings the 64-bit rate into the int fields of AVRational; 60000/2002 becomes 30000/1001.
    av_reduce(&rateNum, &rateDen, rate.num, rate.den, std::numeric_limits<int>::max());
    frameRate = AVRational{rateNum, rateDen};
    const std::vector<int64_t>& times = options.frameTimesMicros;
    // Own times are used only when there are at least two and they strictly increase. A repeated
    // stamp, as in 0, 40000, 40000, makes the movie fall back to the constant rate.
    ownTimes = times.size() >= 2 && std::is_sorted(times.begin(), times.end()) &&
               std::adjacent_find(times.begin(), times.end()) == times.end();

    int code = avformat_alloc_output_context2(&output, nullptr, nullptr, path.c_str());
    if (code < 0 || output == nullptr) Fail("unknown movie format (" + MediaErrorText(code) + ")");
    // No time stamps or random identifiers in the file: the same frames give the same bytes.
    output->flags |= AVFMT_FLAG_BITEXACT;

    codec = ChooseEncoder();
    const std::string container = ExtensionOf(path);
    // Some containers know their codecs (a refusal here is certain); others only find out
    // when the header is written.
    const bool containerRefuses = avformat_query_codec(output->oformat, codec->id, FF_COMPLIANCE_NORMAL) == 0;
    const std::string refusal = "a " + container + " file cannot hold " + std::string(codec->name) +
                                " video; choose another --codec or container";
    pixelFormat = PixelFormatFor(codec, deep);
    if (pixelFormat == AV_PIX_FMT_NONE) Fail(std::string(codec->name) + " takes no pixel format this tool writes");
    descriptor = av_pix_fmt_desc_get(pixelFormat);
    // Subsampled chroma needs whole groups of pixels. For 4:2:0 both shifts are 1 and both steps
    // 2, so a width of 641 is refused; without subsampling the steps are 1 and any size passes.
    const int32_t stepX = 1 << descriptor->log2_chroma_w;
    const int32_t stepY = 1 << descriptor->log2_chroma_h;
    if (width % stepX != 0 || height % stepY != 0) {
        Fail(std::string(codec->name) + " in " + descriptor->name + " needs a width divisible by " +
             std::to_string(stepX) + " and a height divisible by " + std::to_string(stepY) + ", and the frames are " +
             std::to_string(width) + "x" + std::to_string(height) +
             " (write .mkv or .mov, which take any size, or change the size with --downsample)");
    }
    composite = !HasAlpha(pixelFormat);
    colour = ColourPolicyFor(pixelFormat);
    // The depths must match too, because PlaceRgba copies samples without scaling them.
    plainRgb = IsPlainRgb(pixelFormat) && descriptor->comp[0].depth == (deep ? 16 : 8);

    encoder.reset(avcodec_alloc_context3(codec));
    if (!encoder) throw std::bad_alloc();
    encoder->width = width;
    encoder->height = height;
    encoder->pix_fmt = pixelFormat;
    // Frames of their own lengths are stamped in microseconds, the others one tick each.
    encoder->time_base = ownTimes ? kMicros : AVRational{frameRate.den, frameRate.num};
    encoder->framerate = frameRate;
    AVRational aspect{1, 1};
    if (options.sampleAspect.known()) {
        av_reduce(&aspect.num, &aspect.den, options.sampleAspect.num, options.sampleAspect.den,
                  std::numeric_limits<int>::max());
    }
    encoder->sample_aspect_ratio = aspect;
    encoder->thread_count = static_cast<int>(std::max(options.threads, 1u));
    encoder->flags |= AV_CODEC_FLAG_BITEXACT;
    // Containers with this flag keep the codec's headers in their own header instead of in the
    // packets, and the encoder has to know that before it is opened.
    if ((output->oformat->flags & AVFMT_GLOBALHEADER) != 0) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    encoder->colorspace = colour.space;
    encoder->color_range = colour.range;
    encoder->color_primaries = colour.primaries;
    encoder->color_trc = colour.transfer;
    const std::string codecName = codec->name;
    if (codecName == "prores_ks") av_opt_set(encoder->priv_data, "profile", "4444", 0);
    // Version 3 of FFV1 can carry a checksum for each slice, which lets a decoder notice damage. A
    // group of one picture makes each frame a key frame that decodes without its neighbours.
    if (codecName == "ffv1") {
        av_opt_set_int(encoder->priv_data, "level", 3, 0);
        av_opt_set_int(encoder->priv_data, "slicecrc", 1, 0);
        encoder->gop_size = 1;
    }
    if (const std::string refused = ApplyQuality(codec, encoder.get(), options.quality, options.threads);
        !refused.empty()) {
        FailUsage(refused);
    }
    code = avcodec_open2(encoder.get(), codec, nullptr);
    if (code < 0) Fail(codecName + " does not accept these settings (" + MediaErrorText(code) + ")");

    video = avformat_new_stream(output, nullptr);
    if (video == nullptr) throw std::bad_alloc();
    // Done after the encoder is opened, since opening is what fills in the codec headers that the
    // container must store.
    code = avcodec_parameters_from_context(video->codecpar, encoder.get());
    if (code < 0) Fail(MediaErrorText(code));
    video->time_base = encoder->time_base;
    // The codec layer drops an aspect that makes a frame less than a pixel wide or high
    // (300 or 1/500 at a small size); the container still holds it, as the aspect rendered.
    video->codecpar->sample_aspect_ratio = aspect;
    video->sample_aspect_ratio = aspect;
    video->avg_frame_rate = frameRate;
    // The side data belongs to the stream, so the matrix is copied into it. The pixels are not
    // turned; the player does that.
    if (options.turned) {
        auto* matrix = reinterpret_cast<int32_t*>(
            av_stream_new_side_data(video, AV_PKT_DATA_DISPLAYMATRIX, sizeof options.displayMatrix));
        if (matrix == nullptr) throw std::bad_alloc();
        std::copy(options.displayMatrix.begin(), options.displayMatrix.end(), matrix);
    }
    if (!ownTimes) video->r_frame_rate = frameRate;

    // Created before the header is written, because the set of streams is fixed from then on. The
    // trial goes without audio and tests the picture alone.
    if (options.audio && !trial) audio = std::make_unique<AudioCopy>(*options.audio, output, &notes);

    // The output file is touched only by the real state, so a codec refused by the trial leaves
    // nothing on disk.
    if (!trial) file = std::make_unique<OutputFile>(path);
    constexpr int kBufferSize = 1 << 16;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
    if (buffer == nullptr) throw std::bad_alloc();
    // The seek callback is given because muxers such as MP4 go back to fill in sizes that they
    // learn only at the end.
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
    CheckClock();

    frame->format = pixelFormat;
    frame->width = width;
    frame->height = height;
    // Some encoders (ProRes) write the frame's own colour tags into the bitstream.
    frame->colorspace = encoder->colorspace;
    frame->color_range = encoder->color_range;
    frame->color_primaries = encoder->color_primaries;
    frame->color_trc = encoder->color_trc;
    frame->sample_aspect_ratio = aspect;
    // The format and size must be set before this call, which allocates the planes from them.
    code = av_frame_get_buffer(frame.get(), 0);
    if (code < 0) throw std::bad_alloc();
    if (!plainRgb) {
        const AVPixelFormat source = deep ? AV_PIX_FMT_RGBA64 : AV_PIX_FMT_RGBA;
        scaler.reset(sws_getContext(width, height, source, width, height, pixelFormat, kScalerFlags, nullptr,
                                    nullptr, nullptr));
        if (!scaler) Fail(std::string("cannot convert RGBA to ") + descriptor->name);
        if (!colour.rgb) {
            // Without this, swscale converts with its default BT.601 matrix whatever the file's
            // tags say. The source is marked as full range, and the last three values are neutral
            // brightness, contrast and saturation in 16.16 fixed point.
            const int* coefficients = sws_getCoefficients(colour.matrix);
            sws_setColorspaceDetails(scaler.get(), coefficients, 1, coefficients, colour.fullRange ? 1 : 0, 0,
                                     1 << 16, 1 << 16);
        }
    }
    description = codecName + " " + descriptor->name + (composite ? ", over the background" : ", alpha");
}

// Called from inside FFmpeg's C code, which a C++ exception must not cross. The error's text is
// therefore stored and a code returned in its place.
int MovieWriter::State::WriteBytes(void* opaque, uint8_t* bytes, int size) {
    auto* state = static_cast<State*>(opaque);
    if (!state->ioError.empty()) return AVERROR(EIO);
    if (state->trial) {
        const auto end = static_cast<size_t>(state->memoryAt) + static_cast<size_t>(size);
        // The buffer grows only when the write passes its end. With 100 bytes held, writing 8 at
        // position 40 changes those 8 and keeps the rest.
        if (state->memory.size() < end) state->memory.resize(end);
        std::memcpy(state->memory.data() + state->memoryAt, bytes, static_cast<size_t>(size));
        state->memoryAt = static_cast<int64_t>(end);
        return size;
    }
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
    if (state->trial) {
        const auto size = static_cast<int64_t>(state->memory.size());
        const int64_t base = whence == SEEK_CUR ? state->memoryAt : whence == SEEK_END ? size : 0;
        // Positions before the start are refused; one past the end is accepted, and the next write
        // fills the gap with zeros.
        if (base + offset < 0) return AVERROR(EINVAL);
        state->memoryAt = base + offset;
        return state->memoryAt;
    }
    try {
        return state->file->Seek(offset, whence);
    } catch (const ToolError& error) {
        state->ioError = error.what();
        return AVERROR(EIO);
    }
}

// Takes out all the packets the encoder has ready. It stops when the encoder wants another frame
// or, after draining, has no more, so Encode and Close can share it.
void MovieWriter::State::WritePackets() {
    for (;;) {
        int code = avcodec_receive_packet(encoder.get(), packet.get());
        if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return;
        if (code < 0) Fail("the encoder failed (" + MediaErrorText(code) + ")");
        if (ownTimes) {
            // Found by time stamp and not by order, because an encoder may delay packets or give
            // them out in another order than the frames went in.
            const auto length = durations.find(packet->pts);
            if (length != durations.end()) {
                packet->duration = length->second;
                durations.erase(length);
            }
        }
        // Must follow the assignment of the duration, which is still in the encoder's units;
        // stamps and duration are converted to the container's clock together.
        av_packet_rescale_ts(packet.get(), encoder->time_base, video->time_base);
        packet->stream_index = video->index;
        // The muxer takes over the packet's data and leaves the packet blank, so the same one
        // serves the next turn of the loop.
        code = av_interleaved_write_frame(output, packet.get());
        if (code < 0) Fail(MediaErrorText(code));
    }
}

void MovieWriter::State::Encode(const RgbaFrame& rgba) {
    if (finished) Fail("the movie is already finished");
    if (rgba.width != width || rgba.height != height || rgba.deep != deep) {
        Fail("a frame of " + std::to_string(rgba.width) + "x" + std::to_string(rgba.height) +
             " does not match the movie's " + std::to_string(width) + "x" + std::to_string(height));
    }
    const RgbaFrame* source = &rgba;
    if (composite) {
        flattened.Resize(rgba.width, rgba.height, rgba.deep);
        const size_t pixels = rgba.SampleCount() / 4;
        const std::array<uint16_t, 3>& bg = options.background;
        if (rgba.deep) {
            const std::array<uint32_t, 3> background{bg[0], bg[1], bg[2]};
            CompositeOver<uint16_t, 65535>(rgba.samples16.data(), flattened.samples16.data(), pixels, background);
        } else {
            // The 16-bit colour to 8 bits as a 16-bit file sample becomes an 8-bit one.
            const std::array<uint32_t, 3> background{(bg[0] + 128u) / 257u, (bg[1] + 128u) / 257u,
                                                     (bg[2] + 128u) / 257u};
            CompositeOver<uint8_t, 255>(rgba.samples8.data(), flattened.samples8.data(), pixels, background);
        }
        source = &flattened;
    }
    // The encoder may still hold a reference to the buffer of an earlier frame. This gives the
    // frame a buffer of its own in that case, so that new pixels do not overwrite one waiting to
    // be encoded.
    int code = av_frame_make_writable(frame.get());
    if (code < 0) throw std::bad_alloc();
    if (plainRgb) {
        if (deep) {
            PlaceRgba(source->samples16.data(), width, height, *descriptor, frame.get());
        } else {
            PlaceRgba(source->samples8.data(), width, height, *descriptor, frame.get());
        }
    } else {
        const uint8_t* planes[4] = {source->deep ? reinterpret_cast<const uint8_t*>(source->samples16.data())
                                                 : source->samples8.data(),
                                    nullptr, nullptr, nullptr};
        // Bytes per packed row, 4 samples of one or two bytes each: 1920 pixels take 7680 at 8
        // bits and 15360 at 16.
        const int strides[4] = {width * (source->deep ? 8 : 4), 0, 0, 0};
        sws_scale(scaler.get(), planes, strides, 0, height, frame->data, frame->linesize);
    }
    frame->pts = ownTimes ? ElapsedMicros(framesSent) : framesSent;
    // The length runs to the start of the next frame, stored under this frame's stamp for
    // WritePackets to find.
    if (ownTimes) durations[frame->pts] = ElapsedMicros(framesSent + 1) - frame->pts;
    code = avcodec_send_frame(encoder.get(), frame.get());
    if (code < 0) Fail("the encoder refused frame " + std::to_string(framesSent) + " (" + MediaErrorText(code) + ")");
    ++framesSent;
    if (audio) {
        // The count has already gone up, so this is the end of the frame just sent. At 25 fps with
        // audio from 2000000, the first frame brings audio up to 2040000, which keeps both streams
        // close together for the interleaving muxer.
        code = audio->CopyUntil(options.audio->beginMicros + ElapsedMicros(framesSent));
        if (code < 0) Fail(MediaErrorText(code));
    }
    WritePackets();
}

void MovieWriter::State::Close() {
    // A null frame tells the encoder that no more will come, and WritePackets then collects what
    // it was holding back.
    int code = avcodec_send_frame(encoder.get(), nullptr);
    if (code < 0 && code != AVERROR_EOF) Fail("the encoder failed (" + MediaErrorText(code) + ")");
    WritePackets();
    if (audio) {
        code = audio->CopyUntil(options.audio->endMicros);
        if (code < 0) Fail(MediaErrorText(code));
    }
    // A null packet empties the queue in which the muxer sorts packets by time; the trailer has to
    // come after the last of them.
    code = av_interleaved_write_frame(output, nullptr);
    if (code < 0) Fail(MediaErrorText(code));
    code = av_write_trailer(output);
    if (code < 0) Fail(MediaErrorText(code));
    // Every write is checked: a full disk must not pass as a finished movie.
    avio_flush(io);
    // Buffered writes can fail without any call above returning an error, so the context's own
    // error is looked at after the flush.
    if (io->error < 0) Fail(MediaErrorText(io->error));
    finished = true;
}

MovieWriter::MovieWriter(const std::string& path, int32_t width, int32_t height, bool deep, MovieRate rate,
                         const MovieOptions& options)
    : state_(std::make_unique<State>()) {
    QuietMediaLibraries();
    const auto setUp = [&](State* state, bool trial) {
        state->path = path;
        state->trial = trial;
        state->width = width;
        state->height = height;
        state->deep = deep;
        state->options = options;
        state->Open(rate);
    };
    {
        // One frame through the same encoder and muxer into memory, decoded back as the
        // reader decodes: what does not come back as written is refused before anything runs.
        State trial;
        setUp(&trial, true);
        // A lossless codec gives back exactly what it was handed, but a conversion to YUV or to
        // another depth has already rounded the samples, so exact equality is asked only when they
        // were placed unchanged.
        const bool exact = IsLossless(trial.codec) && trial.plainRgb;
        const RgbaFrame written = TrialFrame(width, height, deep, exact);
        trial.Encode(written);
        trial.Close();
        RgbaFrame back;
        std::string mismatch = DecodeFirstFrame(trial.memory, deep, &back);
        // If alpha was dropped, the reference is the frame after compositing, since that is what
        // the encoder received.
        if (mismatch.empty()) mismatch = Mismatch(trial.composite ? trial.flattened : written, back, exact);
        if (!mismatch.empty()) {
            trial.Fail(std::string(trial.codec->name) + " video in a " + ExtensionOf(path) +
                       " file does not decode back as written (" + mismatch + "); choose another --codec or container");
        }
    }
    setUp(state_.get(), false);
}

// Defined here, where State is complete, because unique_ptr needs the full type to delete it.
MovieWriter::~MovieWriter() = default;

const std::string& MovieWriter::description() const { return state_->description; }
const std::vector<std::string>& MovieWriter::notes() const { return state_->notes; }

// Frames carry no time of their own and are stamped by their count, so they must be given in
// presentation order, without gaps.
void MovieWriter::WriteFrame(const RgbaFrame& rgba) { state_->Encode(rgba); }

// The commit comes after Close has returned without throwing, so a movie whose trailer or last
// write failed is not put in place. A call after a finished movie does nothing.
void MovieWriter::Finish() {
    State& s = *state_;
    if (s.finished) return;
    s.Close();
    s.file->Commit();
}

}  // namespace fendrolith::cli
