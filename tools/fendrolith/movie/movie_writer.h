// Movie files out, through the FFmpeg libraries. The defaults per container:
// - .mkv:  FFV1 (lossless), RGBA in 8 bits or RGBA 16 bits as rendered: every pixel and alpha
//          survive exactly.
// - .mov:  ProRes 4444 (yuva444p10), with alpha: the usual delivery codec for compositing.
// - .mp4:  H.264 (libx264, 4:2:0 in 8 bits, CRF 18): plays everywhere; no alpha.
// - .webm: VP9 (libvpx, 4:2:0 with alpha, CRF 32): plays in browsers, alpha kept.
// Colour for YUV codecs: BT.709 matrix, limited range, tagged so in the file. RGB codecs keep
// the samples as they are. Formats without alpha are composited over a background colour.
// Frames are written to a temporary name beside the output and renamed when the movie is
// finished; a writer destroyed before Finish removes its temporary file.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/fendrolith/movie/movie_support.h"

namespace fendrolith::cli {

/// Audio streams copied from a movie, cut to the time span of the frames rendered.
struct AudioSource {
    std::string path;
    /// On the source's clock, in microseconds: packets starting in [begin, end) are copied and
    /// shifted so that `begin` is the start of the output.
    int64_t beginMicros = 0;
    int64_t endMicros = 0;
};

struct MovieOptions {
    /// An encoder or codec name (libx264, h264, prores_ks, prores, ffv1, vp9, ...); empty:
    /// the container's default.
    std::string codec;
    /// The codec's quality: CRF for H.264, H.265 and VP9 (lower is better), the quantiser for
    /// ProRes and other codecs; lossless codecs take none.
    std::optional<int> quality;
    /// What pixels are composited over where the codec keeps no alpha: 16-bit R, G, B.
    std::array<uint16_t, 3> background{0, 0, 0};
    /// Threads the encoder may use.
    unsigned threads = 1;
    std::optional<AudioSource> audio;
};

/// True when `path` names a container we write movies to (.mov, .mp4, .mkv, .webm).
bool IsMovieOutputPath(const std::string& path);

/// `#RRGGBB`, `#RRRRGGGGBBBB`, `black`, `white` or `gray`/`grey` (any case) as 16-bit R, G, B.
/// Throws ToolError.
std::array<uint16_t, 3> ParseBackgroundColour(const std::string& text);

class MovieWriter {
public:
    /// Sets up the encoder and the container, copies the audio stream headers and writes the
    /// file's header under the temporary name. Every problem that can be known before the
    /// first frame is a ToolError here: an unknown codec, a codec the container does not take,
    /// a quality the codec refuses, a size the codec refuses (4:2:0 needs even sizes), an
    /// unwritable directory.
    MovieWriter(const std::string& path, int32_t width, int32_t height, bool deep, MovieRate rate,
                const MovieOptions& options);
    ~MovieWriter();
    MovieWriter(const MovieWriter&) = delete;
    MovieWriter& operator=(const MovieWriter&) = delete;

    /// What the movie is written as, e.g. "prores_ks yuva444p10le, alpha".
    const std::string& description() const;
    /// One line per thing the user may want to know (an audio stream the container does not
    /// take, ...).
    const std::vector<std::string>& notes() const;

    /// Encodes the next frame; `frame` has the writer's size and depth. Throws ToolError.
    void WriteFrame(const RgbaFrame& frame);
    /// Flushes the encoder, writes the rest of the audio and the trailer, and renames the file
    /// into place. Throws ToolError, and then the temporary file is gone.
    void Finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace fendrolith::cli
