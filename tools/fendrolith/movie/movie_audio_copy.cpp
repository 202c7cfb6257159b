/*
 * Copies the source movie's audio packets into the output without decoding them. The constructor
 * opens the source and adds the output streams, so it has to run before the output's header is
 * written; CopyUntil runs after that, called again and again as the video advances. Both share the
 * map from source stream to output stream, and one packet may wait between calls. When there is
 * nothing to copy, the object stays in its ended state and CopyUntil returns at once.
 */
#include "tools/fendrolith/movie/movie_audio_copy.h"

#include <filesystem>
#include <new>

#include "tools/fendrolith/parse/text.h"

namespace fendrolith::cli {
namespace {

// Whether `format` takes `stream` as it is: a header with that stream alone, written into
// memory. Some muxers list codecs they refuse at the header (FLAC in MP4), others list none.
bool ContainerTakes(const AVOutputFormat* format, const AVCodecParameters* stream) {
    // Only a definite no stops here. A negative answer means that the muxer does not know, and the
    // trial header settles it.
    if (avformat_query_codec(format, stream->codec_id, FF_COMPLIANCE_NORMAL) == 0) return false;
    AVFormatContext* trial = nullptr;
    if (avformat_alloc_output_context2(&trial, format, nullptr, nullptr) < 0 || trial == nullptr) return false;
    bool takes = false;
    AVStream* out = avformat_new_stream(trial, nullptr);
    // The memory buffer is opened last in the condition, so inside the block it is open and has to
    // be closed, while a failure before it leaves nothing to close.
    if (out != nullptr && avcodec_parameters_copy(out->codecpar, stream) >= 0 && avio_open_dyn_buf(&trial->pb) >= 0) {
        // A tag from the source's container may mean nothing in this one; zero lets the muxer
        // choose its own.
        out->codecpar->codec_tag = 0;
        takes = avformat_write_header(trial, nullptr) >= 0;
        uint8_t* bytes = nullptr;
        avio_close_dyn_buf(trial->pb, &bytes);
        av_free(bytes);
        trial->pb = nullptr;
    }
    avformat_free_context(trial);
    return takes;
}

}  // namespace

// The early returns leave `ended_` true and `streams_` empty, so a source without usable audio
// makes a silent movie, not an error. `output` is kept as a plain pointer and must outlive this
// object.
AudioCopy::AudioCopy(const AudioSource& source, AVFormatContext* output, std::vector<std::string>* notes)
    : source_(source), output_(output) {
    if (!packet_) throw std::bad_alloc();
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, source.path.c_str(), nullptr, nullptr) < 0) return;
    input_.reset(raw);
    if (avformat_find_stream_info(raw, nullptr) < 0) {
        input_.reset();
        return;
    }
    const std::string container = Lowercase(std::filesystem::path(output->url != nullptr ? output->url : "").extension().string());
    for (unsigned i = 0; i < raw->nb_streams; ++i) {
        const AVStream* in = raw->streams[i];
        if (in->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        const AVCodecDescriptor* descriptor = avcodec_descriptor_get(in->codecpar->codec_id);
        const std::string codecName = descriptor != nullptr ? descriptor->name : "unknown";
        if (!ContainerTakes(output->oformat, in->codecpar)) {
            notes->push_back("audio stream " + std::to_string(i) + " (" + codecName + ") is not copied: a " +
                             container + " file cannot hold it");
            continue;
        }
        AVStream* out = avformat_new_stream(output, nullptr);
        if (out == nullptr) throw std::bad_alloc();
        if (avcodec_parameters_copy(out->codecpar, in->codecpar) < 0) throw std::bad_alloc();
        out->codecpar->codec_tag = 0;
        // This is a request: the muxer may change the time base when it writes the header, so
        // CopyUntil reads it from the stream again.
        out->time_base = in->time_base;
        streams_[static_cast<int>(i)] = out;
    }
    if (streams_.empty()) {
        input_.reset();
        return;
    }
    // From here on CopyUntil has something to read. The seek's result is not needed: if it lands
    // early or fails, packets before the span are dropped there.
    ended_ = false;
    // Start reading near the first frame's time rather than at the start of a long movie.
    if (source.beginMicros > 0) av_seek_frame(raw, -1, source.beginMicros, AVSEEK_FLAG_BACKWARD);
}

// Pass times that do not go backwards. The first packet at or past `untilMicros` stays in
// `packet_` with `held_` set, and the next call starts with it instead of reading.
int AudioCopy::CopyUntil(int64_t untilMicros) {
    if (ended_) return 0;
    const AVRational micros{1, AV_TIME_BASE};
    for (;;) {
        if (!held_) {
            if (av_read_frame(input_.get(), packet_.get()) < 0) {
                // The end of the source (or damage past what the video needed): audio stops.
                ended_ = true;
                return 0;
            }
            held_ = true;
        }
        const auto out = streams_.find(packet_->stream_index);
        // The decoding time stands in for a missing presentation time. A packet with neither
        // cannot be placed in the span and is dropped.
        const int64_t stamp = packet_->pts != AV_NOPTS_VALUE ? packet_->pts : packet_->dts;
        const AVStream* in = input_->streams[packet_->stream_index];
        const int64_t at = stamp != AV_NOPTS_VALUE ? av_rescale_q(stamp, in->time_base, micros) : 0;
        // The span includes its beginning but not its end, and only a packet's start counts: one
        // that begins before the span is dropped whole, even if it sounds into it.
        if (out == streams_.end() || stamp == AV_NOPTS_VALUE || at < source_.beginMicros || at >= source_.endMicros) {
            if (out != streams_.end() && stamp != AV_NOPTS_VALUE && at >= source_.endMicros) {
                // Once every copied stream is past the span, the rest of the file is not read.
                pastEnd_.insert(packet_->stream_index);
                if (pastEnd_.size() == streams_.size()) ended_ = true;
            }
            av_packet_unref(packet_.get());
            held_ = false;
            if (ended_) return 0;
            continue;
        }
        if (at >= untilMicros) return 0;  // held for a later frame
        // Moves the span's beginning to time 0. With a beginning of 2000000 microseconds and a
        // time base of 1/48000, the shift is 96000, so a stamp of 96480 becomes 480, or 10 ms. It
        // is in source units, so it is subtracted before the rescale.
        const int64_t shift = av_rescale_q(source_.beginMicros, micros, in->time_base);
        if (packet_->pts != AV_NOPTS_VALUE) packet_->pts -= shift;
        if (packet_->dts != AV_NOPTS_VALUE) packet_->dts -= shift;
        av_packet_rescale_ts(packet_.get(), in->time_base, out->second->time_base);
        packet_->stream_index = out->second->index;
        // The byte position belonged to the source file; -1 marks it unknown.
        packet_->pos = -1;
        const int code = av_interleaved_write_frame(output_, packet_.get());
        // av_interleaved_write_frame takes over the packet's data even when it fails, so `held_`
        // is cleared before the code is looked at and no unref is needed.
        held_ = false;
        if (code < 0) return code;
    }
}

}  // namespace fendrolith::cli
