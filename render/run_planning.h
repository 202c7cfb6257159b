// The planning of a run of a row's pixels in stages over the whole run, the run held as arrays
// of its pixels' values: the draws, the lit pixels, their host square roots in scan order, the
// projection in vectors of doubles, the clip (scalar, for the few streaks whose start lies
// outside the world), the segments' host square roots in scan order, and the plans. Every stage
// performs the reference forms' arithmetic (ProjectPixelInColumn, PlanStreak) operation for
// operation in IEEE double, so each plan is bit for bit theirs; only the host's square roots are
// asked for in another interleaving: all direction roots of a run before its segment roots.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "api/host_api.h"
#include "render/scatter_geometry.h"
#include "render/streak_walk.h"
#include "transfer/lane_set.h"

namespace fendrolith {

/// Streaks planned ahead of their drawing. Planning reads no output pixel, so a run of a row's
/// pixels is planned first (in stages over the whole run) and then drawn in scan order, which
/// keeps every merge in the order of the plain scan.
inline constexpr int32_t kPlannedRun = 64;

template <class Pixel>
struct PlannedStreak {
    StreakPlan<Pixel> plan;
    bool front;
};

namespace run_planning {

// The doubles a lane set plans in at a time: four in one AVX register where the caller is
// compiled for AVX2 (WithLaneSet), else two, in one SSE2 register (or another processor's
// vector, or two scalars). A vector wider than the target's own would have its comparisons
// split into scalars. No vector crosses a function boundary by value, so no call depends on
// which of those the caller was built for.
template <int32_t Width>
struct PlanVectors;
template <>
struct PlanVectors<2> {
    static constexpr int32_t kWidth = 2;
    using Doubles = double __attribute__((vector_size(16)));
    using Mask = decltype(Doubles{} < Doubles{});  // all bits set where true
};
template <>
struct PlanVectors<4> {
    static constexpr int32_t kWidth = 4;
    using Doubles = double __attribute__((vector_size(32)));
    using Mask = decltype(Doubles{} < Doubles{});
};
template <class LaneTag>
using PlanVectorsFor = PlanVectors<LaneTag::kSet == LaneSet::Avx2 ? 4 : 2>;

// Runs are filled up to a multiple of the widest vector; the extra lanes carry harmless values.
inline constexpr int32_t kWidestLanes = 4;
static_assert(kPlannedRun % kWidestLanes == 0, "a run fills whole vectors");
inline int32_t WholeLanes(int32_t count) {
    return (count + kWidestLanes - 1) / kWidestLanes * kWidestLanes;
}

template <class Vector>
void Load(Vector& v, const double* from) {
    std::memcpy(&v, from, sizeof v);
}
template <class Vector>
void Store(double* to, const Vector& v) {
    std::memcpy(to, &v, sizeof v);
}
template <class Mask>
void StoreMask(int64_t* to, const Mask& m) {
    std::memcpy(to, &m, sizeof m);
}
// Lane l of `v` from read(l), a double, or for a mask an int64_t.
template <class Vector, class Read>
void Gather(Vector& v, const Read& read) {
    using Lane = decltype(read(0));
    constexpr std::size_t kWidth = sizeof v / sizeof(Lane);
    Lane lanes[kWidth];
    for (std::size_t l = 0; l < kWidth; ++l) lanes[l] = read(static_cast<int32_t>(l));
    std::memcpy(&v, lanes, sizeof v);
}

// std::trunc lane by lane: a magnitude of 2^52 or more (and NaN) is already whole; below, the
// nearest whole number (the addition rounds it) less one where that rounded up, signed as v.
template <class Doubles>
void Truncate(Doubles& v) {
    using Mask = decltype(v < v);
    constexpr double kWhole = 4503599627370496.0;  // 2^52
    constexpr auto kSign = static_cast<int64_t>(0x8000000000000000ull);
    const Mask sign = Mask{} | kSign;
    Mask bits;
    std::memcpy(&bits, &v, sizeof v);
    const Mask magnitudeBits = bits & ~sign;
    Doubles magnitude;
    std::memcpy(&magnitude, &magnitudeBits, sizeof magnitude);
    Doubles whole = (magnitude + kWhole) - kWhole;
    whole = whole > magnitude ? whole - 1.0 : whole;
    Mask wholeBits;
    std::memcpy(&wholeBits, &whole, sizeof whole);
    wholeBits = wholeBits | (bits & sign);
    std::memcpy(&whole, &wholeBits, sizeof whole);
    v = magnitude < kWhole ? whole : v;
}

// What a lane of the projection reads of its column where it has no pixel.
inline constexpr ColumnTwist kNoColumn{};

/// One run in stages. Its lit pixels (nonzero alpha) keep scan order, and so do the streaks
/// left of them after the clip. Filled stage by stage; no member is read before its stage.
template <class Pixel>
struct alignas(32) RunBatch {
    // The lit pixels: draws, the direction root (its argument first), column and source.
    int32_t lit;
    double dx[kPlannedRun];
    double dy[kPlannedRun];
    double dz[kPlannedRun];
    double length[kPlannedRun];
    int32_t columnIndex[kPlannedRun];
    const ColumnTwist* column[kPlannedRun];
    Pixel source[kPlannedRun];
    // Their projections: the segment from the second time's place to the first's.
    double startX[kPlannedRun];
    double startY[kPlannedRun];
    double endX[kPlannedRun];
    double endY[kPlannedRun];
    int64_t visible[kPlannedRun];
    int64_t front[kPlannedRun];
    int64_t outside[kPlannedRun];  // the start lies outside the world: the clip moves it

    // The streaks that survive the clip, with their segment root (its argument first).
    int32_t streaks;
    int32_t pixel[kPlannedRun];  // which lit pixel
    double fromX[kPlannedRun];
    double fromY[kPlannedRun];
    double alongX[kPlannedRun];  // the clipped segment's extent
    double alongY[kPlannedRun];
    double coverage[kPlannedRun];
    double alpha[kPlannedRun];
    double span[kPlannedRun];
    // What PlanStreak makes of them.
    double steps[kPlannedRun];
    double sharedAlpha[kPlannedRun];
    double stepX[kPlannedRun];
    double stepY[kPlannedRun];
    int64_t kept[kPlannedRun];
};

// The generator's step applied n times, s -> s * multiplier + increment (mod 2^32).
struct GeneratorJump {
    uint32_t multiplier;
    uint32_t increment;
};

constexpr GeneratorJump JumpOf(uint64_t draws) {
    const uint32_t increment = AdvancedBy(DirectionGenerator{0}, draws).state;
    return {AdvancedBy(DirectionGenerator{1}, draws).state - increment, increment};
}

inline constexpr GeneratorJump kOneDraw = JumpOf(1);
inline constexpr GeneratorJump kTwoDraws = JumpOf(2);
inline constexpr GeneratorJump kThreeDraws = JumpOf(3);
static_assert(kOneDraw.multiplier == 1103515245u && kOneDraw.increment == 12345u,
              "one jump is NextDirection's step");

// Pixels [first, end) of a row: three draws each, lit or not, so that a pixel's direction
// depends only on its place in the scan; the lit ones are kept with their column. A pixel's
// three states are each one jump from the state before it, so its draws wait only on the
// pixel before (the same integers as three steps in a row). Every pixel is written, and only
// the lit ones counted: whether a pixel is lit would mislead the branch predictor.
template <class Pixel>
void DrawLitPixels(const Pixel* row, int32_t first, int32_t end, DirectionGenerator& generator,
                   RunBatch<Pixel>& batch) {
    int32_t lit = 0;
    uint32_t state = generator.state;
    for (int32_t k = first; k < end; ++k) {
        const uint32_t x = state * kOneDraw.multiplier + kOneDraw.increment;
        const uint32_t y = state * kTwoDraws.multiplier + kTwoDraws.increment;
        state = state * kThreeDraws.multiplier + kThreeDraws.increment;
        batch.dx[lit] = static_cast<double>(DirectionOf(x));
        batch.dy[lit] = static_cast<double>(DirectionOf(y));
        batch.dz[lit] = static_cast<double>(DirectionOf(state));
        batch.source[lit] = row[k];
        batch.columnIndex[lit] = k;
        lit += row[k].alpha != 0 ? 1 : 0;
    }
    generator.state = state;
    batch.lit = lit;
    for (int32_t i = lit; i < WholeLanes(lit); ++i) {
        batch.dx[i] = batch.dy[i] = batch.dz[i] = 0.0;
        batch.column[i] = &kNoColumn;
    }
}

// Each lit pixel's column in the render's tables.
template <class Pixel>
void FindColumns(const ColumnTwist* columns, RunBatch<Pixel>& batch) {
    for (int32_t i = 0; i < batch.lit; ++i) batch.column[i] = &columns[batch.columnIndex[i]];
}

// Each lit pixel's column made into `own`, as ProjectPixel makes it, where the render holds no
// column tables.
template <class Pixel>
void MakeColumns(const PixelScale& scale, const LayerFrame& frame, const TwistTable& table0,
                 const TwistTable& tableB, ColumnTwist* own, RunBatch<Pixel>& batch) {
    for (int32_t i = 0; i < batch.lit; ++i) {
        own[i] = MakeColumnTwist(scale, frame, batch.columnIndex[i], table0, tableB);
        batch.column[i] = &own[i];
    }
}

// The host's square root of every lit pixel's direction, in scan order; also for the pixels
// whose column has no place in the tables, as ProjectPixelInColumn asks before it looks.
template <class V, class Pixel>
void DirectionRoots(const HostInData& in, RunBatch<Pixel>& batch) {
    const int32_t lanes = WholeLanes(batch.lit);
    for (int32_t i = 0; i < lanes; i += V::kWidth) {
        typename V::Doubles dx, dy, dz;
        Load(dx, &batch.dx[i]);
        Load(dy, &batch.dy[i]);
        Load(dz, &batch.dz[i]);
        Store(&batch.length[i], dx * dx + dy * dy + dz * dz + 0.001);
    }
    for (int32_t i = 0; i < batch.lit; ++i) batch.length[i] = in.utils->squareRoot(batch.length[i]);
}

// One sample time's projected point in vector lanes (geometry_detail::ProjectAt); `near` where
// the point reaches to within one unit of the viewer.
template <class V>
struct ProjectedLanes {
    typename V::Doubles x;
    typename V::Doubles y;
    typename V::Doubles depth;
    typename V::Mask near;
};

// The lanes' twist matrices of one sample time.
template <class V>
struct TwistLanes {
    typename V::Doubles m00, m01, m10, m11;
};

template <class V>
void TwistsOf(const ColumnTwist* const* columns, TwistEntry ColumnTwist::*entry,
              TwistLanes<V>& lanes) {
    Gather(lanes.m00, [&](int32_t l) { return (columns[l]->*entry).m00; });
    Gather(lanes.m01, [&](int32_t l) { return (columns[l]->*entry).m01; });
    Gather(lanes.m10, [&](int32_t l) { return (columns[l]->*entry).m10; });
    Gather(lanes.m11, [&](int32_t l) { return (columns[l]->*entry).m11; });
}

template <class V, class Doubles = typename V::Doubles>
void ProjectLanes(const PixelScale& scale, const LayerFrame& frame, const Doubles& nx,
                  const Doubles& ny, const Doubles& nz, const Doubles& xl, double yl,
                  double scatter, const TwistLanes<V>& m, ProjectedLanes<V>& point) {
    const double push = 2.0 * scatter;
    const Doubles px = nx * push + (xl - frame.centreX);
    const Doubles py = ny * push + (yl - frame.centreY);
    const Doubles pz = nz * push;
    const Doubles turnedY = m.m00 * py + m.m01 * pz;
    const Doubles turnedZ = m.m10 * py + m.m11 * pz;
    const Doubles distance = turnedZ + frame.viewerDistance;
    const Doubles perspective = frame.viewerDistance / distance;
    point.x = (px * perspective + frame.centreX) * scale.sx;
    point.y = (turnedY * perspective + frame.centreY) * scale.sy;
    point.depth = turnedZ;
    point.near = distance < 1.0;
}

// ProjectPixelInColumn's arithmetic after its root for every lit pixel, both sample times in
// all lanes (nothing there has a side effect), then which starts the clip must move.
template <class V, class Pixel>
void ProjectLitPixels(const PixelScale& scale, const LayerFrame& frame, int32_t j,
                      double scatter0, double scatterB, const StreakTarget& target,
                      RunBatch<Pixel>& batch) {
    const double yl = static_cast<double>(j) * scale.invSy;
    const double upperX = static_cast<double>(target.width - 2);
    const double upperY = static_cast<double>(target.height - 2);
    const int32_t lanes = WholeLanes(batch.lit);
    using Doubles = typename V::Doubles;
    using Mask = typename V::Mask;
    for (int32_t i = 0; i < lanes; i += V::kWidth) {
        const ColumnTwist* const* columns = &batch.column[i];
        Doubles length, dx, dy, dz;
        Load(length, &batch.length[i]);
        Load(dx, &batch.dx[i]);
        Load(dy, &batch.dy[i]);
        Load(dz, &batch.dz[i]);
        const Doubles inv = 1.0 / length;
        const Doubles nx = inv * dx;
        const Doubles ny = inv * dy;
        const Doubles nz = inv * dz;
        Doubles xl;
        Mask inTables;
        Gather(xl, [&](int32_t l) { return columns[l]->xl; });
        Gather(inTables, [&](int32_t l) { return columns[l]->inTables ? int64_t{-1} : int64_t{0}; });
        TwistLanes<V> twist;  // filled twice below
        ProjectedLanes<V> first, second;
        TwistsOf(columns, &ColumnTwist::twist0, twist);
        ProjectLanes<V>(scale, frame, nx, ny, nz, xl, yl, scatter0, twist, first);
        TwistsOf(columns, &ColumnTwist::twistB, twist);
        ProjectLanes<V>(scale, frame, nx, ny, nz, xl, yl, scatterB, twist, second);
        StoreMask(&batch.visible[i], inTables & ~first.near & ~second.near);
        StoreMask(&batch.front[i], second.depth < 0.0);
        Store(&batch.startX[i], second.x);
        Store(&batch.startY[i], second.y);
        Store(&batch.endX[i], first.x);
        Store(&batch.endY[i], first.y);
        // NaN is neither below nor above a limit, so it is not moved, as in ClipStartOnAxis.
        StoreMask(&batch.outside[i], second.x < 0.0 || second.x > upperX || second.y < 0.0 ||
                                         second.y > upperY);
    }
}

// The visible pixels' streaks that survive the clip, in scan order: the clip is PlanStreak's
// own, taken only where the start lies outside; elsewhere it would leave everything as it is.
// Each is written and only the survivors counted, as in DrawLitPixels.
template <class Pixel>
void ClipStreaks(const StreakTarget& target, RunBatch<Pixel>& batch) {
    using streak_detail::ClipStartOnAxis;
    const double upperX = static_cast<double>(target.width - 2);
    const double upperY = static_cast<double>(target.height - 2);
    int32_t streaks = 0;
    for (int32_t i = 0; i < batch.lit; ++i) {
        StreakSegment s{batch.startX[i], batch.startY[i], batch.endX[i], batch.endY[i]};
        double coverage = 1.0;
        bool survives = batch.visible[i] != 0;
        if (survives && batch.outside[i] != 0) {
            survives = ClipStartOnAxis(upperX, s.startX, s.endX, s.startY, s.endY, coverage) &&
                       ClipStartOnAxis(upperY, s.startY, s.endY, s.startX, s.endX, coverage);
        }
        batch.pixel[streaks] = i;
        batch.fromX[streaks] = s.startX;
        batch.fromY[streaks] = s.startY;
        batch.alongX[streaks] = s.endX - s.startX;
        batch.alongY[streaks] = s.endY - s.startY;
        batch.coverage[streaks] = coverage;
        batch.alpha[streaks] = static_cast<double>(batch.source[i].alpha);
        streaks += survives ? 1 : 0;
    }
    batch.streaks = streaks;
    for (int32_t n = streaks; n < WholeLanes(streaks); ++n) {
        batch.fromX[n] = batch.fromY[n] = batch.alongX[n] = batch.alongY[n] = 0.0;
        batch.coverage[n] = batch.alpha[n] = 0.0;
    }
}

// The host's square root of every surviving streak's length, in scan order.
template <class V, class Pixel>
void SegmentRoots(const HostInData& in, RunBatch<Pixel>& batch) {
    const int32_t lanes = WholeLanes(batch.streaks);
    for (int32_t n = 0; n < lanes; n += V::kWidth) {
        typename V::Doubles dx, dy;
        Load(dx, &batch.alongX[n]);
        Load(dy, &batch.alongY[n]);
        Store(&batch.span[n], dx * dx + dy * dy);
    }
    for (int32_t n = 0; n < batch.streaks; ++n) {
        batch.span[n] = in.utils->squareRoot(batch.span[n]);
    }
}

// PlanStreak after its root: the step count, the shared alpha and which streaks are drawn.
template <class V, class Pixel>
void ShareAlpha(RunBatch<Pixel>& batch) {
    using Doubles = typename V::Doubles;
    using Mask = typename V::Mask;
    constexpr double kFar = streak_detail::kFarOutside;
    const int32_t lanes = WholeLanes(batch.streaks);
    for (int32_t n = 0; n < lanes; n += V::kWidth) {
        Doubles span, coverage, alpha, fromX, fromY, dx, dy;
        Load(span, &batch.span[n]);
        Load(coverage, &batch.coverage[n]);
        Load(alpha, &batch.alpha[n]);
        Load(fromX, &batch.fromX[n]);
        Load(fromY, &batch.fromY[n]);
        Load(dx, &batch.alongX[n]);
        Load(dy, &batch.alongY[n]);
        Doubles cut = -0.71 * span;
        Truncate(cut);
        const Doubles steps = 1.0 - cut;
        const Doubles sharedAlpha = (1.0 / (steps + 1.0)) * coverage * alpha;
        // |from| < kFar, written so that NaN fails it as fabs does.
        const Mask kept = sharedAlpha >= 1.0 && fromX < kFar && fromX > -kFar && fromY < kFar &&
                          fromY > -kFar;
        const Doubles inverse = 1.0 / steps;
        Store(&batch.steps[n], steps);
        Store(&batch.sharedAlpha[n], sharedAlpha);
        Store(&batch.stepX[n], dx * inverse);
        Store(&batch.stepY[n], dy * inverse);
        StoreMask(&batch.kept[n], kept);
    }
}

// The plans of the streaks kept, in scan order; returns how many. Only the kept streaks' values
// are narrowed: there the count and the alpha fit an int.
template <class Pixel>
int32_t WritePlans(const RunBatch<Pixel>& batch, PlannedStreak<Pixel>* planned) {
    using Channel = typename PixelTraits<Pixel>::Channel;
    int32_t count = 0;
    for (int32_t n = 0; n < batch.streaks; ++n) {
        if (batch.kept[n] == 0) continue;
        const int32_t i = batch.pixel[n];
        StreakPlan<Pixel>& plan = planned[count].plan;
        plan.x = static_cast<float>(batch.fromX[n]);
        plan.y = static_cast<float>(batch.fromY[n]);
        plan.stepX = static_cast<float>(batch.stepX[n]);
        plan.stepY = static_cast<float>(batch.stepY[n]);
        plan.stepCount = static_cast<int32_t>(batch.steps[n]);
        plan.source = batch.source[i];
        plan.source.alpha = static_cast<Channel>(static_cast<int32_t>(batch.sharedAlpha[n]));
        planned[count].front = batch.front[i] != 0;
        ++count;
    }
    return count;
}

}  // namespace run_planning
}  // namespace fendrolith
