/*
 * Sizes frame buffers, recognises movie names by their extension, and stands between the tool and
 * the FFmpeg libraries' logging and error codes; apart from the library-wide log level, nothing
 * here keeps state between calls.
 */
#include "tools/fendrolith/movie/movie_support.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>

namespace fendrolith::cli {

void RgbaFrame::Resize(int32_t newWidth, int32_t newHeight, bool newDeep) {
    width = newWidth;
    height = newHeight;
    deep = newDeep;
    if (deep) {
        // clear() keeps the vector's capacity, so a frame that switches depth still holds the
        // other buffer's memory while its size drops to zero.
        samples8.clear();
        samples16.resize(SampleCount());
    } else {
        samples16.clear();
        samples8.resize(SampleCount());
    }
}

bool HasMovieExtension(const std::string& path) {
    static constexpr std::array<const char*, 20> kMovieExtensions{
        ".mp4", ".m4v", ".mov", ".qt",  ".mkv", ".webm", ".avi", ".mxf", ".mpg",  ".mpeg",
        ".ts",  ".m2ts", ".mts", ".flv", ".ogv", ".wmv",  ".3gp", ".dv",  ".y4m", ".nut"};
    std::string extension = std::filesystem::path(path).extension().string();
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // a plain char can give for non-ASCII names.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::find(kMovieExtensions.begin(), kMovieExtensions.end(), extension) !=
           kMovieExtensions.end();
}

void QuietMediaLibraries() { av_log_set_level(AV_LOG_QUIET); }

std::string MediaErrorText(int code) {
    std::array<char, AV_ERROR_MAX_STRING_SIZE> text{};
    if (av_strerror(code, text.data(), text.size()) != 0) return "error " + std::to_string(code);
    return text.data();
}

}  // namespace fendrolith::cli
