// A pixel world the host owns: the storage behind a PixelWorld handed to the module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/host_api.h"

namespace fendrolith::cli {

class HostWorld {
public:
    HostWorld() = default;
    /// Every pixel transparent black. Throws ToolError when the row size overflows the record.
    HostWorld(int32_t width, int32_t height, bool deep);

    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    bool deep() const { return deep_; }
    /// The record the module sees; rows are packed (row bytes = width * pixel size).
    PixelWorld View();

    Pixel8* Row8(int32_t y) { return pixels8_.data() + Offset(y); }
    Pixel16* Row16(int32_t y) { return pixels16_.data() + Offset(y); }
    const Pixel8* Row8(int32_t y) const { return pixels8_.data() + Offset(y); }
    const Pixel16* Row16(int32_t y) const { return pixels16_.data() + Offset(y); }

private:
    size_t Offset(int32_t y) const { return static_cast<size_t>(y) * static_cast<size_t>(width_); }
    int32_t width_ = 0;
    int32_t height_ = 0;
    bool deep_ = false;
    std::vector<Pixel8> pixels8_;
    std::vector<Pixel16> pixels16_;
};

/// True when two worlds have the same size, depth and pixels.
bool SamePixels(const HostWorld& a, const HostWorld& b);

}  // namespace fendrolith::cli
