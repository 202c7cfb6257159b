#include "tools/fendrolith/movie/movie_input.h"

extern "C" {
#include <libavutil/rational.h>
}

#include <limits>
#include <string>
#include <utility>

#include "tools/fendrolith/parse/frame_pattern.h"
#include "tools/fendrolith/parse/tool_error.h"

namespace fendrolith::cli {

HostRational HostAspectOf(WholeRatio aspect) {
    int num = 0;
    int den = 0;
    av_reduce(&num, &den, aspect.num, aspect.den, std::numeric_limits<int32_t>::max());
    if (num <= 0 || den <= 0) return HostRational{1, 1};
    return HostRational{num, static_cast<uint32_t>(den)};
}

std::unique_ptr<MovieReader> OpenMovieInput(const RenderRequest& request, unsigned threads) {
    if (!request.input) return nullptr;
    const FramePattern input(*request.input);
    if (input.HasFrameToken()) return nullptr;
    const std::string path = input.PathOf(0);
    if (!IsMovieFile(path)) return nullptr;
    return std::make_unique<MovieReader>(path, MovieReadOptions{threads, request.maxPixels, request.autorotate});
}

void ApplyMovieInput(const MovieReader& movie, const RenderRequest& request, std::vector<int32_t>* frames,
                     FrameRate* rate, HostRational* pixelAspect) {
    const MovieInfo& info = movie.info();
    if (!request.framesGiven) {
        if (info.frameCount > std::numeric_limits<int32_t>::max()) {
            throw ToolError("movie " + movie.path() + " has more frames than one run renders; give --frames");
        }
        frames->clear();
        for (int64_t i = 0; i < info.frameCount; ++i) frames->push_back(static_cast<int32_t>(i));
    }
    for (const int32_t frame : *frames) {
        if (frame < 0 || frame >= info.frameCount) {
            throw ToolError("movie " + movie.path() + " has " + std::to_string(info.frameCount) + " frames (0 to " +
                            std::to_string(info.frameCount - 1) + "); frame " + std::to_string(frame) +
                            " is beyond its end");
        }
    }
    if (!request.pixelAspectGiven && info.pixelAspect.known()) *pixelAspect = HostAspectOf(info.pixelAspect);
    if (!request.rateGiven) {
        // Exactly the movie's fraction, in the host's units: 100 x N per 100 x D.
        constexpr int64_t kLargest = std::numeric_limits<int32_t>::max() / 100;
        if (!info.rate.known() || info.rate.num > kLargest || info.rate.den > kLargest) {
            throw ToolError("movie " + movie.path() + " states no usable frame rate (" +
                            std::to_string(info.rate.num) + "/" + std::to_string(info.rate.den) +
                            "); give one with --fps");
        }
        *rate = FrameRate{static_cast<int32_t>(info.rate.num * 100), static_cast<int32_t>(info.rate.den * 100)};
    }
}

bool ConsecutiveFrames(const std::vector<int32_t>& frames) {
    for (size_t i = 1; i < frames.size(); ++i) {
        if (frames[i] != frames[i - 1] + 1) return false;
    }
    return !frames.empty();
}

MovieFrames::MovieFrames(MovieReader& movie, const std::vector<int32_t>& frames)
    : movie_(movie), frames_(frames) {
    for (size_t i = 0; i < frames.size(); ++i) positions_.emplace(frames[i], i);
}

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
            while (nextToDecode_ < position->second) {
                movie_.DecodeFrame(frames_[nextToDecode_], &decoded_[nextToDecode_]);
                ++nextToDecode_;
            }
            movie_.DecodeFrame(frame, &mine);
            nextToDecode_ = std::max(nextToDecode_, position->second + 1);
        }
    }
    movie_.ConvertFrame(mine, rgba);
}

}  // namespace fendrolith::cli
