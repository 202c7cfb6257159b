// A movie as the OUTPUT of a render: frames finish on many workers in any order and are
// encoded in the order of the frame list. A frame that runs ahead waits (a few frames at most)
// so that memory stays bounded by the thread count. The encoder is the one stage that cannot
// be shared out, so with several threads it has a thread of its own: a worker hands its frame
// over and goes on to render the next, instead of waiting for the encodes of the frames before.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "host/owned_world.h"
#include "tools/fendrolith/movie/movie_writer.h"

namespace fendrolith::cli {

class MovieOutput {
public:
    /// Called once per frame as it is encoded, in order.
    using WrittenCallback = std::function<void(size_t slot, int32_t frame)>;
    /// Opens the writer: every refusal is a ToolError (or UsageError) from it.
    using Opener = std::function<std::unique_ptr<MovieWriter>()>;
    /// Called once the writer is open, before its first frame.
    using OpenedCallback = std::function<void(const MovieWriter&)>;

    /// `window`: how far a finished frame may run ahead of the next one to encode.
    /// `encodeAside`: the writer is opened and the frames are encoded on a thread of the
    /// output's own (a run of several threads), so that the first frames render while the
    /// writer tries its codec; a refusal then comes out of Put, failed() and Finish, and the
    /// frames rendered meanwhile are dropped. Otherwise the writer is opened here (a refusal is
    /// thrown here, before anything renders) and each frame is encoded on the thread that hands
    /// over the frame the encoder waits for (one thread keeps to one core).
    MovieOutput(Opener open, size_t window, WrittenCallback written, bool encodeAside = false,
                OpenedCallback opened = {});
    /// Stops the encoding thread (Abandon) when Finish has not.
    ~MovieOutput();
    MovieOutput(const MovieOutput&) = delete;
    MovieOutput& operator=(const MovieOutput&) = delete;

    /// Hands over the frame at list position `index`, rendered by `slot`. It is encoded, and the
    /// frames after it that are waiting, once every frame before it has been handed over: here,
    /// or on the encoding thread, and then Put returns at once unless the frame is a whole
    /// window ahead. Returns without handing over when `stopping()` turns true while it waits.
    /// Throws what encoding threw (a ToolError) once an encode has failed.
    void Put(size_t index, size_t slot, int32_t frame, const host::OwnedWorld& world,
             const std::function<bool()>& stopping);

    /// True once the writer refused or an encode failed: the frames still rendering are for
    /// nothing.
    bool failed() const;

    /// Encodes the frames still waiting, finishes the movie and puts it in place. Throws
    /// ToolError, or what opening or encoding threw. Without it (a failed or stopped run) the destructor
    /// leaves nothing under the output name.
    void Finish();

    /// Stops encoding after the frame being encoded and waits for the encoding thread: a stopped
    /// or failed run calls it before anything the written-callback reaches goes away.
    void Abandon();

private:
    struct Waiting {
        size_t slot = 0;
        int32_t frame = 0;
        RgbaFrame rgba;
    };

    void EncodeWaiting();
    void EncodeAside(const Opener& open, const OpenedCallback& opened);
    void Stop(bool encodeRest);

    std::unique_ptr<MovieWriter> writer_;
    size_t window_;
    WrittenCallback written_;
    mutable std::mutex mutex_;
    std::condition_variable encoded_;  // next_ moved on, or an encode failed
    std::condition_variable handed_;   // a frame came, or the run ends
    size_t next_ = 0;
    std::atomic<bool> failed_{false};  // read unlocked by every progress call
    std::exception_ptr error_;  // what the refusal or the failed encode threw
    bool closing_ = false;      // no more frames come: encode what waits, then end
    bool abandoned_ = false;    // no more encoding at all
    std::map<size_t, Waiting> waiting_;
    std::thread encoder_;
};

/// World pixels as the file samples a movie is written with (8 bits from an 8-bit world,
/// 16 bits from a 16-bit one).
void WorldToRgbaFrame(const host::OwnedWorld& world, RgbaFrame* rgba);

/// Movie samples into `world` (of either depth), as a file's samples would be.
void RgbaFrameToWorld(const RgbaFrame& rgba, host::OwnedWorld* world);

}  // namespace fendrolith::cli
