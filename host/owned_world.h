// A pixel world whose storage the host owns: the buffer behind every PixelWorld our hosts hand
// to the module (the tool's layers and outputs, the benchmarks' frames, the fuzzer's and the
// tests' guarded worlds). Rows may carry padding, may be stored bottom up (negative row bytes),
// and may sit between guard bytes that show, and under AddressSanitizer trap, any touch outside
// the pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "api/host_api.h"
#include "api/world.h"

namespace fendrolith::host {

enum class RowOrder { TopDown, BottomUp };

struct WorldLayout {
    int32_t width = 0;
    int32_t height = 0;
    bool deep = false;
    int32_t paddingBytes = 0;         // spare bytes after every row's pixels
    RowOrder order = RowOrder::TopDown;
    std::size_t guardBefore = 0;      // spare bytes before the first row in memory
    std::size_t guardAfter = 0;       // and after the last
    unsigned char outsideByte = 0;    // what padding and guards hold
    unsigned char pixelByte = 0;      // what every pixel byte holds at the start
};

/// Thrown when a world's rows cannot be described by a PixelWorld record.
class WorldSizeError : public std::length_error {
public:
    using std::length_error::length_error;
};

class OwnedWorld {
public:
    OwnedWorld() = default;
    /// Throws WorldSizeError for negative sizes or padding, or rows beyond the record's range.
    explicit OwnedWorld(const WorldLayout& layout);
    /// Packed rows, every pixel transparent black.
    OwnedWorld(int32_t width, int32_t height, bool deep);

    // The record points into the storage: moving keeps it valid, copying would not.
    OwnedWorld(OwnedWorld&& other) noexcept;
    OwnedWorld& operator=(OwnedWorld&& other) noexcept;
    OwnedWorld(const OwnedWorld&) = delete;
    OwnedWorld& operator=(const OwnedWorld&) = delete;
    ~OwnedWorld();

    /// The record the module sees.
    PixelWorld& world() { return world_; }
    const PixelWorld& world() const { return world_; }
    int32_t width() const { return world_.width; }
    int32_t height() const { return world_.height; }
    bool deep() const { return IsDeep(world_); }
    std::size_t pixelRowBytes() const { return RowPixelBytes(world_); }

    /// Row y in picture order, whatever the memory order.
    unsigned char* Row(int32_t y) const { return WorldRow(world_, y); }
    template <class Pixel>
    Pixel* Row(int32_t y) {
        return reinterpret_cast<Pixel*>(Row(y));
    }
    template <class Pixel>
    const Pixel* Row(int32_t y) const {
        return reinterpret_cast<const Pixel*>(Row(y));
    }
    template <class Pixel>
    Pixel& At(int32_t x, int32_t y) {
        return Row<Pixel>(y)[x];
    }
    template <class Pixel>
    const Pixel& At(int32_t x, int32_t y) const {
        return Row<Pixel>(y)[x];
    }

    template <class Pixel>
    void FillPixels(const Pixel& pixel) {
        for (int32_t y = 0; y < height(); ++y)
            for (int32_t x = 0; x < width(); ++x) At<Pixel>(x, y) = pixel;
    }
    /// The pixels row by row from the top.
    template <class Pixel>
    std::vector<Pixel> Pixels() const {
        std::vector<Pixel> pixels;
        pixels.reserve(static_cast<std::size_t>(width()) * static_cast<std::size_t>(height()));
        for (int32_t y = 0; y < height(); ++y)
            for (int32_t x = 0; x < width(); ++x) pixels.push_back(At<Pixel>(x, y));
        return pixels;
    }

    /// The whole allocation: guards, padding and pixels in memory order.
    const std::vector<unsigned char>& storage() const { return storage_; }
    std::vector<unsigned char>& storage() { return storage_; }

    /// The storage offset of the first byte outside the pixels that no longer holds the
    /// layout's outside byte, or -1.
    std::ptrdiff_t FirstChangedOutsideByte() const;
    bool OutsideUntouched() const { return FirstChangedOutsideByte() < 0; }

    /// Under AddressSanitizer, makes every byte outside the pixels unaddressable until
    /// Unpoison (or destruction); elsewhere does nothing.
    void PoisonOutside() const;
    void Unpoison() const;

private:
    std::size_t RowOffsetInStorage(int32_t y) const;

    std::vector<unsigned char> storage_;
    PixelWorld world_{};
    std::size_t stride_ = 0;
    std::size_t guardBefore_ = 0;
    unsigned char outsideByte_ = 0;
};

/// True when two worlds have the same size, depth and pixels (padding and guards aside).
bool SamePixels(const OwnedWorld& a, const OwnedWorld& b);

}  // namespace fendrolith::host
