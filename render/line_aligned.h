// Storage that shares no cache line with anything else: what one thread writes while others
// read their own next to it would otherwise bounce between the cores.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

namespace fendrolith {

inline constexpr std::size_t kCacheLine = 64;

/// Allocates whole cache lines, the first at a line's start.
template <class T>
struct LineAllocator {
    using value_type = T;

    LineAllocator() = default;
    template <class U>
    LineAllocator(const LineAllocator<U>&) noexcept {}  // NOLINT: converts as allocators do

    T* allocate(std::size_t count) {
        if (count > (static_cast<std::size_t>(-1) - kCacheLine) / sizeof(T)) {
            throw std::bad_array_new_length();
        }
        return static_cast<T*>(::operator new(Rounded(count), std::align_val_t{kCacheLine}));
    }
    // The unsized form: compilers without sized deallocation (clang's default) declare no other.
    void deallocate(T* data, std::size_t /*count*/) noexcept {
        ::operator delete(data, std::align_val_t{kCacheLine});
    }
    template <class U>
    bool operator==(const LineAllocator<U>&) const noexcept {
        return true;
    }

private:
    static std::size_t Rounded(std::size_t count) {
        return (count * sizeof(T) + kCacheLine - 1) / kCacheLine * kCacheLine;
    }
};

template <class T>
using LineVector = std::vector<T, LineAllocator<T>>;

}  // namespace fendrolith
