// The footprint-row merges of every lane set this processor runs, against two calls of the
// per-pixel operator: every operator, both depths, weights 0 and nonzero, transparent, partly
// covered, opaque and (16-bit) over-range pixels on either side.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "transfer/lane_set.h"
#include "transfer/row_merge.h"
#include "transfer/transfer_ops.h"

namespace fendrolith {
namespace {

template <class Pixel>
bool SamePixel(const Pixel& p, const Pixel& q) {
    return p.alpha == q.alpha && p.red == q.red && p.green == q.green && p.blue == q.blue;
}

template <class Pixel>
struct RowCases {
    std::vector<Pixel> sources;
    std::vector<int32_t> leftWeights;
    std::vector<int32_t> rightWeights;
    std::vector<Pixel> targets;  // two per case
};

// Alphas at the rules' edges: 0, 1, full - 1, full and, in 16 bits, full + 1 and the largest
// (over-range alphas take the per-pixel operators, so the threshold's both sides are here).
template <class Pixel>
std::vector<int32_t> EdgeAlphas() {
    const int32_t full = PixelTraits<Pixel>::kFull;
    std::vector<int32_t> edges{0, 1, full - 1, full};
    if constexpr (PixelTraits<Pixel>::kDeep) {
        edges.push_back(full + 1);
        edges.push_back(65535);
    }
    return edges;
}

// Edge alphas mixed with random ones, so that the two pixels of a row take different rules in
// the same merge.
template <class Pixel>
RowCases<Pixel> MakeRowCases(uint32_t seed, int32_t count) {
    using Channel = typename PixelTraits<Pixel>::Channel;
    const int32_t full = PixelTraits<Pixel>::kFull;
    const uint32_t bound = PixelTraits<Pixel>::kDeep ? 65536u : 256u;
    const std::vector<int32_t> edges = EdgeAlphas<Pixel>();
    uint32_t state = seed;
    auto next = [&state](uint32_t limit) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % limit;
    };
    auto edge = [&]() { return edges[next(static_cast<uint32_t>(edges.size()))]; };
    auto alpha = [&]() -> int32_t {
        switch (next(8)) {
            case 0:
            case 1:
            case 2: return edge();
            case 3: return static_cast<int32_t>(next(bound));  // over-range in 16 bits
            default: return static_cast<int32_t>(next(static_cast<uint32_t>(full) + 1));
        }
    };
    auto colour = [&]() {
        const uint32_t limit = next(8) == 0 ? bound : static_cast<uint32_t>(full) + 1;
        return static_cast<Channel>(next(limit));
    };
    auto pixel = [&]() {
        return Pixel{static_cast<Channel>(alpha()), colour(), colour(), colour()};
    };
    RowCases<Pixel> cases;
    for (int32_t i = 0; i < count; ++i) {
        const Pixel source = pixel();
        cases.sources.push_back(source);
        // A footprint weight is at most the source's alpha: none, an edge below it, all of it
        // (so over-range weights occur), or any share.
        auto weight = [&]() -> int32_t {
            switch (next(4)) {
                case 0: return 0;
                case 1: return std::min<int32_t>(edge(), source.alpha);
                case 2: return source.alpha;
                default: return static_cast<int32_t>(next(source.alpha + 1u));
            }
        };
        cases.leftWeights.push_back(weight());
        cases.rightWeights.push_back(weight());
        cases.targets.push_back(pixel());
        cases.targets.push_back(pixel());
    }
    return cases;
}

// How many rows the lane set's merge of `kOp` gives other bytes than two operator calls.
template <class Pixel, RowOp kOp>
int32_t MismatchesInLanes(LaneSet set, const RowCases<Pixel>& cases) {
    std::vector<Pixel> merged = cases.targets;
    WithLaneSet(set, [&](auto lanes) {
        const LaneMerge<Pixel, kOp, decltype(lanes)> merge;
        for (std::size_t i = 0; i < cases.sources.size(); ++i) {
            merge(cases.sources[i], cases.leftWeights[i], cases.rightWeights[i], &merged[2 * i]);
        }
        return 0;
    });
    constexpr TransferOp<Pixel> op = OperatorOf<Pixel, kOp>();
    int32_t mismatches = 0;
    for (std::size_t i = 0; i < cases.sources.size(); ++i) {
        bool same = true;
        for (std::size_t side = 0; side < 2; ++side) {
            Pixel sample = cases.sources[i];
            sample.alpha = static_cast<typename PixelTraits<Pixel>::Channel>(
                side == 0 ? cases.leftWeights[i] : cases.rightWeights[i]);
            Pixel called = cases.targets[2 * i + side];
            op(&sample, &called, &called);
            same = same && SamePixel(called, merged[2 * i + side]);
        }
        if (!same) ++mismatches;
    }
    return mismatches;
}

// How many footprints the lane set's merge of one sample `times` rounds over (1, 2, 3 or 5, by
// case) gives other bytes than the rounds of four operator calls; two neighbouring cases make the
// footprint's top and bottom rows.
template <class Pixel, RowOp kOp>
int32_t FootprintMismatchesInLanes(LaneSet set, const RowCases<Pixel>& cases) {
    constexpr int32_t kRounds[] = {1, 2, 3, 5};
    const std::size_t count = cases.sources.size() / 2;
    auto weightsOf = [&](std::size_t i) {
        return std::vector<int32_t>{cases.leftWeights[2 * i], cases.rightWeights[2 * i],
                                    cases.leftWeights[2 * i + 1], cases.rightWeights[2 * i + 1]};
    };
    std::vector<Pixel> merged = cases.targets;
    WithLaneSet(set, [&](auto lanes) {
        const LaneMerge<Pixel, kOp, decltype(lanes)> merge;
        for (std::size_t i = 0; i < count; ++i) {
            const std::vector<int32_t> w = weightsOf(i);
            merge.Footprint(cases.sources[2 * i], w[0], w[1], w[2], w[3], &merged[4 * i],
                            &merged[4 * i + 2], kRounds[i % 4]);
        }
        return 0;
    });
    constexpr TransferOp<Pixel> op = OperatorOf<Pixel, kOp>();
    int32_t mismatches = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::vector<int32_t> w = weightsOf(i);
        std::vector<Pixel> called(cases.targets.begin() + 4 * i, cases.targets.begin() + 4 * i + 4);
        for (int32_t round = 0; round < kRounds[i % 4]; ++round) {
            for (std::size_t p = 0; p < 4; ++p) {
                Pixel sample = cases.sources[2 * i];
                sample.alpha = static_cast<typename PixelTraits<Pixel>::Channel>(w[p]);
                op(&sample, &called[p], &called[p]);
            }
        }
        bool same = true;
        for (std::size_t p = 0; p < 4; ++p) same = same && SamePixel(called[p], merged[4 * i + p]);
        if (!same) ++mismatches;
    }
    return mismatches;
}

std::vector<LaneSet> SupportedSets() {
    std::vector<LaneSet> sets;
    for (LaneSet set : {LaneSet::Pixel, LaneSet::Sse2, LaneSet::Avx2}) {
        if (Supports(set)) sets.push_back(set);
    }
    return sets;
}

template <class Pixel>
class RowMergeTest : public ::testing::Test {};

using Depths = ::testing::Types<Pixel8, Pixel16>;
TYPED_TEST_SUITE(RowMergeTest, Depths);

TYPED_TEST(RowMergeTest, EveryLaneSetGivesWhatTwoOperatorCallsGive) {
    using Pixel = TypeParam;
    const RowCases<Pixel> cases = MakeRowCases<Pixel>(11, 100000);
    for (LaneSet set : SupportedSets()) {
        SCOPED_TRACE(LaneSetName(set));
        EXPECT_EQ((MismatchesInLanes<Pixel, RowOp::Over>(set, cases)), 0) << "Over";
        EXPECT_EQ((MismatchesInLanes<Pixel, RowOp::Under>(set, cases)), 0) << "Under";
        EXPECT_EQ((MismatchesInLanes<Pixel, RowOp::Screen>(set, cases)), 0) << "Screen";
        EXPECT_EQ((MismatchesInLanes<Pixel, RowOp::Add>(set, cases)), 0) << "Add";
        EXPECT_EQ((MismatchesInLanes<Pixel, RowOp::AlphaAdd>(set, cases)), 0) << "AlphaAdd";
    }
}

TYPED_TEST(RowMergeTest, FootprintRoundsGiveWhatTheOperatorCallsGive) {
    using Pixel = TypeParam;
    const RowCases<Pixel> cases = MakeRowCases<Pixel>(23, 40000);
    for (LaneSet set : SupportedSets()) {
        SCOPED_TRACE(LaneSetName(set));
        EXPECT_EQ((FootprintMismatchesInLanes<Pixel, RowOp::Over>(set, cases)), 0) << "Over";
        EXPECT_EQ((FootprintMismatchesInLanes<Pixel, RowOp::Under>(set, cases)), 0) << "Under";
        EXPECT_EQ((FootprintMismatchesInLanes<Pixel, RowOp::Screen>(set, cases)), 0) << "Screen";
        EXPECT_EQ((FootprintMismatchesInLanes<Pixel, RowOp::Add>(set, cases)), 0) << "Add";
        EXPECT_EQ((FootprintMismatchesInLanes<Pixel, RowOp::AlphaAdd>(set, cases)), 0)
            << "AlphaAdd";
    }
}

// Every 8-bit pair of alphas, each pixel of the row with its own, through every lane set.
TEST(RowMergeTest, EveryEightBitAlphaPair) {
    RowCases<Pixel8> cases;
    for (int32_t a = 0; a <= 255; ++a) {
        for (int32_t b = 0; b <= 255; ++b) {
            const Pixel8 source{255, static_cast<uint8_t>(a ^ 0x5A), 200, static_cast<uint8_t>(b)};
            cases.sources.push_back(source);
            cases.leftWeights.push_back(a);
            cases.rightWeights.push_back(b);
            cases.targets.push_back(Pixel8{static_cast<uint8_t>(b), 17, static_cast<uint8_t>(a),
                                           255});
            cases.targets.push_back(Pixel8{static_cast<uint8_t>(a), 0, 128,
                                           static_cast<uint8_t>(b ^ 0xA5)});
        }
    }
    for (LaneSet set : SupportedSets()) {
        SCOPED_TRACE(LaneSetName(set));
        EXPECT_EQ((MismatchesInLanes<Pixel8, RowOp::Over>(set, cases)), 0) << "Over";
        EXPECT_EQ((MismatchesInLanes<Pixel8, RowOp::Under>(set, cases)), 0) << "Under";
        EXPECT_EQ((MismatchesInLanes<Pixel8, RowOp::Screen>(set, cases)), 0) << "Screen";
        EXPECT_EQ((MismatchesInLanes<Pixel8, RowOp::Add>(set, cases)), 0) << "Add";
        EXPECT_EQ((MismatchesInLanes<Pixel8, RowOp::AlphaAdd>(set, cases)), 0) << "AlphaAdd";
    }
}

// Every 16-bit weight within full (and the first two above it), over lower alphas within and
// above full, at the colours where a quotient comes out whole at its largest or just below;
// Under puts the weights below and the targets' alphas above.
TEST(RowMergeTest, EverySixteenBitWeightAtTheColourExtremes) {
    RowCases<Pixel16> cases;
    const uint16_t targetAlphas[] = {0, 1, 2, 16384, 32767, 32768, 32769, 65535};
    std::vector<int32_t> weights;
    for (int32_t a = 0; a <= 32770; ++a) weights.push_back(a);
    weights.push_back(65535);
    for (int32_t a : weights) {
        for (uint16_t b : targetAlphas) {
            cases.sources.push_back(Pixel16{65535, 65535, 65534, 0});
            cases.leftWeights.push_back(a);
            cases.rightWeights.push_back(std::max(a - 1, 0));
            cases.targets.push_back(Pixel16{b, 65535, 65535, 65535});
            cases.targets.push_back(Pixel16{static_cast<uint16_t>(32768 - b / 2), 1, 0, 32768});
        }
    }
    for (LaneSet set : SupportedSets()) {
        SCOPED_TRACE(LaneSetName(set));
        EXPECT_EQ((MismatchesInLanes<Pixel16, RowOp::Over>(set, cases)), 0) << "Over";
        EXPECT_EQ((MismatchesInLanes<Pixel16, RowOp::Under>(set, cases)), 0) << "Under";
        EXPECT_EQ((MismatchesInLanes<Pixel16, RowOp::AlphaAdd>(set, cases)), 0) << "AlphaAdd";
    }
}

TEST(LaneSetTest, ActiveSetIsSupportedAndNamed) {
    EXPECT_TRUE(Supports(LaneSet::Pixel));
    EXPECT_TRUE(Supports(ActiveLaneSet()));
    const std::string name = LaneSetName(ActiveLaneSet());
    EXPECT_TRUE(name == "pixel" || name == "sse2" || name == "avx2") << name;
}

// The wide set only where the processor has the instructions and the system saves their
// registers; each flag it needs, missing alone, rejects it.
TEST(LaneSetTest, WideSetNeedsEveryProcessorAndSystemFlag) {
    const ProcessorFlags all{.osSavesExtendedState = true, .avx = true, .xcr0 = 0x7,
                             .highestLeaf = 13, .avx2 = true};
    struct Case {
        const char* name;
        ProcessorFlags flags;
        bool wide;
    };
    auto with = [&all](auto change) {
        ProcessorFlags flags = all;
        change(flags);
        return flags;
    };
    const Case cases[] = {
        {"every flag", all, true},
        {"no OSXSAVE", with([](ProcessorFlags& f) { f.osSavesExtendedState = false; }), false},
        {"no AVX", with([](ProcessorFlags& f) { f.avx = false; }), false},
        {"XCR0 without SSE state", with([](ProcessorFlags& f) { f.xcr0 = 0x5; }), false},
        {"XCR0 without AVX state", with([](ProcessorFlags& f) { f.xcr0 = 0x3; }), false},
        {"no leaf 7", with([](ProcessorFlags& f) { f.highestLeaf = 6; }), false},
        {"no AVX2", with([](ProcessorFlags& f) { f.avx2 = false; }), false},
        {"AVX-512 state too", with([](ProcessorFlags& f) { f.xcr0 = 0xE7; }), true},
    };
    auto bit = [](LaneSet set) { return 1u << static_cast<uint32_t>(set); };
#ifdef FENDROLITH_X86_LANES
    const uint32_t narrow = bit(LaneSet::Pixel) | bit(LaneSet::Sse2);
    const uint32_t wide = narrow | bit(LaneSet::Avx2);
#else
    const uint32_t narrow = bit(LaneSet::Pixel);
    const uint32_t wide = narrow;
#endif
    for (const Case& c : cases) {
        EXPECT_EQ(LaneSetsFor(c.flags), c.wide ? wide : narrow) << c.name;
    }
    EXPECT_EQ(LaneSetsFor(ProcessorFlags{}), narrow) << "no flags";
}

}  // namespace
}  // namespace fendrolith
