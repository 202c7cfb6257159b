// What every pixel of one input column shares in its geometry, computed once per render and
// column instead of once per pixel, in tables reused from render to render.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "render/scatter_geometry.h"

namespace fendrolith {

/// The tables of the renders running at once, each handed back for the next, so that a steady
/// run of renders allocates nothing.
class ColumnTableCache {
public:
    using Table = std::vector<ColumnTwist>;
    /// A table of its own for one render: a free one, or a new one (which may throw).
    std::unique_ptr<Table> Take();
    /// Keeps the table for the next render; allocates nothing while fewer renders ran at once
    /// than before (and drops the table where it would fail).
    void Give(std::unique_ptr<Table> table) noexcept;

private:
    void Lock();
    void Unlock() { busy_.clear(std::memory_order_release); }

    std::atomic_flag busy_ = ATOMIC_FLAG_INIT;  // held for a few instructions only
    std::vector<std::unique_ptr<Table>> free_;
};

/// The module's cache, made at the first call.
ColumnTableCache& ModuleColumnTables();

/// One render's column table, filled for its layer, handed back however the render ends; none
/// (Columns() null) when there was no memory for it, and the geometry is then done per pixel.
class ColumnTableLease {
public:
    ColumnTableLease(ColumnTableCache& cache, const PixelScale& scale, const LayerFrame& frame,
                     int32_t width, const TwistTable& table0, const TwistTable& tableB);
    ~ColumnTableLease() {
        if (table_ != nullptr) cache_.Give(std::move(table_));
    }
    ColumnTableLease(const ColumnTableLease&) = delete;
    ColumnTableLease& operator=(const ColumnTableLease&) = delete;
    const ColumnTwist* Columns() const { return table_ != nullptr ? table_->data() : nullptr; }

private:
    ColumnTableCache& cache_;
    std::unique_ptr<ColumnTableCache::Table> table_;
};

}  // namespace fendrolith
