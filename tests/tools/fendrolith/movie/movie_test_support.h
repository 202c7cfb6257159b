// Movies for the tests: made with ffmpeg's generators, and their frames and streams read back
// independently of the tool's reader.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace fendrolith::movietest {

namespace fs = std::filesystem;

/// Runs `ffmpeg -nostdin -loglevel error -y ARGS` through the shell; false (and a test
/// failure naming the command) when it fails.
bool Ffmpeg(const std::string& args);

/// A movie of `frames` frames at `rate` (e.g. "30000/1001") whose frames all differ (a moving
/// test pattern; with `alpha` its alpha varies too), encoded with `videoArgs` (e.g. "-c:v ffv1
/// -pix_fmt bgra"), and, when `audioArgs` is not empty, a sine tone encoded with them.
bool MakeMovie(const fs::path& path, int width, int height, int frames, const std::string& rate,
               const std::string& videoArgs, const std::string& audioArgs = "", bool alpha = false);

/// Every frame of `movie` as raw samples in `pixelFormat` (rgba or rgba64le), decoded by ffmpeg;
/// `inputArgs` go before its -i (e.g. -noautorotate).
std::vector<std::string> RawFrames(const fs::path& movie, const std::string& pixelFormat, int width,
                                   int height, const std::string& inputArgs = "");

/// `in` copied into `out` (same kind of container) packet by packet, its video stream carrying a
/// display matrix that turns it `degrees` counter-clockwise, mirrored left to right first when
/// `mirror`.
bool CopyWithDisplayMatrix(const fs::path& in, const fs::path& out, double degrees, bool mirror);

/// The streams of a file as "video:ffv1", "audio:aac", ... in stream order.
std::vector<std::string> StreamsOf(const fs::path& path);

/// What a file's first video stream says of its pixels: the sample aspect (0/1 when none), a
/// display matrix's rotation in degrees, and its colour range and matrix as ffmpeg names them.
struct VideoTags {
    int sampleAspectNum = 0;
    int sampleAspectDen = 1;
    bool hasDisplayMatrix = false;
    double rotation = 0;
    std::string range;
    std::string space;
};
VideoTags VideoTagsOf(const fs::path& path);

/// The presentation times of the first video stream's packets, in seconds, in order.
std::vector<double> VideoFrameTimes(const fs::path& path);

/// Where the first audio stream of a file ends after its first packet starts, in seconds (0
/// without one).
double AudioSpanSeconds(const fs::path& path);

/// The summed packet durations of the first audio stream of a file, in seconds (0 without one).
double AudioSeconds(const fs::path& path);

}  // namespace fendrolith::movietest
