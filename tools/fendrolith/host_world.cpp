/*
 * Keeps an image in one of two pixel vectors, chosen by depth at construction, and lends it out as
 * a PixelWorld record. The other vector stays empty, so callers must pick Row8 or Row16 to match
 * deep().
 */
#include "tools/fendrolith/host_world.h"

#include <cstring>
#include <limits>

#include "tools/fendrolith/tool_error.h"

namespace fendrolith::cli {

HostWorld::HostWorld(int32_t width, int32_t height, bool deep)
    : width_(width), height_(height), deep_(deep) {
    const int64_t pixelBytes = deep ? int64_t{sizeof(Pixel16)} : int64_t{sizeof(Pixel8)};
    // Computed in 64 bits, so the product cannot wrap before the test; View() relies on this bound
    // for its 32-bit row size.
    if (width <= 0 || height <= 0 ||
        int64_t{width} * pixelBytes > std::numeric_limits<int32_t>::max()) {
        throw ToolError("image size " + std::to_string(width) + "x" + std::to_string(height) +
                        " cannot be rendered");
    }
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    if (deep) {
        pixels16_.assign(count, Pixel16{});
    } else {
        pixels8_.assign(count, Pixel8{});
    }
}

PixelWorld HostWorld::View() {
    PixelWorld world{};
    world.flags = deep_ ? HOST_WORLD_FLAG_DEEP : 0;
    // Borrowed pointer: the record is usable only while this world lives and its vector keeps its
    // storage.
    world.data = deep_ ? static_cast<void*>(pixels16_.data()) : static_cast<void*>(pixels8_.data());
    world.rowBytes = width_ * static_cast<int32_t>(deep_ ? sizeof(Pixel16) : sizeof(Pixel8));
    world.width = width_;
    world.height = height_;
    return world;
}

// Compares raw bytes, so differing colour under zero alpha counts as a difference. Two
// default-constructed worlds are equal.
bool SamePixels(const HostWorld& a, const HostWorld& b) {
    if (a.width() != b.width() || a.height() != b.height() || a.deep() != b.deep()) return false;
    const size_t rowBytes = static_cast<size_t>(a.width()) * (a.deep() ? sizeof(Pixel16) : sizeof(Pixel8));
    for (int32_t y = 0; y < a.height(); ++y) {
        const void* ra = a.deep() ? static_cast<const void*>(a.Row16(y)) : a.Row8(y);
        const void* rb = b.deep() ? static_cast<const void*>(b.Row16(y)) : b.Row8(y);
        if (std::memcmp(ra, rb, rowBytes) != 0) return false;
    }
    return true;
}

}  // namespace fendrolith::cli
