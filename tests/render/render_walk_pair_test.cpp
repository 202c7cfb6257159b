// Streaks walked side by side (two of them, or a group of streaks that stand still) give the
// bytes of one walk after the other, and are only walked so when no output pixel lies in two
// footprints.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "render/layer_scan.h"
#include "render/streak_walk.h"
#include "transfer/lane_set.h"
#include "transfer/row_merge.h"
#include "transfer/transfer_ops.h"

namespace fendrolith {
namespace {

// Compares two ways of drawing the same streaks on small canvases filled alike: the shared walk,
// and a plain walk of one streak after the other. The first tests take WalkPlansTogether, which
// either merges a pair at once or declines and leaves both to the caller. The last takes
// WalkPlannedStreaks, which is given a whole list and must match the plain walk for each supported
// lane set, for two choices of operators, and with or without a limiting band. The cases are built
// around whether footprints share a pixel, because there the order of merging can show.
constexpr int32_t kSide = 24;

struct Canvas {
    // A half-clear backdrop with different channels, so that a merge over it, a merge under it and
    // swapped channels can leave different bytes.
    std::vector<Pixel8> pixels = std::vector<Pixel8>(kSide * kSide, Pixel8{90, 10, 200, 30});
    // The world points into this canvas's vector, so the canvas must outlive it. Rows follow each
    // other without padding: 24 pixels of 4 bytes, 96 bytes.
    PixelWorld World() {
        return PixelWorld{0, pixels.data(), kSide * static_cast<int32_t>(sizeof(Pixel8)), kSide,
                          kSide};
    }
};

StreakPlan<Pixel8> Plan(float x, float y, float stepX, float stepY, int32_t steps,
                        Pixel8 source) {
    return {x, y, stepX, stepY, steps, source};
}

// Compares the four channels one by one. Both canvases have the same fixed size, so the length of
// the first serves for both.
bool SameBytes(const Canvas& a, const Canvas& b) {
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
        const Pixel8 p = a.pixels[i];
        const Pixel8 q = b.pixels[i];
        if (p.alpha != q.alpha || p.red != q.red || p.green != q.green || p.blue != q.blue) {
            return false;
        }
    }
    return true;
}

TEST(WalkPlansTogether, MatchOneWalkAfterTheOtherOnlyWhenApart) {
    // The first plan is merged over and the second under, so a mix-up of the two operators would
    // show even for streaks that lie apart.
    const LaneMerge<Pixel8, RowOp::Over, PixelLanes> over;
    const LaneMerge<Pixel8, RowOp::Under, PixelLanes> under;
    struct Case {
        StreakPlan<Pixel8> first;
        StreakPlan<Pixel8> second;
        // Whether the pair may be walked together, which is also the expected return value.
        bool apart;
    };
    // A footprint covers the column of its whole coordinate and the next, and rows likewise. So x
    // = 2.0 takes columns 2 and 3, 3.5 takes 3 and 4 (column 3 is shared), and 5.0 takes 5 and 6
    // (column 4 lies free). In the case of the last sample, three steps of 1.3 lead from 2.0 to
    // 5.9, columns 5 and 6, which meets 6.5 in column 6.
    const Case cases[] = {
        // Far apart, different lengths.
        {Plan(1.5f, 1.25f, 1.2f, 0.3f, 5, {200, 255, 0, 0}),
         Plan(12.0f, 15.5f, -0.7f, 1.0f, 3, {120, 0, 255, 9}), true},
        // Footprints one column apart: still no shared pixel.
        {Plan(2.0f, 2.0f, 0.0f, 0.0f, 1, {255, 1, 2, 3}),
         Plan(5.0f, 2.0f, 0.0f, 0.0f, 1, {255, 4, 5, 6}), true},
        // Footprints sharing a column: one after the other.
        {Plan(2.0f, 2.0f, 0.0f, 0.0f, 1, {255, 1, 2, 3}),
         Plan(3.5f, 2.5f, 0.0f, 0.0f, 1, {255, 4, 5, 6}), false},
        // Still streaks of several samples whose footprints share one corner pixel.
        {Plan(2.0f, 2.0f, 0.0f, 0.0f, 4, {200, 1, 2, 3}),
         Plan(3.5f, 3.5f, 0.0f, 0.0f, 2, {120, 4, 5, 6}), false},
        // Still streaks a diagonal pixel apart; one of them outside the world.
        {Plan(2.0f, 2.0f, 0.0f, 0.0f, 4, {200, 1, 2, 3}),
         Plan(4.5f, 4.5f, 0.0f, 0.0f, 2, {120, 4, 5, 6}), true},
        {Plan(2.0f, 2.0f, 0.0f, 0.0f, 4, {200, 1, 2, 3}),
         Plan(2.0f, 23.0f, 0.0f, 0.0f, 2, {120, 4, 5, 6}), true},
        // Only the last sample of the first reaches the second's footprint.
        {Plan(2.0f, 2.0f, 1.3f, 0.1f, 3, {255, 1, 2, 3}),
         Plan(6.5f, 2.5f, 0.0f, 0.0f, 1, {255, 4, 5, 6}), false},
        // Crossing streaks.
        {Plan(2.0f, 10.0f, 1.4f, 0.0f, 10, {180, 50, 60, 70}),
         Plan(8.0f, 4.0f, 0.0f, 1.4f, 10, {180, 70, 60, 50}), false},
        // The second leaves the world at once: nothing of it to meet.
        {Plan(2.0f, 2.0f, 1.0f, 1.0f, 3, {255, 1, 2, 3}),
         Plan(23.5f, 2.0f, 0.0f, 0.0f, 2, {255, 4, 5, 6}), true},
    };
    for (const Case& c : cases) {
        Canvas apart;
        Canvas inTurn;
        PixelWorld world = apart.World();
        PixelWorld turnWorld = inTurn.World();
        const StreakTarget target = MakeStreakTarget(world);
        const StreakTarget turnTarget = MakeStreakTarget(turnWorld);
        // True means that both plans have been merged already; false means that neither has, and
        // the caller has to walk them.
        const bool together =
            WalkPlansTogether(c.first, c.second, target, AllRows{}, over, under);
        EXPECT_EQ(together, c.apart);
        // Walks the pair in turn after a refusal, as a caller would, so the canvases must agree in
        // both outcomes. Walking again after true would merge the streaks twice.
        if (!together) {
            WalkPlan(c.first, target, AllRows{}, over);
            WalkPlan(c.second, target, AllRows{}, under);
        }
        WalkPlan(c.first, turnTarget, AllRows{}, over);
        WalkPlan(c.second, turnTarget, AllRows{}, under);
        EXPECT_TRUE(SameBytes(apart, inTurn));
    }
}

TEST(WalkPlansTogether, LongStreaksAreLeftToTheirOwnWalk) {
    Canvas canvas;
    PixelWorld world = canvas.World();
    const StreakTarget target = MakeStreakTarget(world);
    // The streaks lie far apart, on rows 1 and 2 against 20 and 21, so the refusal can come from
    // the length alone.
    const auto longPlan = Plan(1.0f, 1.0f, 0.1f, 0.0f, SampleList<Pixel8>::kMost, {255, 1, 2, 3});
    const auto shortPlan = Plan(20.0f, 20.0f, 0.0f, 0.0f, 1, {255, 4, 5, 6});
    const LaneMerge<Pixel8, RowOp::Over, PixelLanes> over;
    const Canvas untouched;
    EXPECT_FALSE(WalkPlansTogether(longPlan, shortPlan, target, AllRows{}, over, over));
    // A refusal must leave no mark: the caller then walks both plans from the start, and samples
    // merged before giving up would be merged a second time.
    EXPECT_TRUE(SameBytes(canvas, untouched));
}

// Every lane set through WalkPlannedStreaks, against the plans walked one after the other
// through the operator pointers, over all rows and over one band whose edges cut footprints.
TEST(WalkPlannedStreaks, GivesWhatOneWalkAfterTheOtherGives) {
    using Composite = TransferOpChoice<Pixel8, RowOp::Over, RowOp::Under>;
    using Add = TransferOpChoice<Pixel8, RowOp::Add, RowOp::Add>;
    struct Case {
        const char* what;
        std::vector<PlannedStreak<Pixel8>> streaks;
    };
    // A streak that does not move. They all have the same source colour, so differences come from
    // place, side and count of steps.
    auto still = [](float x, float y, bool front, int32_t steps = 1) {
        return PlannedStreak<Pixel8>{Plan(x, y, 0.0f, 0.0f, steps, {160, 250, 40, 7}), front};
    };
    // The lists test how streaks are grouped. In the last, four lie apart, two more lie apart, and
    // the seventh at (2.5, 2.5) covers the same pixels as the first at (2.0, 2.0), so it must
    // still be merged after it.
    const Case cases[] = {
        {"four apart, both sides",
         {still(2.0f, 2.0f, false), still(8.5f, 2.0f, true), still(14.0f, 2.5f, false),
          still(20.0f, 8.0f, true)}},
        {"the first and the last share a pixel",
         {still(2.0f, 2.0f, false), still(8.0f, 2.0f, true), still(14.0f, 2.0f, true),
          still(3.5f, 3.5f, true)}},
        {"the first and the third share a pixel",
         {still(2.5f, 2.5f, true), still(8.0f, 2.0f, false), still(3.5f, 1.5f, true),
          still(14.0f, 8.0f, false)}},
        {"the two in the middle share a pixel",
         {still(2.0f, 2.0f, true), still(8.0f, 8.0f, false), still(9.0f, 9.0f, true),
          still(20.0f, 2.0f, false)}},
        {"three meet in one corner",
         {still(5.0f, 5.0f, false), still(6.0f, 6.0f, true), still(4.5f, 6.5f, true),
          still(16.0f, 3.0f, false)}},
        {"different counts", {still(2.0f, 2.0f, true), still(8.0f, 2.0f, false),
                               still(14.0f, 2.0f, true, 3), still(2.0f, 14.0f, false)}},
        {"one outside the world", {still(2.0f, 2.0f, true), still(8.0f, 2.0f, false),
                                   still(23.5f, 2.0f, false), still(14.0f, 14.0f, true)}},
        {"one moving",
         {still(2.0f, 2.0f, true),
          {Plan(5.0f, 12.0f, 1.1f, -0.6f, 4, {200, 9, 99, 199}), false},
          still(14.0f, 2.0f, false), still(20.0f, 20.0f, true)}},
        {"a group, then a pair, then one",
         {still(2.0f, 2.0f, false), still(8.0f, 2.0f, false), still(14.0f, 2.0f, true),
          still(20.0f, 2.0f, false), still(2.0f, 12.0f, true), still(8.0f, 12.0f, false),
          still(2.5f, 2.5f, true)}},
    };
    struct Pass {
        bool band;
        // Read just when band is set; the other pass uses AllRows instead.
        RowBand rows;
    };
    for (const Case& c : cases) {
        for (LaneSet set : {LaneSet::Pixel, LaneSet::Sse2, LaneSet::Avx2}) {
            // A lane set this machine cannot run is skipped, so fewer sets may be tested on some
            // machines.
            if (!Supports(set)) continue;
            for (bool composite : {true, false}) {
                // Band rows 3 ... 8: the footprints on rows 2 and 8 straddle its edges.
                for (const Pass pass : {Pass{false, {0, kSide}}, Pass{true, {3, 8}}}) {
                    SCOPED_TRACE(std::string(c.what) + ", " + LaneSetName(set) +
                                 (composite ? ", Composite" : ", Add") +
                                 (pass.band ? ", band" : ""));
                    Canvas walked;
                    Canvas inTurn;
                    PixelWorld world = walked.World();
                    PixelWorld turnWorld = inTurn.World();
                    const StreakTarget target = MakeStreakTarget(world);
                    const StreakTarget turnTarget = MakeStreakTarget(turnWorld);
                    const int32_t count = static_cast<int32_t>(c.streaks.size());
                    // WalkPlannedStreaks asks for its streaks by index through this. It returns a
                    // reference into the case's own list, so nothing is copied.
                    auto at = [&](int32_t i) -> const PlannedStreak<Pixel8>& {
                        return c.streaks[static_cast<std::size_t>(i)];
                    };
                    // Takes the operator choice as a value whose type is what matters, draws the
                    // list on the first canvas by the shared walk and then on the second one
                    // streak at a time.
                    auto walk = [&](auto choice) {
                        WithLaneSet(set, [&](auto lanes) {
                            using Merges = decltype(WithLanes(choice, lanes));
                            // AllRows and RowBand are different types, so the choice takes two
                            // calls and not one conditional argument.
                            if (pass.band) {
                                WalkPlannedStreaks<Pixel8, Merges>(target, pass.rows, count, at);
                            } else {
                                WalkPlannedStreaks<Pixel8, Merges>(target, AllRows{}, count, at);
                            }
                            // The value is not used.
                            return 0;
                        });
                        for (const PlannedStreak<Pixel8>& streak : c.streaks) {
                            // The front flag picks the operator for the side the streak lies on.
                            // For Add both sides have the same one, for Composite they are Over
                            // and Under.
                            const MergeThroughPointer<Pixel8> merge{
                                streak.front ? decltype(choice)::kPair.front
                                             : decltype(choice)::kPair.back};
                            if (pass.band) {
                                WalkPlan(streak.plan, turnTarget, pass.rows, merge);
                            } else {
                                WalkPlan(streak.plan, turnTarget, AllRows{}, merge);
                            }
                        }
                    };
                    // The two choices are different types as well, so a run-time flag has to
                    // branch to two separate calls.
                    if (composite) {
                        walk(Composite{});
                    } else {
                        walk(Add{});
                    }
                    EXPECT_TRUE(SameBytes(walked, inTurn));
                }
            }
        }
    }
}

}  // namespace
}  // namespace fendrolith
