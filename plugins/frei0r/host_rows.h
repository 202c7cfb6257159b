// How far apart the rows of the frames a host hands the frei0r filter lie. frei0r says rows
// are packed (4 x width bytes), and most hosts keep to it; ffmpeg's wrapper in libavfilter 8
// (ffmpeg 5.x) hands rows padded to a multiple of 64 bytes, the line alignment of its frame
// pool, whatever the processor: both frames, since it copies an input whose rows lie
// otherwise into a frame of that pool. Other libavfilter versions were not measured: there
// only rows that need no padding are known.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fendrolith::frei0r {

// Which wrapper calls the filter: libavfilter's with its version (major << 16 | minor << 8 |
// micro, as avfilter_version() gives it), or any other host.
struct HostWrapper {
    bool libavfilter = false;
    unsigned version = 0;
};

constexpr unsigned LibavfilterMajor(unsigned version) { return version >> 16; }

// The bytes from the start of one row to the next; 0 where they cannot be known.
constexpr size_t HostRowBytes(const HostWrapper& host, int32_t width) {
    const size_t packed = static_cast<size_t>(width) * 4u;
    if (!host.libavfilter) return packed;
    constexpr size_t kPoolAlign = 64;
    if (LibavfilterMajor(host.version) == 8) return (packed + kPoolAlign - 1) / kPoolAlign * kPoolAlign;
    return packed % kPoolAlign == 0 ? packed : 0;
}

}  // namespace fendrolith::frei0r
