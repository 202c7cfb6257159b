// Movie files out, through the FFmpeg libraries: frames encoded and muxed, the source's audio
// copied beside them (see movie_audio_copy.h), the codec's pixels and tags as
// movie_codec_policy.h chooses them. Formats without alpha are composited over a background
// colour. Before anything is rendered, one frame of noise is encoded, muxed and decoded back
// in memory: a codec and container that do not give back what was written (exactly, for a
// lossless codec) are refused. Frames are written to a temporary name beside the output and
// renamed when the movie is finished; a writer destroyed before Finish removes its temporary
// file.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/fendrolith/movie/movie_support.h"

namespace fendrolith::cli {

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
    /// The pixels' aspect, written as the video's sample aspect; unknown: square.
    WholeRatio sampleAspect;
    /// A display matrix for players to turn the frames by (in .mov and .mp4), when `turned`.
    bool turned = false;
    std::array<int32_t, 9> displayMatrix{};
    /// Each frame's start after the first's (0 first) and then the end of the last, in
    /// microseconds, for frames of varying length; empty: one frame period each.
    std::vector<int64_t> frameTimesMicros;
};

class MovieWriter {
public:
    /// Sets up the encoder and the container, copies the audio stream headers and writes the
    /// file's header under the temporary name. Every problem that can be known before the
    /// first frame is a ToolError here: an unknown codec, a codec the container does not take
    /// or that does not decode back from it, a quality the codec refuses, a size the codec
    /// refuses (4:2:0 needs even sizes), a rate the container's clock cannot hold, an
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
