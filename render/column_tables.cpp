/*
 * Lends each render a table of per-column geometry from a free list guarded by a spin lock. The
 * lease takes a table, sizes it to the layer's width and fills every column, and its destructor
 * gives the table back for another render.
 */
#include "render/column_tables.h"

#include <algorithm>
#include <new>
#include <thread>

namespace fendrolith {

void ColumnTableCache::Lock() {
    while (busy_.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
}

std::unique_ptr<ColumnTableCache::Table> ColumnTableCache::Take() {
    Lock();
    std::unique_ptr<Table> table;
    if (!free_.empty()) {
        table = std::move(free_.back());
        free_.pop_back();
    }
    Unlock();
    // A new table is made after Unlock: a throw with the lock held would leave it held for good.
    return table != nullptr ? std::move(table) : std::make_unique<Table>();
}

void ColumnTableCache::Give(std::unique_ptr<Table> table) noexcept {
    Lock();
    try {
        // Caught here so that Unlock still runs and nothing leaves a noexcept function.
        free_.push_back(std::move(table));
    } catch (const std::bad_alloc&) {
        // The table is dropped with `table`; the next render makes another.
    }
    Unlock();
}

ColumnTableCache& ModuleColumnTables() {
    static ColumnTableCache cache;
    return cache;
}

ColumnTableLease::ColumnTableLease(ColumnTableCache& cache, const PixelScale& scale,
                                   const LayerFrame& frame, int32_t width,
                                   const TwistTable& table0, const TwistTable& tableB)
    : cache_(cache) {
    const int32_t columns = std::max(width, 0);  // a layer of no pixels has no columns
    try {
        table_ = cache.Take();
        table_->resize(static_cast<std::size_t>(columns));
    } catch (const std::bad_alloc&) {
        // When resize fails the table already taken goes back, which leaves table_ null, so
        // Columns() reports none.
        if (table_ != nullptr) cache_.Give(std::move(table_));
        return;
    }
    for (int32_t k = 0; k < columns; ++k) {
        (*table_)[static_cast<std::size_t>(k)] = MakeColumnTwist(scale, frame, k, table0, tableB);
    }
}

}  // namespace fendrolith
