#include "tools/fendrolith/movie/movie_reader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/display.h>
#include <libavutil/mathematics.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <new>
#include <numeric>
#include <unordered_map>
#include <vector>

#include "tools/fendrolith/movie/decoded_pixels.h"
#include "tools/fendrolith/files/input_file.h"
#include "tools/fendrolith/movie/media_handles.h"
#include "tools/fendrolith/parse/tool_error.h"

namespace fendrolith::cli {
namespace {

namespace fs = std::filesystem;

constexpr const char* kMovieFile = "movie";

[[noreturn]] void FailMovie(const std::string& path, const std::string& reason) {
    throw ReadError(path, reason, kMovieFile);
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
    return name == "image2" || (name.size() > 5 && name.compare(name.size() - 5, 5, "_pipe") == 0);
}

bool IsGif(const AVInputFormat* input) { return std::strcmp(input->name, "gif") == 0; }

// A GIF is a movie when it animates: its second frame is read, nothing decoded.
bool HasSecondFrame(AVFormatContext* format) {
    AVPacket* packet = av_packet_alloc();
    if (packet == nullptr) return false;
    int frames = 0;
    while (frames < 2 && av_read_frame(format, packet) >= 0) {
        frames += format->streams[packet->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    return frames >= 2;
}

int FindVideoStream(AVFormatContext* format) {
    const int best = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (best < 0) return -1;
    // Cover art is a picture attached to audio, not a video stream.
    if ((format->streams[best]->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0) return -1;
    return best;
}

std::string CodecNameOf(const AVCodecParameters* parameters) {
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(parameters->codec_id);
    if (descriptor != nullptr) return descriptor->name;
    return "unknown (" + std::to_string(static_cast<int>(parameters->codec_id)) + ")";
}

// One video packet of the index, in decode order.
struct IndexedPacket {
    int64_t pts = AV_NOPTS_VALUE;
    int64_t seekTime = AV_NOPTS_VALUE;  // where a seek lands at or before this packet
    int64_t pos = -1;
    int segment = 0;  // counts restarts of the time stamps before this packet
    bool key = false;
};

// A key frame in presentation order and where to seek for it.
struct KeyFrame {
    int64_t frame = 0;
    int64_t seekTime = 0;
    int64_t pos = -1;
    int segment = 0;
};

// How stored pixels are placed in a given frame: output (x, y) reads the stored pixel at
// (y, x) when `swap`, then mirrored across the stored width and height as flagged.
struct Orientation {
    bool swap = false;
    bool flipX = false;
    bool flipY = false;
    bool any() const { return swap || flipX || flipY; }
};

// What ffmpeg applies for a display matrix by default: quarter turns, with the mirrors the
// matrix holds; any other angle is not applied (`odd` is set).
Orientation OrientationOf(const int32_t* matrix, double* angle, bool* odd) {
    *odd = false;
    *angle = 0;
    if (matrix == nullptr) return {};
    double theta = -std::round(av_display_rotation_get(matrix));
    theta -= 360 * std::floor(theta / 360 + 0.9 / 360);
    *angle = theta;
    if (std::fabs(theta - 90) < 1.0) {
        return matrix[3] > 0 ? Orientation{true, false, false} : Orientation{true, false, true};
    }
    if (std::fabs(theta - 180) < 1.0) return Orientation{false, matrix[0] < 0, matrix[4] < 0};
    if (std::fabs(theta - 270) < 1.0) {
        return matrix[3] < 0 ? Orientation{true, true, true} : Orientation{true, true, false};
    }
    if (std::fabs(theta) > 1.0) {
        *odd = true;
        return {};
    }
    return Orientation{false, false, matrix[4] < 0};
}

// Places stored RGBA pixels (`Sample` each) as `orientation` says.
template <class Sample>
void Orient(const Sample* stored, int32_t storedWidth, int32_t storedHeight, const Orientation& orientation,
            Sample* out) {
    const int32_t outWidth = orientation.swap ? storedHeight : storedWidth;
    const int32_t outHeight = orientation.swap ? storedWidth : storedHeight;
    for (int32_t y = 0; y < outHeight; ++y) {
        for (int32_t x = 0; x < outWidth; ++x) {
            int32_t sx = orientation.swap ? y : x;
            int32_t sy = orientation.swap ? x : y;
            if (orientation.flipX) sx = storedWidth - 1 - sx;
            if (orientation.flipY) sy = storedHeight - 1 - sy;
            const Sample* from = stored + (static_cast<size_t>(sy) * static_cast<size_t>(storedWidth) + static_cast<size_t>(sx)) * 4;
            Sample* to = out + (static_cast<size_t>(y) * static_cast<size_t>(outWidth) + static_cast<size_t>(x)) * 4;
            std::copy(from, from + 4, to);
        }
    }
}

}  // namespace

// How a decoded frame is told apart from the others.
enum class FrameKey {
    Time,      // its presentation time: every frame has its own
    Position,  // its packet's place in the file: times repeat or restart
    Order,     // its place in the decoder's output from the start: no usable times or places
};

struct MovieReader::State {
    std::string path;
    MovieInfo info;
    InputFormatPtr format;
    CodecPtr decoder;
    int stream = -1;
    AVRational timeBase{1, 1};
    int32_t storedWidth = 0;
    int32_t storedHeight = 0;
    Orientation orientation;
    FrameKey frameKey = FrameKey::Time;
    std::vector<int64_t> frameTimes;  // presentation times in stream time base, by frame number
    std::unordered_map<int64_t, int64_t> frameAtPosition;  // packet position -> frame number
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
    // A library code that stands for no memory is the machine's lack, not the movie's fault.
    [[noreturn]] void Fail(const std::string& reason, int code) const {
        if (code == AVERROR(ENOMEM)) throw std::bad_alloc();
        Fail(reason + " (" + MediaErrorText(code) + ")");
    }

    void Open(const MovieReadOptions& options);
    void ApplyDisplayMatrix(const AVStream* video, bool autorotate);
    void BuildIndex();
    void NumberFrames(const std::vector<IndexedPacket>& packets);
    void FindVariableRate();
    void SeekToKey(size_t key);
    const AVFrame* NextDecodedFrame();
    // The number of a frame the decoder gave, or -1 when it is none of the indexed ones.
    int64_t FrameNumberOf(const AVFrame& frame) const;
    void Convert(const AVFrame& source, RgbaFrame* target) const;
};

void MovieReader::State::Open(const MovieReadOptions& options) {
    CheckReadableFile(path, kMovieFile);
    int code = 0;
    format = OpenFormat(path, &code);
    if (!format) Fail("not a movie or damaged", code);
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
    storedWidth = parameters->width;
    storedHeight = parameters->height;
    info.width = storedWidth;
    info.height = storedHeight;
    const int64_t maxPixels = options.maxPixels;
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
    if (code < 0) Fail("its video codec " + info.codec + " cannot be set up", code);
    decoder->pkt_timebase = timeBase;
    decoder->thread_count = static_cast<int>(std::max(options.threads, 1u));
    decoder->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    code = avcodec_open2(decoder.get(), codec, nullptr);
    // The decoder's threads start here: a limit on threads or memory is no fault of the movie.
    if (code == AVERROR(EAGAIN)) {
        throw ToolError("cannot start the decoder's threads for " + path + " (" + MediaErrorText(code) +
                        "); try fewer --threads");
    }
    if (code < 0) Fail("its video codec " + info.codec + " cannot be decoded", code);

    const AVPixelFormat pixelFormat = static_cast<AVPixelFormat>(parameters->format);
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(pixelFormat);
    if (descriptor == nullptr) Fail("its video has no known pixel format");
    info.deepFile = descriptor->comp[0].depth > 8;
    info.hasAlpha = (descriptor->flags & AV_PIX_FMT_FLAG_ALPHA) != 0 || HasVpxAlpha(video);
    streamSpace = parameters->color_space;
    streamRange = parameters->color_range;
    info.colour = ColourTextOf(parameters);

    AVRational rate = video->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) rate = video->r_frame_rate;
    if (rate.num > 0 && rate.den > 0) {
        int reducedNum = 0;
        int reducedDen = 0;
        av_reduce(&reducedNum, &reducedDen, rate.num, rate.den, std::numeric_limits<int>::max());
        info.rate = MovieRate{reducedNum, reducedDen};
    }
    const AVRational aspect = av_guess_sample_aspect_ratio(format.get(), format->streams[stream], nullptr);
    if (aspect.num > 0 && aspect.den > 0) info.pixelAspect = WholeRatio{aspect.num, aspect.den};
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        info.hasAudio = info.hasAudio || format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
    }
    ApplyDisplayMatrix(video, options.autorotate);
    BuildIndex();
}

void MovieReader::State::ApplyDisplayMatrix(const AVStream* video, bool autorotate) {
    const auto* matrix = reinterpret_cast<const int32_t*>(
        av_stream_get_side_data(video, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
    if (matrix == nullptr) return;
    double angle = 0;
    bool odd = false;
    const Orientation found = OrientationOf(matrix, &angle, &odd);
    const std::string turned = std::to_string(static_cast<int>(angle)) + " degrees";
    // A turn by a quarter mirrors when the flips do not make it a rotation.
    const bool rotationFlips = found.swap ? (found.flipX != found.flipY) : (found.flipX == found.flipY);
    const auto keep = [&](const std::string& why) {
        info.orientationNote = "its display matrix (" + turned + (rotationFlips || odd ? "" : ", mirrored") +
                               ") is not applied (" + why +
                               "): the frames are used as stored, and a .mov or .mp4 output carries the matrix on";
        std::copy(matrix, matrix + 9, info.keptDisplayMatrix.begin());
        info.displayMatrixKept = true;
    };
    if (odd) return keep("not a quarter turn");
    if (!found.any()) return;
    if (!autorotate) return keep("--no-autorotate");
    orientation = found;
    info.rotation = static_cast<int>(angle);
    info.mirrored = !rotationFlips;
    if (found.swap) {
        std::swap(info.width, info.height);
        if (info.pixelAspect.known()) info.pixelAspect = WholeRatio{info.pixelAspect.den, info.pixelAspect.num};
    }
}

// The whole file is read once (packets only, no decoding): the presentation times give the
// exact frame count and frame N's place, the key frames where to seek for it.
void MovieReader::State::BuildIndex() {
    std::vector<IndexedPacket> packets;
    int segment = 0;
    int64_t lastDts = AV_NOPTS_VALUE;
    // Only streams made to be cut and joined (transport and program streams) restart their clock.
    const bool clockRestarts = (format->iformat->flags & AVFMT_TS_DISCONT) != 0;
    for (;;) {
        const int code = av_read_frame(format.get(), packet.get());
        if (code == AVERROR_EOF) break;
        if (code < 0) Fail("damaged or truncated", code);
        if (packet->stream_index == stream) {
            IndexedPacket entry;
            entry.pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            const int64_t dts = packet->dts;
            // Decode times only go back where the stream starts its clock again.
            if (clockRestarts && dts != AV_NOPTS_VALUE && lastDts != AV_NOPTS_VALUE && dts < lastDts) ++segment;
            if (dts != AV_NOPTS_VALUE) lastDts = dts;
            entry.segment = segment;
            entry.seekTime = dts != AV_NOPTS_VALUE && entry.pts != AV_NOPTS_VALUE ? std::min(dts, entry.pts) : entry.pts;
            entry.pos = packet->pos;
            entry.key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
            // Packets the demuxer drops are not frames. One it marks as damaged still decodes
            // to a frame, as in ffmpeg (the packet before a join of two streams is one).
            if ((packet->flags & AV_PKT_FLAG_DISCARD) == 0) packets.push_back(entry);
        }
        av_packet_unref(packet.get());
    }
    if (packets.empty()) Fail("its video stream holds no frames");
    info.frameCount = static_cast<int64_t>(packets.size());
    NumberFrames(packets);
    FindVariableRate();
}

// Frame numbers in presentation order: by time within each run of the stream's clock, in decode
// order where times repeat. How decoded frames are told apart follows from what the file holds.
void MovieReader::State::NumberFrames(const std::vector<IndexedPacket>& packets) {
    const bool timed = std::all_of(packets.begin(), packets.end(),
                                   [](const IndexedPacket& p) { return p.pts != AV_NOPTS_VALUE; });
    const bool restarts = packets.back().segment != 0;
    std::vector<size_t> order(packets.size());
    std::iota(order.begin(), order.end(), size_t{0});
    if (timed) {
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            const IndexedPacket& p = packets[a];
            const IndexedPacket& q = packets[b];
            return p.segment != q.segment ? p.segment < q.segment : p.pts < q.pts;
        });
    }
    std::vector<int64_t> numberOf(packets.size());
    for (size_t n = 0; n < order.size(); ++n) numberOf[order[n]] = static_cast<int64_t>(n);
    frameTimes.clear();
    for (const size_t i : order) frameTimes.push_back(packets[i].pts);
    bool uniqueTimes = timed && !restarts;
    for (size_t n = 1; uniqueTimes && n < frameTimes.size(); ++n) uniqueTimes = frameTimes[n] != frameTimes[n - 1];
    bool placed = true;
    for (size_t i = 0; placed && i < packets.size(); ++i) {
        placed = packets[i].pos >= 0 && frameAtPosition.emplace(packets[i].pos, numberOf[i]).second;
    }
    const bool byteSeeks = (format->iformat->flags & AVFMT_NO_BYTE_SEEK) == 0;
    if (uniqueTimes) {
        frameKey = FrameKey::Time;
    } else if (timed && placed && (!restarts || byteSeeks)) {
        frameKey = FrameKey::Position;
    } else {
        frameKey = FrameKey::Order;
    }
    if (frameKey != FrameKey::Position) frameAtPosition.clear();
    info.irregularTimes = !timed || restarts;

    keys.clear();
    if (frameKey != FrameKey::Order) {
        for (size_t i = 0; i < packets.size(); ++i) {
            if (!packets[i].key) continue;
            keys.push_back(KeyFrame{numberOf[i], packets[i].seekTime, packets[i].pos, packets[i].segment});
        }
        std::sort(keys.begin(), keys.end(), [](const KeyFrame& a, const KeyFrame& b) { return a.frame < b.frame; });
    }
    // A stream whose first packet is not marked as a key frame still decodes from its start;
    // frames told apart by their order are only reached from there.
    if (keys.empty() || keys.front().frame != 0) {
        const int64_t start = timed ? std::min(packets.front().seekTime, frameTimes.front()) : AV_NOPTS_VALUE;
        keys.insert(keys.begin(), KeyFrame{0, start, -1, 0});
    }
}

// A file whose frames last different times (beyond its clock's rounding) has a variable rate.
void MovieReader::State::FindVariableRate() {
    if (frameKey != FrameKey::Time || frameTimes.size() < 3 || !info.rate.known()) return;
    const double period = static_cast<double>(info.rate.den) * timeBase.den / (static_cast<double>(info.rate.num) * timeBase.num);
    const double tolerance = 1.0 + period / 100;
    for (size_t n = 1; n < frameTimes.size(); ++n) {
        if (std::fabs(static_cast<double>(frameTimes[n] - frameTimes[n - 1]) - period) > tolerance) {
            info.variableRate = true;
            return;
        }
    }
}

int64_t MovieReader::State::FrameNumberOf(const AVFrame& frame) const {
    if (frameKey == FrameKey::Position) {
        const auto at = frameAtPosition.find(frame.pkt_pos);
        return at != frameAtPosition.end() ? at->second : -1;
    }
    int64_t time = frame.best_effort_timestamp;
    if (time == AV_NOPTS_VALUE) time = frame.pts;
    const auto at = std::lower_bound(frameTimes.begin(), frameTimes.end(), time);
    if (time == AV_NOPTS_VALUE || at == frameTimes.end() || *at != time) return -1;
    return at - frameTimes.begin();
}

void MovieReader::State::SeekToKey(size_t key) {
    const KeyFrame& to = keys[key];
    int code = -1;
    if (to.segment != 0 && to.pos >= 0) {
        // Its time stamp is also in an earlier run of the clock: its place in the file is not.
        code = av_seek_frame(format.get(), stream, to.pos, AVSEEK_FLAG_BYTE);
    } else if (to.seekTime != AV_NOPTS_VALUE) {
        code = av_seek_frame(format.get(), stream, to.seekTime, AVSEEK_FLAG_BACKWARD);
    }
    if (code < 0 && key == 0) {
        // Some demuxers refuse a time stamp at the very start; a byte seek to 0 is the start.
        code = av_seek_frame(format.get(), stream, 0, AVSEEK_FLAG_BYTE);
    }
    if (code < 0) Fail("cannot seek to frame " + std::to_string(keys[key].frame) + "", code);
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
        if (code != AVERROR(EAGAIN)) Fail("a video frame does not decode", code);
        if (packetsEnded) Fail("the decoder stopped before the end");
        // The decoder wants input: the next packet of the video stream, or the end.
        for (;;) {
            code = av_read_frame(format.get(), packet.get());
            if (code == AVERROR_EOF) {
                packetsEnded = true;
                code = avcodec_send_packet(decoder.get(), nullptr);
                if (code < 0 && code != AVERROR_EOF) Fail("damaged at its end", code);
                break;
            }
            if (code < 0) Fail("damaged or truncated", code);
            if (packet->stream_index != stream) {
                av_packet_unref(packet.get());
                continue;
            }
            code = avcodec_send_packet(decoder.get(), packet.get());
            av_packet_unref(packet.get());
            if (code < 0 && code != AVERROR(EAGAIN)) {
                Fail("a video frame does not decode", code);
            }
            break;
        }
    }
}

void MovieReader::State::Convert(const AVFrame& source, RgbaFrame* target) const {
    if (source.width != storedWidth || source.height != storedHeight) {
        Fail("its frames change size (" + std::to_string(source.width) + "x" + std::to_string(source.height) +
             " after " + std::to_string(storedWidth) + "x" + std::to_string(storedHeight) + ")");
    }
    // A turned frame is converted as stored, then placed.
    thread_local RgbaFrame stored;
    RgbaFrame* converted = orientation.any() ? &stored : target;
    if (!DecodedToRgba(source, streamSpace, streamRange, info.deepFile, converted)) {
        // A format the converter takes fails only for want of memory.
        if (sws_isSupportedInput(static_cast<AVPixelFormat>(source.format)) > 0) throw std::bad_alloc();
        Fail("a frame cannot be converted to RGB");
    }
    if (!orientation.any()) return;
    target->Resize(info.width, info.height, info.deepFile);
    if (info.deepFile) {
        Orient(stored.samples16.data(), storedWidth, storedHeight, orientation, target->samples16.data());
    } else {
        Orient(stored.samples8.data(), storedWidth, storedHeight, orientation, target->samples8.data());
    }
}

MovieReader::MovieReader(const std::string& path, unsigned threads, int64_t maxPixels)
    : MovieReader(path, MovieReadOptions{threads, maxPixels, true}) {}

MovieReader::MovieReader(const std::string& path, const MovieReadOptions& options)
    : state_(std::make_unique<State>()) {
    QuietMediaLibraries();
    if (!state_->packet || !state_->decoded) throw std::bad_alloc();
    state_->path = path;
    state_->Open(options);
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
    // The last key frame at or before the target.
    auto key = std::upper_bound(s.keys.begin(), s.keys.end(), index,
                                [](int64_t frame, const KeyFrame& k) { return frame < k.frame; });
    size_t keyIndex = static_cast<size_t>(key - s.keys.begin()) - 1;
    // Decoding on is as good as seeking unless a key frame lies between here and the target.
    const bool decodeOn = s.positioned && index >= s.nextFrame && s.keys[keyIndex].frame <= s.nextFrame;
    if (!decodeOn) s.SeekToKey(keyIndex);
    // Frames told apart by their order count on from where the decoder stands.
    int64_t counted = s.nextFrame;
    for (;;) {
        const AVFrame* decoded = s.NextDecodedFrame();
        int64_t number = -1;
        if (decoded != nullptr) number = s.frameKey == FrameKey::Order ? counted++ : s.FrameNumberOf(*decoded);
        if (decoded != nullptr && number < index) continue;  // before the target, or not a frame of ours
        if (decoded != nullptr && number == index) {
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
        counted = s.nextFrame;
    }
}

int64_t MovieReader::FrameTimeMicros(int64_t index) const {
    const State& s = *state_;
    const AVRational micros{1, AV_TIME_BASE};
    const int64_t period = s.info.rate.known() ? av_rescale(s.info.rate.den, AV_TIME_BASE, s.info.rate.num) : 0;
    if (s.info.irregularTimes) return period * index;
    if (index < s.info.frameCount) {
        return av_rescale_q(s.frameTimes[static_cast<size_t>(std::max<int64_t>(index, 0))], s.timeBase, micros);
    }
    // The end of the last frame: one frame period after it starts.
    const int64_t last = av_rescale_q(s.frameTimes.back(), s.timeBase, micros);
    return last + period * (index - s.info.frameCount + 1);
}

bool IsMovieFile(const std::string& path) {
    if (HasMovieExtension(path)) return true;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return false;
    QuietMediaLibraries();
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return false;
    InputFormatPtr format(raw);
    if (IsGif(format->iformat)) return HasSecondFrame(format.get());
    if (IsPictureFormat(format->iformat)) return false;
    if (avformat_find_stream_info(format.get(), nullptr) < 0) return false;
    return FindVideoStream(format.get()) >= 0;
}

}  // namespace fendrolith::cli
