/*
 * Lays an image out in one byte buffer (guard, rows each followed by padding, guard) and points a
 * PixelWorld record into it. Later access goes through Row, which reads that record, so the code
 * that fills, checks or compares pixels works for both row orders. Whatever the rows do not cover
 * counts as outside, and is watched by its byte value or by AddressSanitizer poison. Poison has to
 * be lifted before the storage is released.
 */
#include "host/owned_world.h"

#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "host/large_pages.h"

#if defined(__SANITIZE_ADDRESS__)
// The __has_feature test is nested below because a preprocessor without it could not parse the
// call.
#define FENDROLITH_WORLD_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FENDROLITH_WORLD_ASAN 1
#endif
#endif
#ifdef FENDROLITH_WORLD_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace fendrolith::host {
namespace {

void PoisonBytes(const void* p, std::size_t n) {
#ifdef FENDROLITH_WORLD_ASAN
    ASAN_POISON_MEMORY_REGION(p, n);
#else
    (void)p, (void)n;
#endif
}

void UnpoisonBytes(const void* p, std::size_t n) {
#ifdef FENDROLITH_WORLD_ASAN
    ASAN_UNPOISON_MEMORY_REGION(p, n);
#else
    (void)p, (void)n;
#endif
}

[[noreturn]] void Refuse(const WorldLayout& layout) {
    throw WorldSizeError("image size " + std::to_string(layout.width) + "x" +
                         std::to_string(layout.height) + " cannot be rendered");
}

WorldLayout Packed(int32_t width, int32_t height, bool deep) {
    WorldLayout layout;
    layout.width = width;
    layout.height = height;
    layout.deep = deep;
    return layout;
}

}  // namespace

OwnedWorld::OwnedWorld(const WorldLayout& layout)
    : guardBefore_(layout.guardBefore), outsideByte_(layout.outsideByte) {
    if (layout.width < 0 || layout.height < 0 || layout.paddingBytes < 0) Refuse(layout);
    const int64_t pixelBytes = layout.deep ? int64_t{sizeof(Pixel16)} : int64_t{sizeof(Pixel8)};
    // Computed in 64 bits, so a large width cannot wrap before the range test.
    const int64_t stride = int64_t{layout.width} * pixelBytes + layout.paddingBytes;
    // The record keeps row bytes as int32_t, negated for bottom-up rows; this limit makes both
    // signs fit.
    if (stride > std::numeric_limits<int32_t>::max()) Refuse(layout);
    stride_ = static_cast<std::size_t>(stride);
    const std::size_t rows = static_cast<std::size_t>(layout.height);
    // Divides instead of multiplying, so the test itself cannot overflow, and skips zero rows to
    // avoid dividing by zero. The halved limit leaves the rest of the range to the guards.
    if (rows != 0 && stride_ > (std::numeric_limits<std::size_t>::max() / 2) / rows) Refuse(layout);

    const std::size_t bytes = layout.guardBefore + stride_ * rows + layout.guardAfter;
    // Allocated, advised, then filled: the fill is the first touch of its pages.
    storage_.reserve(bytes);
    AdviseLargePages(storage_.data(), bytes);
    // The capacity is already there, so this does not reallocate and the advised range is the one
    // filled.
    storage_.assign(bytes, layout.outsideByte);
    unsigned char* first = storage_.data() + layout.guardBefore;
    const bool bottomUp = layout.order == RowOrder::BottomUp;
    world_.flags = layout.deep ? HOST_WORLD_FLAG_DEEP : 0;
    world_.width = layout.width;
    world_.height = layout.height;
    world_.rowBytes = static_cast<int32_t>(bottomUp ? -stride : stride);
    // Bottom-up data points at the last row in memory: with a guard of 16 and three rows of stride
    // 100 it is offset 216, and picture row 2 lies at 16.
    world_.data = bottomUp && rows > 0 ? first + stride_ * (rows - 1) : first;
    // Only pixels are written here, so padding and guards keep the outside byte. Row needs the
    // record complete by now.
    for (int32_t y = 0; y < layout.height; ++y) {
        std::memset(Row(y), layout.pixelByte, pixelRowBytes());
    }
}

OwnedWorld::OwnedWorld(int32_t width, int32_t height, bool deep)
    : OwnedWorld(Packed(width, height, deep)) {}

// Moving the vector hands over its buffer at the same address, so the record's pointer stays
// valid. The source gets an empty record instead of one into a buffer it no longer owns.
OwnedWorld::OwnedWorld(OwnedWorld&& other) noexcept
    : storage_(std::move(other.storage_)),
      world_(std::exchange(other.world_, PixelWorld{})),
      stride_(std::exchange(other.stride_, 0)),
      guardBefore_(std::exchange(other.guardBefore_, 0)),
      outsideByte_(other.outsideByte_) {}

OwnedWorld& OwnedWorld::operator=(OwnedWorld&& other) noexcept {
    if (this != &other) {
        // The old buffer is released by the next line, so its poison goes first. Poison belongs to
        // the memory, so the buffer taken over keeps its own.
        Unpoison();
        storage_ = std::move(other.storage_);
        world_ = std::exchange(other.world_, PixelWorld{});
        stride_ = std::exchange(other.stride_, 0);
        guardBefore_ = std::exchange(other.guardBefore_, 0);
        outsideByte_ = other.outsideByte_;
    }
    return *this;
}

OwnedWorld::~OwnedWorld() { Unpoison(); }

std::size_t OwnedWorld::RowOffsetInStorage(int32_t y) const {
    return static_cast<std::size_t>(Row(y) - storage_.data());
}

std::ptrdiff_t OwnedWorld::FirstChangedOutsideByte() const {
    // One flag per storage byte marks the pixels; the scan then tests the rest in memory order.
    // With a guard of 16 and top-down rows of 40 pixel bytes plus padding, a changed byte just
    // after row 0 gives 56. The scan reads guards and padding, so call Unpoison first.
    std::vector<bool> pixel(storage_.size(), false);
    for (int32_t y = 0; y < height(); ++y) {
        const std::size_t start = RowOffsetInStorage(y);
        for (std::size_t i = 0; i < pixelRowBytes(); ++i) pixel[start + i] = true;
    }
    for (std::size_t i = 0; i < storage_.size(); ++i) {
        if (!pixel[i] && storage_[i] != outsideByte_) return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
}

void OwnedWorld::PoisonOutside() const {
    // Everything is closed first and the rows are reopened, which covers guards and padding
    // without working out their places.
    PoisonBytes(storage_.data(), storage_.size());
    for (int32_t y = 0; y < height(); ++y) UnpoisonBytes(Row(y), pixelRowBytes());
}

void OwnedWorld::Unpoison() const { UnpoisonBytes(storage_.data(), storage_.size()); }

bool SamePixels(const OwnedWorld& a, const OwnedWorld& b) {
    if (a.width() != b.width() || a.height() != b.height() || a.deep() != b.deep()) return false;
    for (int32_t y = 0; y < a.height(); ++y) {
        // Compared in picture order, so a top-down world can equal a bottom-up one.
        if (std::memcmp(a.Row(y), b.Row(y), a.pixelRowBytes()) != 0) return false;
    }
    return true;
}

}  // namespace fendrolith::host
