/*
 * Builds small movies by running the ffmpeg program through the shell, and inspects movies with
 * libavformat without decoding a frame in-process. MakeMovie and RawFrames assemble argument
 * strings and pass them to Ffmpeg, while CopyWithDisplayMatrix remuxes packets itself. The query
 * functions each open a file, probe its streams, gather what they need and close it again, so no
 * state outlives a call. They answer a file that cannot be opened with an empty, default or zero
 * result and record no test failure, so a caller has to check for that.
 */
#include "tests/tools/fendrolith/movie/movie_test_support.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace fendrolith::movietest {

// The arguments reach the shell unquoted, so a caller has to quote whatever the shell would split
// or expand, as MakeMovie does for its filter graph. EXPECT rather than ASSERT lets the function
// still return false, so callers can stop early.
bool Ffmpeg(const std::string& args) {
    const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y " + args;
    const int status = std::system(command.c_str());
    EXPECT_EQ(status, 0) << command;
    return status == 0;
}

bool MakeMovie(const fs::path& path, int width, int height, int frames, const std::string& rate,
               const std::string& videoArgs, const std::string& audioArgs, bool alpha) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    std::string inputs = "-f lavfi -i testsrc2=size=" + size + ":rate=" + rate;
    // Alpha from a second moving pattern, so that it changes across each frame and over time.
    // The hue turns with time, so that even at small sizes every frame differs.
    std::string filter = "[0:v]hue=H=t*3[v]";
    if (alpha) {
        inputs += " -f lavfi -i testsrc=size=" + size + ":rate=" + rate;
        // alphamerge takes its second input as the alpha plane, so the pattern turned to gray
        // becomes the transparency of the coloured one.
        filter = "[1:v]format=gray[a];[0:v]hue=H=t*3[c];[c][a]alphamerge[v]";
    }
    std::string maps = " -map [v]";
    if (!audioArgs.empty()) {
        inputs += " -f lavfi -i sine=frequency=440:sample_rate=48000";
        // Input numbers follow the order of the -i options: the tone is input 1 after one pattern,
        // and input 2 when the alpha pattern comes between. The tone is generated without an end,
        // so -shortest stops it with the video.
        maps += " -map " + std::string(alpha ? "2" : "1") + ":a " + audioArgs + " -shortest";
    }
    return Ffmpeg(inputs + " -filter_complex \"" + filter + "\"" + maps + " -frames:v " + std::to_string(frames) +
                  " " + videoArgs + " " + path.string());
}

std::vector<std::string> RawFrames(const fs::path& movie, const std::string& pixelFormat, int width,
                                   int height, const std::string& inputArgs) {
    // Appended to the whole name, so a.mkv gives a.mkv.raw beside it and the movie itself is not
    // overwritten.
    const fs::path raw = movie.string() + ".raw";
    // The conversion to RGB in the flags the tool's reader uses.
    if (!Ffmpeg(inputArgs + " -i " + movie.string() +
                " -map 0:v -fps_mode passthrough -sws_flags bicubic+accurate_rnd+full_chroma_int+bitexact"
                " -f rawvideo -pix_fmt " + pixelFormat + " " + raw.string())) {
        return {};
    }
    std::ifstream in(raw, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove(raw);
    // Four 8-bit channels take 4 bytes a pixel, and every other format is counted as four 16-bit
    // ones: 64x48 is 12288 bytes in rgba and 24576 in rgba64le.
    const size_t frameBytes =
        static_cast<size_t>(width) * static_cast<size_t>(height) * (pixelFormat == "rgba" ? 4u : 8u);
    std::vector<std::string> frames;
    // Raw video has no headers, so frames are cut by size alone and an incomplete last one is
    // dropped. Width and height must be positive, as the loop advances by frameBytes.
    for (size_t at = 0; at + frameBytes <= bytes.size(); at += frameBytes) frames.push_back(bytes.substr(at, frameBytes));
    return frames;
}

// `copied` carries success through every step, so that after the input is open all failures reach
// the same cleanup at the end.
bool CopyWithDisplayMatrix(const fs::path& in, const fs::path& out, double degrees, bool mirror) {
    AVFormatContext* input = nullptr;
    if (avformat_open_input(&input, in.c_str(), nullptr, nullptr) < 0) return false;
    AVFormatContext* output = nullptr;
    bool copied = avformat_find_stream_info(input, nullptr) >= 0 &&
                  avformat_alloc_output_context2(&output, nullptr, nullptr, out.c_str()) >= 0;
    for (unsigned i = 0; copied && i < input->nb_streams; ++i) {
        AVStream* stream = avformat_new_stream(output, nullptr);
        copied = stream != nullptr && avcodec_parameters_copy(stream->codecpar, input->streams[i]->codecpar) >= 0;
        if (!copied) break;
        // Zero lets the muxer choose its own tag; one carried over from the input may be refused
        // by the output container.
        stream->codecpar->codec_tag = 0;
        stream->time_base = input->streams[i]->time_base;
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
        // The stream owns these nine integers, a 3x3 matrix, and they are freed with the output
        // context.
        auto* matrix = reinterpret_cast<int32_t*>(
            av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
        copied = matrix != nullptr;
        if (!copied) break;
        av_display_rotation_set(matrix, degrees);
        // The rotation call fills the whole matrix, so a flip made before it would be lost.
        if (mirror) av_display_matrix_flip(matrix, 1, 0);
    }
    copied = copied && avio_open(&output->pb, out.c_str(), AVIO_FLAG_WRITE) >= 0;
    if (copied && avformat_write_header(output, nullptr) >= 0) {
        AVPacket* packet = av_packet_alloc();
        while (copied && av_read_frame(input, packet) >= 0) {
            // The time base set above is only a request, which writing the header may change, so
            // packets are rescaled to what the output stream has now.
            av_packet_rescale_ts(packet, input->streams[packet->stream_index]->time_base,
                                 output->streams[packet->stream_index]->time_base);
            // The byte position belonged to the input file; -1 marks it unknown.
            packet->pos = -1;
            // This call takes over the packet's reference and leaves it blank, so the loop needs
            // no unref.
            copied = av_interleaved_write_frame(output, packet) >= 0;
        }
        av_packet_free(&packet);
        // The trailer call stands first so that it runs even after a failed packet, as a written
        // header requires.
        copied = av_write_trailer(output) >= 0 && copied;
    } else {
        copied = false;
    }
    // Freeing the context does not close its file, so that comes first.
    if (output != nullptr && output->pb != nullptr) avio_closep(&output->pb);
    avformat_free_context(output);
    avformat_close_input(&input);
    EXPECT_TRUE(copied) << in << " -> " << out;
    return copied;
}

std::vector<std::string> StreamsOf(const fs::path& path) {
    AVFormatContext* format = nullptr;
    std::vector<std::string> streams;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return streams;
    if (avformat_find_stream_info(format, nullptr) >= 0) {
        for (unsigned i = 0; i < format->nb_streams; ++i) {
            const AVCodecParameters* p = format->streams[i]->codecpar;
            const char* type = av_get_media_type_string(p->codec_type);
            streams.push_back(std::string(type != nullptr ? type : "?") + ":" + avcodec_get_name(p->codec_id));
        }
    }
    avformat_close_input(&format);
    return streams;
}

VideoTags VideoTagsOf(const fs::path& path) {
    VideoTags tags;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return tags;
    // Both failures, no stream information and no video stream, end up negative. With several
    // video streams the library picks by its own ranking, not simply the first.
    const int video = avformat_find_stream_info(format, nullptr) >= 0
                          ? av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0)
                          : -1;
    if (video >= 0) {
        const AVStream* stream = format->streams[video];
        // Weighs the container's aspect against the codec's, so a ratio stored in only one of them
        // is still found.
        const AVRational aspect = av_guess_sample_aspect_ratio(format, format->streams[video], nullptr);
        tags.sampleAspectNum = aspect.num;
        tags.sampleAspectDen = aspect.den;
        const auto* matrix =
            reinterpret_cast<const int32_t*>(av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
        tags.hasDisplayMatrix = matrix != nullptr;
        if (matrix != nullptr) tags.rotation = av_display_rotation_get(matrix);
        const char* range = av_color_range_name(stream->codecpar->color_range);
        const char* space = av_color_space_name(stream->codecpar->color_space);
        tags.range = range != nullptr ? range : "";
        tags.space = space != nullptr ? space : "";
    }
    avformat_close_input(&format);
    return tags;
}

std::vector<double> VideoFrameTimes(const fs::path& path) {
    std::vector<double> times;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return times;
    const int video = avformat_find_stream_info(format, nullptr) >= 0
                          ? av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0)
                          : -1;
    if (video >= 0) {
        AVPacket* packet = av_packet_alloc();
        while (av_read_frame(format, packet) >= 0) {
            // Packets without a time stamp are skipped, so there can be fewer times than frames.
            if (packet->stream_index == video && packet->pts != AV_NOPTS_VALUE) {
                times.push_back(static_cast<double>(packet->pts) * av_q2d(format->streams[video]->time_base));
            }
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
        // Packets come in decode order, which B-frames make differ from presentation order.
        std::sort(times.begin(), times.end());
    }
    avformat_close_input(&format);
    return times;
}

double AudioSpanSeconds(const fs::path& path) {
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return 0;
    double span = 0;
    const int audio = avformat_find_stream_info(format, nullptr) >= 0
                          ? av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0)
                          : -1;
    if (audio >= 0) {
        AVPacket* packet = av_packet_alloc();
        int64_t first = AV_NOPTS_VALUE;
        int64_t end = 0;
        while (av_read_frame(format, packet) >= 0) {
            if (packet->stream_index == audio && packet->pts != AV_NOPTS_VALUE) {
                if (first == AV_NOPTS_VALUE) first = packet->pts;
                // The largest end counts, not the last packet's. Gaps are included: packets at 0
                // and 2048, each lasting 1024, span 3072 ticks.
                end = std::max(end, packet->pts + packet->duration);
            }
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
        if (first != AV_NOPTS_VALUE) span = static_cast<double>(end - first) * av_q2d(format->streams[audio]->time_base);
    }
    avformat_close_input(&format);
    return span;
}

double AudioSeconds(const fs::path& path) {
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return 0;
    double seconds = 0;
    const int audio = avformat_find_stream_info(format, nullptr) >= 0
                          ? av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0)
                          : -1;
    if (audio >= 0) {
        AVPacket* packet = av_packet_alloc();
        int64_t total = 0;
        while (av_read_frame(format, packet) >= 0) {
            // Time stamps play no part, so gaps do not count: packets at 0 and 2048, each lasting
            // 1024, give 2048 ticks here against 3072 in AudioSpanSeconds.
            if (packet->stream_index == audio) total += packet->duration;
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
        seconds = static_cast<double>(total) * av_q2d(format->streams[audio]->time_base);
    }
    avformat_close_input(&format);
    return seconds;
}

}  // namespace fendrolith::movietest
