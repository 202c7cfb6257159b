// Things a render needs for its length only (tables, scratch), kept from render to render so
// that a steady run of renders allocates nothing: each render takes one of its own and hands
// it back however it ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <thread>
#include <utility>
#include <vector>

namespace fendrolith {

/// The items of the renders running at once. At most `kMost` exist: a render beyond them gets
/// none and does without.
template <class Item, int32_t kMost = std::numeric_limits<int32_t>::max()>
class LeaseCache {
public:
    static constexpr int32_t kMostItems = kMost;

    /// An item of its own for one render: a free one, or a new one (which may throw); null
    /// when kMost are in use.
    std::unique_ptr<Item> Take() {
        Lock();
        std::unique_ptr<Item> item;
        bool make = false;
        if (!free_.empty()) {
            item = std::move(free_.back());
            free_.pop_back();
        } else if (made_ < kMost) {
            ++made_;
            make = true;
        }
        Unlock();
        if (!make) return item;
        try {
            return std::make_unique<Item>();
        } catch (...) {
            Lock();
            --made_;
            Unlock();
            throw;
        }
    }

    /// Keeps the item for the next render; allocates nothing while fewer renders ran at once
    /// than before, and drops the item where keeping it would fail.
    void Give(std::unique_ptr<Item> item) noexcept {
        Lock();
        try {
            free_.push_back(std::move(item));
        } catch (const std::bad_alloc&) {
            --made_;  // dropped with `item`: a later render makes a new one
        }
        Unlock();
    }

    /// One render's item, handed back as the lease ends; none (Held() false) when the cache
    /// had none to give. Take's exception passes through.
    class Lease {
    public:
        explicit Lease(LeaseCache& cache) : cache_(cache), item_(cache.Take()) {}
        /// The same, holding none where the item could not be made.
        Lease(LeaseCache& cache, std::nothrow_t) noexcept : cache_(cache) {
            try {
                item_ = cache.Take();
            } catch (const std::bad_alloc&) {
            }
        }
        ~Lease() {
            if (item_ != nullptr) cache_.Give(std::move(item_));
        }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

        bool Held() const { return item_ != nullptr; }
        Item& operator*() const { return *item_; }
        Item* operator->() const { return item_.get(); }
        /// Gives the item back early (as when it could not be made ready): none is held after.
        void Release() {
            if (item_ != nullptr) cache_.Give(std::move(item_));
        }

    private:
        LeaseCache& cache_;
        std::unique_ptr<Item> item_;
    };

private:
    void Lock() {
        while (busy_.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
    }
    void Unlock() { busy_.clear(std::memory_order_release); }

    std::atomic_flag busy_ = ATOMIC_FLAG_INIT;  // held for a few instructions only
    std::vector<std::unique_ptr<Item>> free_;
    int32_t made_ = 0;
};

}  // namespace fendrolith
