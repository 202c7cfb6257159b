/*
 * Builds one render's column table: the lease takes a vector from the cache, sizes it to the
 * layer's width and writes entry k for pixel column k, whatever an earlier render left there.
 */
#include "render/column_tables.h"

#include <algorithm>
#include <new>

namespace fendrolith {

ColumnTableCache& ModuleColumnTables() {
    static ColumnTableCache cache;
    return cache;
}

ColumnTableLease::ColumnTableLease(ColumnTableCache& cache, const PixelScale& scale,
                                   const LayerFrame& frame, int32_t width,
                                   const TwistTable& table0, const TwistTable& tableB)
    : table_(cache, std::nothrow) {
    if (!table_.Held()) return;
    const int32_t columns = std::max(width, 0);  // a layer of no pixels has no columns
    try {
        table_->resize(static_cast<std::size_t>(columns));
    } catch (const std::bad_alloc&) {
        table_.Release();
        return;
    }
    for (int32_t k = 0; k < columns; ++k) {
        (*table_)[static_cast<std::size_t>(k)] = MakeColumnTwist(scale, frame, k, table0, tableB);
    }
    // Set last, so Columns() stays null unless the whole table was written.
    filled_ = true;
}

}  // namespace fendrolith
