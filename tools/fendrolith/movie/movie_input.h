// A movie as the INPUT of a render: its pixel aspect in the host's units, how an output of its
// frames is timed beside its audio, and its frames decoded once each, in the order of the frame
// list, for whichever worker renders them.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "api/host_api.h"
#include "tools/fendrolith/movie/movie_reader.h"

namespace fendrolith::cli {

/// A file's pixel aspect in the host's units (reduced to fit; 1 when it cannot be).
HostRational HostAspectOf(WholeRatio aspect);

/// True when the frames run on one by one (5, 6, 7, ...): only then does the movie's audio
/// fit the rendered frames.
bool ConsecutiveFrames(const std::vector<int32_t>& frames);

/// How a movie OUTPUT made from the movie INPUT's `frames` is timed, and the input's audio
/// beside it.
struct MovieTiming {
    /// The input's audio, for frames that run on one by one and have a place on its clock.
    std::optional<AudioSource> audio;
    /// The input's own frame times (see MovieOptions), for a variable rate kept as it is.
    std::vector<int64_t> frameTimesMicros;
};

/// Frames of a variable rate keep their own times unless --fps is given. Audio is left out
/// where it has no place (frames out of order, time stamps that restart or are missing); at
/// another rate than the input's it is cut to the video's length. Each such choice is a line in
/// `notes`.
MovieTiming TimeMovieOutput(const MovieReader& movie, const std::vector<int32_t>& frames, MovieRate rate,
                            bool rateGiven, std::vector<std::string>* notes);

class MovieFrames {
public:
    /// Keeps references to both; they must outlive this.
    MovieFrames(MovieReader& movie, const std::vector<int32_t>& frames);

    /// The RGBA samples of movie frame `frame` (one of the run's frames). The movie is decoded
    /// in the order of the frame list, one worker at a time: frames before `frame` that other
    /// workers will ask for are kept until they do. The conversion to RGBA runs on the calling
    /// thread, beside the others. Safe from several threads. Throws ToolError.
    void Take(int32_t frame, RgbaFrame* rgba);

private:
    MovieReader& movie_;
    const std::vector<int32_t>& frames_;
    std::unordered_map<int32_t, size_t> positions_;
    std::mutex mutex_;
    size_t nextToDecode_ = 0;
    std::map<size_t, DecodedFrame> decoded_;
};

}  // namespace fendrolith::cli
