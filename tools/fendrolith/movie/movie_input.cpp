/*
 * Plans how a movie rendered from another movie's frames is timed, and hands those frames to
 * render workers. The timing pass asks the reader for frame times and returns either the input's
 * own times, a span of its audio, both or neither, with notes for the user. Frame delivery shares
 * one reader: decoding and the store of frames decoded ahead sit under one mutex, while RGBA
 * conversion runs after it is released.
 */
#include "tools/fendrolith/movie/movie_input.h"

extern "C" {
#include <libavutil/mathematics.h>
#include <libavutil/rational.h>
}

#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <utility>

#include "tools/fendrolith/parse/tool_error.h"

namespace fendrolith::cli {

// A ratio too big for 32 bits is approximated by av_reduce; a zero or negative part in the result
// falls back to 1:1.
HostRational HostAspectOf(WholeRatio aspect) {
    int num = 0;
    int den = 0;
    av_reduce(&num, &den, aspect.num, aspect.den, std::numeric_limits<int32_t>::max());
    if (num <= 0 || den <= 0) return HostRational{1, 1};
    return HostRational{num, static_cast<uint32_t>(den)};
}

// A single frame counts as consecutive, an empty list does not, so callers may use front() and
// back() after a true result.
bool ConsecutiveFrames(const std::vector<int32_t>& frames) {
    for (size_t i = 1; i < frames.size(); ++i) {
        if (frames[i] != frames[i - 1] + 1) return false;
    }
    return !frames.empty();
}

namespace {

std::string Seconds(int64_t micros) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", static_cast<double>(micros) / 1e6);
    return text;
}

// Six significant digits at most: 30000/1001 reads "29.97 fps", 25/1 reads "25 fps".
std::string RateText(MovieRate rate) {
    char text[32];
    std::snprintf(text, sizeof text, "%g fps", static_cast<double>(rate.num) / static_cast<double>(rate.den));
    return text;
}

}  // namespace

MovieTiming TimeMovieOutput(const MovieReader& movie, const std::vector<int32_t>& frames, MovieRate rate,
                            bool rateGiven, std::vector<std::string>* notes) {
    const MovieInfo& info = movie.info();
    MovieTiming timing;
    // Strictly ascending: 3, 5, 9 passes, while a repeat such as 3, 3 fails.
    const bool inOrder = std::adjacent_find(frames.begin(), frames.end(), std::greater_equal<>()) == frames.end();
    // Cross-multiplied, so 30000/1001 equals 60000/2002 without rounding.
    const bool sameRate = info.rate.known() && rate.known() && info.rate.num * rate.den == rate.num * info.rate.den;
    if (info.variableRate && !rateGiven && inOrder && !frames.empty()) {
        const int64_t first = movie.FrameTimeMicros(frames.front());
        for (const int32_t frame : frames) timing.frameTimesMicros.push_back(movie.FrameTimeMicros(frame) - first);
        // One entry more than there are frames: the end of the last one, which gives it a
        // duration.
        timing.frameTimesMicros.push_back(movie.FrameTimeMicros(int64_t{frames.back()} + 1) - first);
    } else if (info.variableRate) {
        notes->push_back("the input's frames last different times; the movie gives each the same time, at " +
                         RateText(rate));
    }
    if (!info.hasAudio) return timing;
    if (info.irregularTimes) {
        notes->push_back("the input's audio is not copied: its time stamps restart or are missing, so the "
                         "audio has no place beside the frames");
        return timing;
    }
    if (!ConsecutiveFrames(frames)) {
        notes->push_back("the input's audio is not copied: the frames do not run on one by one");
        return timing;
    }
    const int64_t begin = movie.FrameTimeMicros(frames.front());
    const int64_t end = movie.FrameTimeMicros(int64_t{frames.back()} + 1);
    timing.audio = AudioSource{movie.path(), begin, end};
    // With the input's own times or its same constant rate, the span already matches the video.
    if (!timing.frameTimesMicros.empty() || (sameRate && !info.variableRate)) return timing;
    // At another rate the frames no longer follow the sound: it is kept no longer than they run.
    const auto count = static_cast<int64_t>(frames.size());
    // For example, 48 frames at 60/1 run 800000 microseconds; taken from a 30 fps input their
    // audio spans 1.6 s, so it is cut to 0.8 s.
    const int64_t video = av_rescale(count * rate.den, 1000000, rate.num);
    const std::string lengths = "the movie runs " + Seconds(video) + " at " + RateText(rate) +
                                " and the input's audio for its frames " + Seconds(end - begin);
    if (video < end - begin) {
        timing.audio->endMicros = begin + video;
        notes->push_back(lengths + ": the audio is cut to the video's length");
    } else if (video > end - begin) {
        notes->push_back(lengths + ": the audio ends before the video");
    }
    return timing;
}

MovieFrames::MovieFrames(MovieReader& movie, const std::vector<int32_t>& frames)
    : movie_(movie), frames_(frames) {
    // A frame listed twice keeps its first position; its second Take finds nothing stored and
    // decodes it again.
    for (size_t i = 0; i < frames.size(); ++i) positions_.emplace(frames[i], i);
}

// With the list 10, 11, 12, a first call for 12 decodes and stores 10 and 11, then decodes 12;
// later calls for 10 and 11 just remove theirs from the store.
void MovieFrames::Take(int32_t frame, RgbaFrame* rgba) {
    const auto position = positions_.find(frame);
    if (position == positions_.end()) throw ToolError("frame " + std::to_string(frame) + " is not in the run");
    DecodedFrame mine;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto ready = decoded_.find(position->second);
        if (ready != decoded_.end()) {
            mine = std::move(ready->second);
            decoded_.erase(ready);
        } else {
            // Workers take frames in list order, so the ones decoded on the way are asked for soon.
            // Kept only once decoded: a frame that failed on the way is decoded again by the
            // worker that asks for it, which then tells its own reason.
            while (nextToDecode_ < position->second) {
                DecodedFrame ahead;
                // Advanced before decoding, so a frame that throws here does not stop the next
                // caller at the same place.
                const size_t index = nextToDecode_++;
                movie_.DecodeFrame(frames_[index], &ahead);
                decoded_.emplace(index, std::move(ahead));
            }
            movie_.DecodeFrame(frame, &mine);
            // Decoding an earlier frame again must not move this back, or frames already handed
            // out would be decoded and stored anew.
            nextToDecode_ = std::max(nextToDecode_, position->second + 1);
        }
    }
    movie_.ConvertFrame(mine, rgba);
}

}  // namespace fendrolith::cli
