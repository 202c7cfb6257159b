#include "tools/fendrolith/movie/movie_output.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

#include "tools/fendrolith/parse/tool_error.h"
#include "tools/fendrolith/pixels/world_samples.h"

namespace fendrolith::cli {

MovieOutput::MovieOutput(Opener open, size_t window, WrittenCallback written, bool encodeAside,
                         OpenedCallback opened)
    : window_(std::max<size_t>(window, 1)), written_(std::move(written)) {
    if (encodeAside) {
        try {
            // Copies, so that they are still here should the thread not start.
            encoder_ = std::thread([this, open, opened] { EncodeAside(open, opened); });
            return;
        } catch (const std::system_error&) {
            // No thread to spare: the frames are encoded as they are handed over, as on one thread.
        }
    }
    writer_ = open();
    if (opened) opened(*writer_);
}

MovieOutput::~MovieOutput() { Stop(false); }

void MovieOutput::Put(size_t index, size_t slot, int32_t frame, const host::OwnedWorld& world,
                      const std::function<bool()>& stopping) {
    Waiting entry{slot, frame, {}};
    WorldToRgbaFrame(world, &entry.rgba);
    std::unique_lock<std::mutex> lock(mutex_);
    // A stop or a failure elsewhere may mean the frame this one waits for never comes.
    while (!failed_ && index >= next_ + window_) {
        if (stopping()) return;
        encoded_.wait_for(lock, std::chrono::milliseconds(50));
    }
    if (failed_) {
        if (error_) std::rethrow_exception(error_);
        throw ToolError("the movie could not be written");
    }
    waiting_.emplace(index, std::move(entry));
    if (encoder_.joinable()) {
        handed_.notify_one();
        return;
    }
    EncodeWaiting();
}

// On the thread that handed over the frame the encoder waits for, with the lock held.
void MovieOutput::EncodeWaiting() {
    try {
        for (auto ready = waiting_.find(next_); ready != waiting_.end(); ready = waiting_.find(next_)) {
            writer_->WriteFrame(ready->second.rgba);
            if (written_) written_(ready->second.slot, ready->second.frame);
            waiting_.erase(ready);
            ++next_;
        }
    } catch (...) {
        failed_ = true;
        error_ = std::current_exception();
        encoded_.notify_all();
        throw;
    }
    encoded_.notify_all();
}

// The encoding thread: opens the writer, then encodes each frame in turn as soon as it is
// handed over, outside the lock, so that the workers hand over theirs meanwhile.
void MovieOutput::EncodeAside(const Opener& open, const OpenedCallback& opened) {
    try {
        std::unique_ptr<MovieWriter> writer = open();
        if (opened) opened(*writer);
        std::lock_guard<std::mutex> lock(mutex_);
        writer_ = std::move(writer);
    } catch (...) {
        std::lock_guard<std::mutex> lock(mutex_);
        failed_ = true;
        error_ = std::current_exception();
        encoded_.notify_all();
        return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        const auto ready = waiting_.find(next_);
        if (abandoned_ || (ready == waiting_.end() && closing_)) return;
        if (ready == waiting_.end()) {
            handed_.wait(lock);
            continue;
        }
        Waiting entry = std::move(ready->second);
        waiting_.erase(ready);
        lock.unlock();
        try {
            writer_->WriteFrame(entry.rgba);
            if (written_) written_(entry.slot, entry.frame);
        } catch (...) {
            lock.lock();
            failed_ = true;
            error_ = std::current_exception();
            encoded_.notify_all();
            return;
        }
        entry = Waiting{};
        lock.lock();
        ++next_;
        encoded_.notify_all();
    }
}

bool MovieOutput::failed() const { return failed_; }

void MovieOutput::Stop(bool encodeRest) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        (encodeRest ? closing_ : abandoned_) = true;
    }
    handed_.notify_all();
    encoded_.notify_all();
    if (encoder_.joinable()) encoder_.join();
}

void MovieOutput::Abandon() { Stop(false); }

void MovieOutput::Finish() {
    Stop(true);
    std::lock_guard<std::mutex> lock(mutex_);
    if (error_) std::rethrow_exception(error_);
    // Every frame must have been encoded: a movie with a gap is not the one asked for.
    if (failed_ || !writer_ || !waiting_.empty()) throw ToolError("the movie could not be written");
    writer_->Finish();
}

void WorldToRgbaFrame(const host::OwnedWorld& world, RgbaFrame* rgba) {
    rgba->Resize(world.width(), world.height(), world.deep());
    // Four samples per pixel with no padding between rows: a width of 1920 gives 7680.
    const size_t rowSamples = static_cast<size_t>(world.width()) * 4u;
    WithWorldPixel(world.deep(), [&](auto pixel) {
        using Pixel = decltype(pixel);
        for (int32_t y = 0; y < world.height(); ++y) {
            FileSampleOf<Pixel>* out = nullptr;
            if constexpr (std::is_same_v<Pixel, Pixel8>) {
                out = rgba->samples8.data() + rowSamples * static_cast<size_t>(y);
            } else {
                out = rgba->samples16.data() + rowSamples * static_cast<size_t>(y);
            }
            WorldRowToSamples(world.Row<Pixel>(y), world.width(), out);
        }
    });
}

void RgbaFrameToWorld(const RgbaFrame& rgba, host::OwnedWorld* world) {
    // The frame's own depth picks the buffer to read, not the world's.
    if (rgba.deep) {
        FillWorldFromRgba(rgba.samples16.data(), world);
    } else {
        FillWorldFromRgba(rgba.samples8.data(), world);
    }
}

}  // namespace fendrolith::cli
