// Audio copied from the source movie into the one being written, packet by packet (never
// decoded), cut to the time span of the frames rendered and read as the video goes on.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "tools/fendrolith/movie/media_handles.h"
#include "tools/fendrolith/movie/movie_support.h"

namespace fendrolith::cli {

class AudioCopy {
public:
    /// Adds to `output` (before its header is written) one stream for each audio stream of the
    /// source that the container takes as it is; each it does not take is left out with a line
    /// in `notes`. A source that cannot be opened gives no audio.
    AudioCopy(const AudioSource& source, AVFormatContext* output, std::vector<std::string>* notes);

    bool empty() const { return streams_.empty(); }

    /// Writes the source's packets that start in the span before `untilMicros` (on the
    /// source's clock). Returns a negative FFmpeg code when the muxer fails, else 0.
    int CopyUntil(int64_t untilMicros);

private:
    AudioSource source_;
    AVFormatContext* output_;
    InputFormatPtr input_;
    std::map<int, AVStream*> streams_;  // source stream index -> output stream
    PacketPtr packet_{av_packet_alloc()};
    bool held_ = false;
    bool ended_ = true;
    std::set<int> pastEnd_;
};

}  // namespace fendrolith::cli
