// What the movie reader and writer share: RGBA frames as file samples, exact frame rates, and
// the FFmpeg libraries' messages and error codes turned into one line for the user.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fendrolith::cli {

/// Frames per second as an exact fraction, such as 30000/1001. Zero when unknown.
struct MovieRate {
    int64_t num = 0;
    int64_t den = 1;
    bool known() const { return num > 0 && den > 0; }
    friend bool operator==(const MovieRate&, const MovieRate&) = default;
};

/// A ratio of two whole numbers, such as a sample aspect of 16/15; 0/1 when unknown.
struct WholeRatio {
    int64_t num = 0;
    int64_t den = 1;
    bool known() const { return num > 0 && den > 0; }
    friend bool operator==(const WholeRatio&, const WholeRatio&) = default;
};

/// One frame as file samples in R, G, B, A order with straight alpha, rows packed: 8-bit samples
/// (0..255) unless `deep`, then 16-bit samples (0..65535).
struct RgbaFrame {
    int32_t width = 0;
    int32_t height = 0;
    bool deep = false;
    std::vector<uint8_t> samples8;
    std::vector<uint16_t> samples16;

    /// Sizes the buffer for `width` x `height` at this depth (contents unspecified).
    void Resize(int32_t newWidth, int32_t newHeight, bool newDeep);
    size_t SampleCount() const {
        return static_cast<size_t>(width) * static_cast<size_t>(height) * 4u;
    }
};

/// Audio streams copied from a movie, cut to the time span of the frames rendered.
struct AudioSource {
    std::string path;
    /// On the source's clock, in microseconds: packets starting in [begin, end) are copied and
    /// shifted so that `begin` is the start of the output.
    int64_t beginMicros = 0;
    int64_t endMicros = 0;
};

/// Names that are movies by their extension (.mp4, .mov, .mkv, .webm, .avi, ...), any case.
bool HasMovieExtension(const std::string& path);

/// The FFmpeg libraries print to stderr on their own; the tool prints one line per problem, so
/// their messages are kept back. Call once before any other movie function (repeat calls are
/// harmless).
void QuietMediaLibraries();

/// The text of an FFmpeg error code, such as "Invalid data found when processing input".
std::string MediaErrorText(int code);

}  // namespace fendrolith::cli
