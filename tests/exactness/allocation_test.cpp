// A render pass allocates nothing: every allocation function is counted while MainEntry renders.
// operator new and delete are replaced for this whole program; malloc and its kin are wrapped at
// link time for the effect's objects. CTest runs it at several FENDROLITH_THREADS counts: the
// first render on several threads starts the workers and sizes their scratch, so each case is
// rendered once before the counted render, as a host rendering frame after frame would.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "bench/bench_cases.h"
#include "bench/bench_host.h"
#include "bench/scenes.h"

namespace {
std::atomic<long> gAllocations{0};
std::atomic<bool> gNoMemory{false};  // every allocation fails, as when memory has run out
}

void* operator new(std::size_t size) {
    ++gAllocations;
    if (gNoMemory) throw std::bad_alloc();
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    ++gAllocations;
    return gNoMemory ? nullptr : std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void* operator new(std::size_t size, std::align_val_t align) {
    ++gAllocations;
    if (gNoMemory) throw std::bad_alloc();
    const auto a = static_cast<std::size_t>(align);
    if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t align) { return operator new(size, align); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

// Calls to malloc, calloc, realloc and aligned_alloc from the effect's objects land here.
extern "C" {
void* __real_malloc(std::size_t);
void* __real_calloc(std::size_t, std::size_t);
void* __real_realloc(void*, std::size_t);
void* __real_aligned_alloc(std::size_t, std::size_t);
void* __wrap_malloc(std::size_t size) {
    ++gAllocations;
    return gNoMemory ? nullptr : __real_malloc(size);
}
void* __wrap_calloc(std::size_t n, std::size_t size) {
    ++gAllocations;
    return gNoMemory ? nullptr : __real_calloc(n, size);
}
void* __wrap_realloc(void* p, std::size_t size) {
    ++gAllocations;
    return gNoMemory ? nullptr : __real_realloc(p, size);
}
void* __wrap_aligned_alloc(std::size_t align, std::size_t size) {
    ++gAllocations;
    return gNoMemory ? nullptr : __real_aligned_alloc(align, size);
}
}

namespace fendrolith::bench {
namespace {

long AllocationsDuring(const FrameSetup& setup, const host::OwnedWorld& input,
                       host::OwnedWorld* output, int32_t stopAfterRow = -1) {
    RenderFrameThroughEntry(setup, input.world(), &output->world(), nullptr, stopAfterRow);
    const long before = gAllocations.load();
    const int32_t code = RenderFrameThroughEntry(setup, input.world(), &output->world(), nullptr,
                                                 stopAfterRow);
    const long after = gAllocations.load();
    EXPECT_EQ(code, stopAfterRow >= 0 ? 1 : 0);
    return after - before;
}

TEST(RenderAllocation, NoPassAllocates) {
    // The counter must see allocations at all, or the test proves nothing.
    const long before = gAllocations.load();
    int* volatile object = new int(1);
    delete object;
    void* volatile block = std::malloc(8);
    std::free(block);
    ASSERT_GE(gAllocations.load() - before, 1);

    for (bool deep : {false, true}) {
        host::OwnedWorld input(160, 90, deep);
        FillRealisticLayer(&input, 7);
        host::OwnedWorld output(160, 90, deep);
        for (const FrameCase& frame : FrameCases()) {
            EXPECT_EQ(AllocationsDuring(frame.setup, input, &output), 0)
                << frame.name << (deep ? " 16-bit" : " 8-bit");
        }
        FrameSetup stopped = FrameCases()[1].setup;
        EXPECT_EQ(AllocationsDuring(stopped, input, &output, 3), 0) << "stopped render";
    }
}

// A render on several threads whose scratch cannot grow, memory having run out, goes on in the
// plain pass, which allocates nothing: the host sees no failure and the bytes are the same.
TEST(RenderAllocation, RenderWithoutMemoryForItsScratchGoesOnAlone) {
    const FrameSetup setup = FrameCases()[1].setup;
    for (bool deep : {false, true}) {
        SCOPED_TRACE(deep ? "16-bit" : "8-bit");
        // The scratch is made and sized for a small frame first.
        host::OwnedWorld small(160, 90, deep);
        FillRealisticLayer(&small, 7);
        host::OwnedWorld smallOutput(160, 90, deep);
        ASSERT_EQ(RenderFrameThroughEntry(setup, small.world(), &smallOutput.world(), nullptr), 0);

        host::OwnedWorld input(1280, 720, deep);
        FillRealisticLayer(&input, 8);
        host::OwnedWorld starved(1280, 720, deep);
        gNoMemory = true;
        const int32_t code = RenderFrameThroughEntry(setup, input.world(), &starved.world(), nullptr);
        gNoMemory = false;
        EXPECT_EQ(code, 0);
        host::OwnedWorld fed(1280, 720, deep);
        ASSERT_EQ(RenderFrameThroughEntry(setup, input.world(), &fed.world(), nullptr), 0);
        EXPECT_TRUE(starved.storage() == fed.storage());
    }
}

}  // namespace
}  // namespace fendrolith::bench
