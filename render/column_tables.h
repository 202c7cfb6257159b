// What every pixel of one input column shares in its geometry, computed once per render and
// column instead of once per pixel, in tables reused from render to render.
#pragma once

#include <cstdint>
#include <vector>

#include "render/lease_cache.h"
#include "render/scatter_geometry.h"

namespace fendrolith {

using ColumnTable = std::vector<ColumnTwist>;

/// The tables of the renders running at once, each handed back for the next.
using ColumnTableCache = LeaseCache<ColumnTable>;

/// The module's cache, made at the first call.
ColumnTableCache& ModuleColumnTables();

/// One render's column table, filled for its layer, handed back however the render ends; none
/// (Columns() null) when there was no memory for it, and the geometry is then done per pixel.
class ColumnTableLease {
public:
    ColumnTableLease(ColumnTableCache& cache, const PixelScale& scale, const LayerFrame& frame,
                     int32_t width, const TwistTable& table0, const TwistTable& tableB);
    const ColumnTwist* Columns() const { return filled_ ? table_->data() : nullptr; }

private:
    ColumnTableCache::Lease table_;
    bool filled_ = false;
};

}  // namespace fendrolith
