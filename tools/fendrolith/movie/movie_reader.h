// Movie files in, through the FFmpeg libraries: frame N is the movie's frame N in presentation
// order, reached by seeking to the nearest key frame before it and decoding on, so that a frame
// reached by seeking equals the same frame decoded from the start.
//
// Colour: the decoded pixels become full-range RGB as a player shows them.
// - RGB and gray pixel formats are taken as they are (full range, no matrix).
// - YUV uses the file's colour matrix (BT.601, BT.709, BT.2020, SMPTE 240M, FCC). A file that
//   names none gets BT.709 when it is larger than standard definition (wider than 1024 or taller
//   than 576), BT.601 otherwise, as players do.
// - YUV uses the file's range: limited (16-235, chroma 16-240) or full. A file that names none is
//   limited, except for the full-range ("J") pixel formats.
// - Primaries and transfer curve are not converted: the values are the file's own, as a player
//   on a display of the same kind shows them.
// - Chroma is upsampled with a bicubic filter, in the libraries' bit-exact mode, so a frame
//   decodes to the same bytes on every machine.
// Alpha is straight, as the codecs store it (VP8/VP9 alpha is decoded with libvpx, which reads
// it). A file without alpha is opaque.
//
// Frames and geometry, as ffmpeg gives them by default:
// - A display matrix of a quarter, half or three-quarter turn (phone video), with or without a
//   mirror, is applied, so frames stand as players show them; other matrices are left as stored
//   with a note. The sample aspect turns with the frame.
// - Frames are numbered in the order the decoder gives them from the start: time stamps that
//   repeat (two frames per stamp) or restart (joined transport streams) count each frame once,
//   and a raw elementary stream without time stamps runs at its stream's rate.
// - An animated GIF is read through the FFmpeg libraries too: its frames are composed as the
//   file's disposal says.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "tools/fendrolith/movie/movie_support.h"

namespace fendrolith::cli {

struct MovieInfo {
    /// The frames' size as they are given, after any turn of the display matrix.
    int32_t width = 0;
    int32_t height = 0;
    int64_t frameCount = 0;
    /// The movie's own rate, as the file states it (average rate, else the base rate).
    MovieRate rate;
    /// More than 8 bits per sample: frames are read as 16-bit samples.
    bool deepFile = false;
    bool hasAlpha = false;
    std::string codec;
    /// How YUV becomes RGB for this file, e.g. "BT.709 matrix, limited range".
    std::string colour;
    /// The pixels' aspect (width over height of one pixel) as the file states it, turned with
    /// the frame; unknown when the file states none.
    WholeRatio pixelAspect;
    /// Degrees the frames are turned clockwise from how they are stored (0, 90, 180, 270), and
    /// whether they are mirrored too.
    int rotation = 0;
    bool mirrored = false;
    /// A display matrix that is not applied (an odd angle, or --no-autorotate), for a note; the
    /// matrix itself, for a movie made of these frames to carry on.
    std::string orientationNote;
    bool displayMatrixKept = false;
    std::array<int32_t, 9> keptDisplayMatrix{};
    /// The frames' time stamps restart (joined streams) or are missing: the frames are
    /// numbered in decoding order and their times are not a clock audio can follow.
    bool irregularTimes = false;
    /// The frames' durations vary (beyond the rounding of the file's clock).
    bool variableRate = false;
    /// The file holds an audio stream.
    bool hasAudio = false;
};

struct MovieReadOptions {
    unsigned threads = 1;
    int64_t maxPixels = int64_t{1} << 40;
    /// Apply the display matrix (ffmpeg's default); false keeps frames as stored.
    bool autorotate = true;
};

/// True when `path` is read as a movie: a movie extension (see HasMovieExtension), a GIF of more
/// than one frame, or a file the FFmpeg libraries open as something with a video stream other
/// than a single picture (PNG, EXR, TIFF, JPEG and the like stay pictures).
bool IsMovieFile(const std::string& path);

/// A decoded frame not yet converted to RGB (it holds a reference to the decoder's pixels).
class DecodedFrame {
public:
    DecodedFrame();
    ~DecodedFrame();
    DecodedFrame(DecodedFrame&&) noexcept;
    DecodedFrame& operator=(DecodedFrame&&) noexcept;

private:
    friend class MovieReader;
    struct Pixels;
    std::unique_ptr<Pixels> pixels_;
};

class MovieReader {
public:
    /// Opens `path` and indexes its video frames (the file is read through once, without
    /// decoding). `threads` bounds the decoder's threads. Throws ToolError naming the file and
    /// the problem: no such file, damaged or truncated, no video stream, a codec this build does
    /// not decode, no frames, a frame larger than `maxPixels`.
    MovieReader(const std::string& path, unsigned threads, int64_t maxPixels);
    MovieReader(const std::string& path, const MovieReadOptions& options);
    ~MovieReader();
    MovieReader(const MovieReader&) = delete;
    MovieReader& operator=(const MovieReader&) = delete;

    const MovieInfo& info() const;
    const std::string& path() const;

    /// Frame `index` (0 = first in presentation order) as RGBA: 8-bit samples for an 8-bit movie,
    /// 16-bit samples for a deeper one. Reading frames in increasing order decodes each packet
    /// once. Throws ToolError for an index outside the movie or a frame that does not decode.
    void ReadFrame(int64_t index, RgbaFrame* frame);

    /// The first half of ReadFrame: decodes frame `index` without converting it. Not safe to
    /// call from several threads at once.
    void DecodeFrame(int64_t index, DecodedFrame* decoded);
    /// The second half: the decoded frame as RGBA, exactly as ReadFrame gives it. Safe from
    /// several threads at once (also while another decodes), so the conversion, the larger
    /// part of the work, runs on every worker. Throws ToolError.
    void ConvertFrame(const DecodedFrame& decoded, RgbaFrame* frame) const;

    /// When frame `index` starts, on the file's clock, in microseconds; `frameCount` gives the
    /// end of the last frame. With irregular times: index x the frame period.
    int64_t FrameTimeMicros(int64_t index) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace fendrolith::cli
