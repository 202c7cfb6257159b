// A movie as the OUTPUT of a render: frames finish on many workers in any order and are
// encoded in the order of the frame list. A frame that runs ahead waits (a few frames at most)
// so that memory stays bounded by the thread count.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "host/owned_world.h"
#include "tools/fendrolith/movie/movie_writer.h"

namespace fendrolith::cli {

class MovieOutput {
public:
    /// Called once per frame as it is encoded, in order.
    using WrittenCallback = std::function<void(size_t slot, int32_t frame)>;

    /// Opens the writer (every refusal is a ToolError here, before anything renders).
    /// `window`: how far a finished frame may run ahead of the next one to encode.
    MovieOutput(const std::string& path, int32_t width, int32_t height, bool deep, MovieRate rate,
                const MovieOptions& options, size_t window, WrittenCallback written);

    const MovieWriter& writer() const { return *writer_; }

    /// Hands over the frame at list position `index`, rendered by `slot`. Encodes it, and the
    /// frames after it that are waiting, once every frame before it has been handed over.
    /// Returns without encoding when `stopping()` turns true while it waits. Throws ToolError
    /// when encoding fails.
    void Put(size_t index, size_t slot, int32_t frame, const host::OwnedWorld& world,
             const std::function<bool()>& stopping);

    /// Finishes the movie and puts it in place. Throws ToolError. Without it (a failed or
    /// stopped run) the destructor leaves nothing under the output name.
    void Finish();

private:
    struct Waiting {
        size_t slot = 0;
        int32_t frame = 0;
        RgbaFrame rgba;
    };

    std::unique_ptr<MovieWriter> writer_;
    size_t window_;
    WrittenCallback written_;
    std::mutex mutex_;
    std::condition_variable encoded_;
    size_t next_ = 0;
    bool failed_ = false;
    std::map<size_t, Waiting> waiting_;
};

/// World pixels as the file samples a movie is written with (8 bits from an 8-bit world,
/// 16 bits from a 16-bit one).
void WorldToRgbaFrame(const host::OwnedWorld& world, RgbaFrame* rgba);

/// Movie samples into `world` (of either depth), as a file's samples would be.
void RgbaFrameToWorld(const RgbaFrame& rgba, host::OwnedWorld* world);

}  // namespace fendrolith::cli
