// The planning of a run in stages (PlanRun) held to the reference forms pixel by pixel:
// ProjectPixel, then PlanStreak. The plans must agree bit for bit and in order, and the host
// must be asked for the same square roots: a run's direction roots in scan order, then the
// roots of its surviving segments in scan order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "render/layer_scan.h"
#include "support/render_support.h"
#include "transfer/lane_set.h"

namespace fendrolith {
namespace {

using render_test::FakeHost;
using render_test::MathCall;

struct PlanCase {
    const char* name;
    int32_t frameWidth;  // of the layer the geometry sees; narrower leaves columns outside it
    int32_t outWidth;
    int32_t outHeight;
    double scatter0;
    double scatterB;
    double twist;  // right twist at the first time; the other angles follow from it
    bool tables;   // the render's column tables, or columns made per pixel
};

constexpr int32_t kWidth = 70;  // one whole run and a part one
constexpr int32_t kLayerHeight = 40;
constexpr int32_t kRows = 3;  // of the layer's rows: the top, one in the middle and the bottom
constexpr int32_t kRowPlaces[kRows] = {0, 21, kLayerHeight - 1};
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

const PlanCase kCases[] = {
    {"ordinary", kWidth, kWidth, kLayerHeight, 20.0, 35.0, 10.0, true},
    {"no column tables", kWidth, kWidth, kLayerHeight, 20.0, 35.0, 10.0, false},
    {"starts clipped into a small world", kWidth, 30, 12, 40.0, 2.0, 25.0, true},
    {"worlds of one and two pixels", kWidth, 2, 1, 5.0, 8.0, 0.0, true},
    {"near the viewer at either time", kWidth, kWidth, kLayerHeight, 4000.0, 9e4, 80.0, true},
    {"infinite and NaN scatter", kWidth, kWidth, kLayerHeight, kInf, kNaN, 30.0, true},
    {"columns outside the tables", 40, kWidth, kLayerHeight, 20.0, 35.0, 10.0, false},
    {"long streaks, thin alpha", kWidth, kWidth, kLayerHeight, 300.0, 1.0, 5.0, true},
};

// Alphas from none through one (shared below one at once) to full, with some colour.
template <class Pixel>
std::vector<Pixel> LayerRows() {
    using Channel = decltype(Pixel{}.alpha);
    const uint32_t full = sizeof(Channel) == 1 ? 255u : 32768u;
    const uint32_t alphas[] = {0u, 1u, 3u, full / 2, full, full, 0u, full};
    std::vector<Pixel> pixels(static_cast<std::size_t>(kWidth) * kRows);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const auto alpha = static_cast<Channel>(alphas[(i * 5 + i / 7) % 8]);
        pixels[i] = {alpha, static_cast<Channel>(i % 251), static_cast<Channel>(alpha / 2),
                     static_cast<Channel>(i % 7)};
    }
    return pixels;
}

template <class Pixel>
struct Planned {
    std::vector<PlannedStreak<Pixel>> streaks;
    std::vector<double> roots;  // square-root arguments in the order asked for
};

template <class Pixel>
bool SamePlan(const PlannedStreak<Pixel>& a, const PlannedStreak<Pixel>& b) {
    auto bits = [](float v) {
        uint32_t u;
        std::memcpy(&u, &v, sizeof u);
        return u;
    };
    return bits(a.plan.x) == bits(b.plan.x) && bits(a.plan.y) == bits(b.plan.y) &&
           bits(a.plan.stepX) == bits(b.plan.stepX) && bits(a.plan.stepY) == bits(b.plan.stepY) &&
           a.plan.stepCount == b.plan.stepCount && render_test::SamePixel(a.plan.source, b.plan.source) &&
           a.front == b.front;
}

std::vector<double> RootsOf(const render_test::MathLog& log, std::size_t from) {
    std::vector<double> roots;
    for (std::size_t i = from; i < log.calls.size(); ++i) {
        if (log.calls[i].first == MathCall::SquareRoot) roots.push_back(log.calls[i].second);
    }
    return roots;
}

template <class Pixel>
void ExpectRunsPlanAsThePixels(const PlanCase& c, LaneSet lanes) {
    FakeHost host;
    const PixelScale scale{};
    const LayerFrame frame = MakeLayerFrame(scale, c.frameWidth, kLayerHeight);
    const TwistTable table0 = BuildTwistTable(host.in, c.twist, -c.twist / 2);
    const TwistTable tableB = BuildTwistTable(host.in, c.twist * 1.5, c.twist / 3);
    std::vector<ColumnTwist> columns;
    for (int32_t k = 0; k < kWidth; ++k) {
        columns.push_back(MakeColumnTwist(scale, frame, k, table0, tableB));
    }
    const PixelWorld input{};
    PixelWorld output{};
    const SampledValues values{c.scatter0, c.twist, 0.0, c.scatterB, 0.0, 0.0};
    const LayerScan scan{host.in, input,  output, scale,
                         frame,   values, table0, tableB,
                         c.tables ? columns.data() : nullptr};
    const StreakTarget target{nullptr, 0, c.outWidth, c.outHeight,
                              static_cast<double>(c.outWidth - 1),
                              static_cast<double>(c.outHeight - 1)};
    const std::vector<Pixel> layer = LayerRows<Pixel>();
    // Runs of 64 from the row's start, and runs that start and end mid-vector.
    const std::pair<int32_t, int32_t> runs[] = {{0, 64}, {64, kWidth}, {3, 50}, {50, 51}};

    for (int32_t r = 0; r < kRows; ++r) {
        const int32_t j = kRowPlaces[r];
        const Pixel* row = layer.data() + static_cast<std::ptrdiff_t>(r) * kWidth;
        for (const auto& [first, end] : runs) {
            const DirectionGenerator start = GeneratorAtPixel(int64_t{j} * kWidth + first);
            render_test::MathLog log;

            // Pixel by pixel: the direction roots, and the segment roots, each in scan order.
            Planned<Pixel> expected;
            std::vector<double> segmentRoots;
            DirectionGenerator generator = start;
            for (int32_t k = first; k < end; ++k) {
                const int32_t dx = NextDirection(generator);
                const int32_t dy = NextDirection(generator);
                const int32_t dz = NextDirection(generator);
                if (row[k].alpha == 0) continue;
                std::size_t at = log.calls.size();
                const PixelProjection p =
                    ProjectPixel(host.in, scale, frame, k, j, dx, dy, dz, c.scatter0, table0,
                                 c.scatterB, tableB);
                for (double root : RootsOf(log, at)) expected.roots.push_back(root);
                if (!p.visible) continue;
                PlannedStreak<Pixel> streak{};
                at = log.calls.size();
                const bool drawn = PlanStreak(host.in, p.segment, target, row[k], streak.plan);
                for (double root : RootsOf(log, at)) segmentRoots.push_back(root);
                streak.front = p.front;
                if (drawn) expected.streaks.push_back(streak);
            }
            expected.roots.insert(expected.roots.end(), segmentRoots.begin(), segmentRoots.end());
            const uint32_t generatorAfter = generator.state;

            Planned<Pixel> got;
            got.streaks.resize(kPlannedRun);
            generator = start;
            const std::size_t at = log.calls.size();
            const int32_t count = WithLaneSet(lanes, [&](auto laneTag) {
                return PlanRun(scan, target, row, j, first, end, generator, got.streaks.data(),
                               laneTag);
            });
            got.streaks.resize(static_cast<std::size_t>(count));
            got.roots = RootsOf(log, at);

            SCOPED_TRACE(testing::Message() << c.name << ", " << LaneSetName(lanes) << ", row "
                                            << j << ", pixels " << first << " ... " << end);
            EXPECT_EQ(generator.state, generatorAfter);
            ASSERT_EQ(got.streaks.size(), expected.streaks.size());
            for (std::size_t i = 0; i < got.streaks.size(); ++i) {
                EXPECT_TRUE(SamePlan(got.streaks[i], expected.streaks[i])) << "streak " << i;
            }
            ASSERT_EQ(got.roots.size(), expected.roots.size());
            for (std::size_t i = 0; i < got.roots.size(); ++i) {
                // Bit patterns, so that NaN arguments compare too.
                EXPECT_EQ(std::memcmp(&got.roots[i], &expected.roots[i], sizeof(double)), 0)
                    << "root " << i << ": " << got.roots[i] << " against " << expected.roots[i];
            }
        }
    }
}

TEST(PlanRun, PlansWhatTheReferenceFormsPlanPixelByPixelInEveryLaneSet) {
    for (const LaneSet lanes : {LaneSet::Pixel, LaneSet::Sse2, LaneSet::Avx2}) {
        if (!Supports(lanes)) continue;
        for (const PlanCase& c : kCases) {
            ExpectRunsPlanAsThePixels<Pixel8>(c, lanes);
            ExpectRunsPlanAsThePixels<Pixel16>(c, lanes);
        }
    }
}

// The cases reach what they are named for: clipped starts that survive, far or non-finite
// points, columns outside the tables and alphas shared below one.
TEST(PlanRun, CasesReachTheEdgesTheyAreNamedFor) {
    // Counted through the reference forms on the middle row.
    auto countOf = [](const PlanCase& c, auto&& what) {
        FakeHost host;
        const PixelScale scale{};
        const LayerFrame frame = MakeLayerFrame(scale, c.frameWidth, kLayerHeight);
        const TwistTable table0 = BuildTwistTable(host.in, c.twist, -c.twist / 2);
        const TwistTable tableB = BuildTwistTable(host.in, c.twist * 1.5, c.twist / 3);
        const StreakTarget target{nullptr, 0, c.outWidth, c.outHeight,
                                  static_cast<double>(c.outWidth - 1),
                                  static_cast<double>(c.outHeight - 1)};
        const std::vector<Pixel8> layer = LayerRows<Pixel8>();
        const int32_t j = kRowPlaces[1];
        const Pixel8* row = layer.data() + kWidth;
        DirectionGenerator generator = GeneratorAtPixel(int64_t{j} * kWidth);
        int32_t count = 0;
        for (int32_t k = 0; k < kWidth; ++k) {
            const int32_t dx = NextDirection(generator);
            const int32_t dy = NextDirection(generator);
            const int32_t dz = NextDirection(generator);
            if (row[k].alpha == 0) continue;
            const PixelProjection p = ProjectPixel(host.in, scale, frame, k, j, dx, dy, dz,
                                                   c.scatter0, table0, c.scatterB, tableB);
            StreakPlan<Pixel8> plan{};
            const bool drawn =
                p.visible && PlanStreak(host.in, p.segment, target, row[k], plan);
            count += what(p, target, drawn) ? 1 : 0;
        }
        return count;
    };
    auto outside = [](const PixelProjection& p, const StreakTarget& t, bool drawn) {
        return drawn && (p.segment.startX < 0.0 || p.segment.startX > static_cast<double>(t.width - 2) ||
                         p.segment.startY < 0.0 || p.segment.startY > static_cast<double>(t.height - 2));
    };
    auto hidden = [](const PixelProjection& p, const StreakTarget&, bool) { return !p.visible; };
    auto farOrNaN = [](const PixelProjection& p, const StreakTarget&, bool) {
        return p.visible && !(std::fabs(p.segment.startX) < 1e30);
    };
    auto drawn = [](const PixelProjection&, const StreakTarget&, bool d) { return d; };
    EXPECT_GT(countOf(kCases[2], outside), 0);
    EXPECT_GT(countOf(kCases[4], hidden), 0);
    EXPECT_GT(countOf(kCases[4], drawn), 0);
    EXPECT_GT(countOf(kCases[5], farOrNaN), 0);
    EXPECT_GT(countOf(kCases[6], hidden), 0);
    EXPECT_GT(countOf(kCases[6], drawn), 0);
}

}  // namespace
}  // namespace fendrolith
