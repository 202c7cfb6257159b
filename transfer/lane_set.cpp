/*
 * Decides which lane sets this machine can run and which one renders use. Processor flags are
 * read, turned into a bit mask by LaneSetsFor, and cached by SupportedLaneSets; ActiveLaneSet then
 * caches a choice from that mask. Keeping the decision apart from the CPUID reading lets it be
 * applied to any set of flags.
 */
#include "transfer/lane_set.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#ifdef FENDROLITH_X86_LANES
#include <cpuid.h>
#endif

namespace fendrolith {
namespace {

#ifdef FENDROLITH_X86_LANES
ProcessorFlags ReadProcessorFlags() {
    ProcessorFlags flags;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // Without leaf 1 every flag stays false, which still leaves the pixel and SSE2 sets available.
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return flags;
    flags.osSavesExtendedState = (ecx & bit_OSXSAVE) != 0;
    flags.avx = (ecx & bit_AVX) != 0;
    // XGETBV faults unless the system has enabled it.
    if (flags.osSavesExtendedState) {
        unsigned xcr0Low = 0, xcr0High = 0;
        __asm__ volatile("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
        flags.xcr0 = (static_cast<uint64_t>(xcr0High) << 32) | xcr0Low;
    }
    flags.highestLeaf = __get_cpuid_max(0, nullptr);
    // Leaf 7 is queried only when it exists, since CPUID may answer a leaf above the highest with
    // unrelated data.
    if (flags.highestLeaf >= 7) {
        __cpuid_count(7, 0, eax, ebx, ecx, edx);
        flags.avx2 = (ebx & bit_AVX2) != 0;
    }
    return flags;
}
#endif

uint32_t DetectLaneSets() {
#ifdef FENDROLITH_X86_LANES
    return LaneSetsFor(ReadProcessorFlags());
#else
    return LaneSetsFor(ProcessorFlags{});
#endif
}

LaneSet WidestOf(uint32_t sets) {
    // The shift binds tighter than the mask, so this tests the single bit of that set. With mask 3
    // (pixel and SSE2) the AVX2 bit is 0 and the next line answers.
    if ((sets >> static_cast<uint32_t>(LaneSet::Avx2) & 1u) != 0) return LaneSet::Avx2;
    if ((sets >> static_cast<uint32_t>(LaneSet::Sse2) & 1u) != 0) return LaneSet::Sse2;
    return LaneSet::Pixel;
}

LaneSet ChooseLaneSet() {
    const uint32_t sets = SupportedLaneSets();
    const char* wanted = std::getenv("FENDROLITH_LANES");
    // The name must match exactly, in lower case. An unknown name or an unsupported set is passed
    // over silently and the widest set is used.
    if (wanted != nullptr) {
        for (LaneSet set : {LaneSet::Pixel, LaneSet::Sse2, LaneSet::Avx2}) {
            if (std::strcmp(wanted, LaneSetName(set)) == 0 && Supports(set)) return set;
        }
    }
    return WidestOf(sets);
}

}  // namespace

// AVX2 needs the processor's instructions and the operating system's saving of the 256-bit
// registers (XCR0 bits 1 and 2): a system that does not save them would corrupt them on a switch.
uint32_t LaneSetsFor(const ProcessorFlags& flags) {
    uint32_t sets = 1u << static_cast<uint32_t>(LaneSet::Pixel);
#ifdef FENDROLITH_X86_LANES
    sets |= 1u << static_cast<uint32_t>(LaneSet::Sse2);
    const bool stateSaved = flags.osSavesExtendedState && (flags.xcr0 & 6u) == 6u;
    if (stateSaved && flags.avx && flags.highestLeaf >= 7 && flags.avx2) {
        sets |= 1u << static_cast<uint32_t>(LaneSet::Avx2);
    }
#else
    (void)flags;
#endif
    return sets;
}

uint32_t SupportedLaneSets() {
    // A local static is initialised once even when several threads arrive together, so they all
    // see the same mask.
    static const uint32_t sets = DetectLaneSets();
    return sets;
}

LaneSet ActiveLaneSet() {
    static const LaneSet set = ChooseLaneSet();
    return set;
}

const char* LaneSetName(LaneSet set) {
    switch (set) {
        case LaneSet::Sse2: return "sse2";
        case LaneSet::Avx2: return "avx2";
        case LaneSet::Pixel: break;
    }
    return "pixel";
}

}  // namespace fendrolith
