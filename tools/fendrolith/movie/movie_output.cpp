/*
 * Turns frames finished in any order into an ordered stream for one movie writer. Put converts a
 * world on the calling thread, then under the mutex parks it in waiting_ and encodes as long as
 * the frame at next_ is there. Finish comes after the last Put has returned.
 */
#include "tools/fendrolith/movie/movie_output.h"

#include <chrono>
#include <utility>

#include "tools/fendrolith/parse/tool_error.h"
#include "tools/fendrolith/pixels/world_samples.h"

namespace fendrolith::cli {

// The window is at least 1: with 0 even the frame at next_ would wait, and nothing could advance.
MovieOutput::MovieOutput(const std::string& path, int32_t width, int32_t height, bool deep, MovieRate rate,
                         const MovieOptions& options, size_t window, WrittenCallback written)
    : writer_(std::make_unique<MovieWriter>(path, width, height, deep, rate, options)),
      window_(std::max<size_t>(window, 1)), written_(std::move(written)) {}

void MovieOutput::Put(size_t index, size_t slot, int32_t frame, const host::OwnedWorld& world,
                      const std::function<bool()>& stopping) {
    Waiting entry{slot, frame, {}};
    WorldToRgbaFrame(world, &entry.rgba);
    // With a window of 4 and next_ at 10, indexes 10 to 13 go on and 14 waits.
    std::unique_lock<std::mutex> lock(mutex_);
    // A stop or a failure elsewhere may mean the frame this one waits for never comes.
    while (!failed_ && index >= next_ + window_) {
        if (stopping()) return;
        // The wait is timed because a stop does not notify encoded_; stopping() is asked again at
        // least about every 50 ms.
        encoded_.wait_for(lock, std::chrono::milliseconds(50));
    }
    if (failed_) throw ToolError("the movie could not be written");
    waiting_.emplace(index, std::move(entry));
    try {
        // If 4 and 5 are waiting and 3 arrives, all three are written and next_ becomes 6. If 3 is
        // still missing, nothing is written.
        for (auto ready = waiting_.find(next_); ready != waiting_.end(); ready = waiting_.find(next_)) {
            writer_->WriteFrame(ready->second.rgba);
            // Called with the mutex held, so the callback must not call Put or Finish.
            if (written_) written_(ready->second.slot, ready->second.frame);
            waiting_.erase(ready);
            ++next_;
        }
    } catch (...) {
        // next_ will not advance after a failure, so waiting workers are woken to throw instead of
        // waiting on.
        failed_ = true;
        encoded_.notify_all();
        throw;
    }
    encoded_.notify_all();
}

void MovieOutput::Finish() {
    std::lock_guard<std::mutex> lock(mutex_);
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
