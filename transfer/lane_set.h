// Which processor lanes the streak merges run in, chosen once per process: the widest set this
// processor and its operating system support, or the one FENDROLITH_LANES names. Every set gives
// the same bytes; the choice only changes the speed.
#pragma once

#include <cstdint>

namespace fendrolith {

enum class LaneSet : int32_t {
    Pixel = 0,  // one operator call per output pixel (every target)
    Sse2 = 1,   // a footprint row, two pixels, merged in SSE2 lanes (every x86-64 processor)
    Avx2 = 2,   // the same merges compiled for AVX2 processors, with 256-bit mixes
};

/// The lane sets this build and this processor can run, as a bit per LaneSet value.
uint32_t SupportedLaneSets();

/// What the processor (CPUID) and its operating system (XCR0) report that the wide set needs.
struct ProcessorFlags {
    bool osSavesExtendedState = false;  // CPUID 1: ECX OSXSAVE (XGETBV may be called)
    bool avx = false;                   // CPUID 1: ECX AVX
    uint64_t xcr0 = 0;                  // XGETBV 0: bit 1 SSE and bit 2 AVX state saved
    uint32_t highestLeaf = 0;           // CPUID 0: EAX
    bool avx2 = false;                  // CPUID 7.0: EBX AVX2
};

/// The lane sets a processor with `flags` can run in this build: the decision SupportedLaneSets
/// takes on this machine's flags.
uint32_t LaneSetsFor(const ProcessorFlags& flags);

inline bool Supports(LaneSet set) {
    return (SupportedLaneSets() >> static_cast<uint32_t>(set) & 1u) != 0;
}

/// The set renders use: FENDROLITH_LANES=pixel|sse2|avx2 when this processor supports it,
/// otherwise the widest supported set. Read once; the same for the whole process.
LaneSet ActiveLaneSet();

/// "pixel", "sse2" or "avx2".
const char* LaneSetName(LaneSet set);

/// Tags that select the merge code at compile time.
struct PixelLanes {
    static constexpr LaneSet kSet = LaneSet::Pixel;
};
struct Sse2Lanes {
    static constexpr LaneSet kSet = LaneSet::Sse2;
};
struct Avx2Lanes {
    static constexpr LaneSet kSet = LaneSet::Avx2;
};

#if defined(__x86_64__) && defined(__SSE2__) && !defined(FENDROLITH_GENERIC_LANES)
#define FENDROLITH_X86_LANES 1

namespace lane_detail {

// The whole draw compiled for AVX2: every function it calls is inlined into this one, so the
// AVX2 code is only ever entered after the processor has been checked. No fused multiply-adds
// (the target does not include them, and contraction is off).
template <class Draw>
[[gnu::target("avx2"), gnu::flatten]] int32_t DrawWithAvx2(const Draw& draw) {
    return draw(Avx2Lanes{});
}

template <class Draw>
[[gnu::flatten]] int32_t DrawWithSse2(const Draw& draw) {
    return draw(Sse2Lanes{});
}

}  // namespace lane_detail
#endif

/// Calls `draw(lanes)` with the tag of `set`; the call is compiled for that set's processors.
template <class Draw>
int32_t WithLaneSet(LaneSet set, const Draw& draw) {
#ifdef FENDROLITH_X86_LANES
    switch (set) {
        case LaneSet::Avx2: return lane_detail::DrawWithAvx2(draw);
        case LaneSet::Sse2: return lane_detail::DrawWithSse2(draw);
        case LaneSet::Pixel: break;
    }
#else
    (void)set;
#endif
    return draw(PixelLanes{});
}

}  // namespace fendrolith
