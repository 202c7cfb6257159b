/*
 * Counts the samples a render's streaks draw by repeating its geometry without writing a pixel.
 * Each visible pixel gets a pseudo-random direction, is displaced and twisted at two times, and
 * the streak between the two projected points is clipped and walked. Every square root is tallied
 * with its argument, and the render benchmark compares that tally with the render's own, so
 * formulas, constants and the order of operations here have to change together with the render's.
 */
#include "bench/streak_census.h"

#include <cmath>
#include <cstring>

namespace fendrolith::bench {
namespace {

// Acts on (y, z) only, so the twist turns points about the horizontal axis.
struct Matrix {
    double m00, m01, m10, m11;
};

// Lengths are in full-size, square-pixel units; sx and sy turn them back into layer pixels. At
// half size with square pixels, a layer 960 wide has sx 0.5, width 1920 and cx 960.
struct Geometry {
    double sx, sy, invSx, invSy;
    double width, height, cx, cy, viewer;
};

struct Point {
    double x, y;
};

// A root taken with std::sqrt directly would be missing from the tally.
double Sqrt(double value, HostCounters* host) {
    ++host->squareRoots;
    host->squareRootArguments += MixDouble(value);
    return std::sqrt(value);
}

Geometry MakeGeometry(const FrameSetup& setup, int32_t width, int32_t height) {
    Geometry g{};
    const double aspect = static_cast<double>(setup.pixelAspect.den) /
                          static_cast<double>(setup.pixelAspect.num);
    g.sx = static_cast<double>(setup.downsampleX.num) * aspect /
           static_cast<double>(setup.downsampleX.den);
    g.sy = static_cast<double>(setup.downsampleY.num) / static_cast<double>(setup.downsampleY.den);
    g.invSx = 1.0 / g.sx;
    g.invSy = 1.0 / g.sy;
    g.width = width * g.invSx;
    g.height = height * g.invSy;
    g.cx = g.width * 0.5;
    g.cy = g.height * 0.5;
    g.viewer = g.width;
    return g;
}

// Entry 0 holds the left twist and entry 320 the right, in degrees until the last factor. With
// right 25 and left -15, entry 160 is 12.5 - 7.5 = 5 degrees.
void BuildTable(double right, double left, Matrix* table) {
    for (int k = 0; k < 322; ++k) {
        const double angle =
            (k * right * 0.003125 + (320 - k) * left * 0.003125) * 0.017453292519943295;
        const double c = std::cos(angle);
        const double s = std::sin(angle);
        table[k] = {c, s, s, -c};
    }
}

double Lerp(double a, double b, double f) { return (b - a) * f + a; }

// Projects one sample time's displaced point; false when it fails the near test.
bool Project(const Geometry& g, const Matrix& m, double nx, double ny, double nz, double scatter,
             double xl, double yl, Point* point) {
    const double px = nx * (2 * scatter) + (xl - g.cx);
    const double py = ny * (2 * scatter) + (yl - g.cy);
    const double pz = nz * (2 * scatter);
    const double y1 = m.m00 * py + m.m01 * pz;
    const double z1 = m.m10 * py + m.m11 * pz;
    const double d = z1 + g.viewer;
    // Drops points behind the viewer or less than one unit in front, which also keeps the division
    // below away from zero.
    if (d < 1) return false;
    const double p = g.viewer / d;
    *point = {(px * p + g.cx) * g.sx, (y1 * p + g.cy) * g.sy};
    return true;
}

// Clips one coordinate of the start against [0, limit]; false when nothing is drawn.
bool ClipStart(double* start, double* end, double* otherStart, double otherEnd, double limit,
               double* coverage) {
    double edge;
    if (*start < 0) {
        if (*end < 0) return false;
        edge = 0;
    } else if (*start > limit) {
        if (*end > limit) return false;
        edge = limit;
    } else {
        return true;
    }
    // The share of the streak cut off. From -10 to 30 with the edge at 0, t is 0.25: the other
    // coordinate moves a quarter of the way and coverage falls to 0.75. The end lies on the far
    // side of the edge or on it, so the divisor is not zero.
    const double t = -(*start - edge) / (*end - *start);
    *otherStart = *otherStart + (otherEnd - *otherStart) * t;
    *start = edge;
    *coverage = *coverage * (1 - t);
    return true;
}

// The samples one streak draws.
int64_t CountStreak(Point start, Point end, int32_t alpha, int32_t width, int32_t height,
                    StreakCensus* census) {
    double coverage = 1.0;
    if (!ClipStart(&start.x, &end.x, &start.y, end.y, width - 2, &coverage)) return 0;
    // Works on the start that the x clip may already have moved, so the two clips cannot be
    // swapped freely.
    if (!ClipStart(&start.y, &end.y, &start.x, end.x, height - 2, &coverage)) return 0;
    const double dx = end.x - start.x;
    const double dy = end.y - start.y;
    ++census->streaks;
    const double length = Sqrt(dx * dx + dy * dy, &census->host);
    // The cast truncates toward zero: length 10 gives -7 and n = 8, and length 0 still gives n =
    // 1, so 1.0 / n is defined.
    const int32_t n = 1 - static_cast<int32_t>(-0.71 * length);
    // Alpha is shared among n + 1 samples. Alpha 8 over 9 samples truncates to 0 and nothing is
    // drawn, though the streak and its root are already counted.
    const auto a = static_cast<int32_t>(1.0 / (n + 1) * coverage * alpha);
    if (a == 0) return 0;
    float x = static_cast<float>(start.x);
    float y = static_cast<float>(start.y);
    const auto stepX = static_cast<float>(dx * (1.0 / n));
    const auto stepY = static_cast<float>(dy * (1.0 / n));
    int64_t drawn = 0;
    for (int32_t i = 0; i <= n; ++i) {
        const auto ix = static_cast<int32_t>(std::floor(x));
        const auto iy = static_cast<int32_t>(std::floor(y));
        if (ix < 0 || ix >= width - 1 || iy < 0 || iy >= height - 1) break;
        ++drawn;
        // Adding up in float lets rounding build up; computing start + i * step could cross a
        // pixel edge at another sample and change the count.
        x = x + stepX;
        y = y + stepY;
    }
    return drawn;
}

int32_t AlphaAt(const PixelWorld& world, int32_t x, int32_t y) {
    const unsigned char* row = host::WorldRow(world, y);
    if (host::IsDeep(world)) {
        Pixel16 p;
        std::memcpy(&p, row + static_cast<size_t>(x) * sizeof p, sizeof p);
        return p.alpha;
    }
    return row[static_cast<size_t>(x) * sizeof(Pixel8)];
}

}  // namespace

StreakCensus TakeStreakCensus(const FrameSetup& setup, const PixelWorld& input,
                              const PixelWorld& output) {
    StreakCensus census;
    const int32_t t0 = setup.currentTime + ((setup.timeStep * setup.shutterPhase) >> 16);
    const int32_t t1 = t0 + ((setup.timeStep * setup.shutterAngle) >> 16);
    // With a closed shutter the second time is one whole step later.
    const int32_t tB = t1 != t0 ? t1 : t0 + setup.timeStep;
    auto value = [](const ParamTrack& track, int32_t time) { return track.At(time) / 65536.0; };
    const double s0 = value(setup.scatter, t0), r0 = value(setup.rightTwist, t0),
                 l0 = value(setup.leftTwist, t0);
    const double sB = value(setup.scatter, tB), rB = value(setup.rightTwist, tB),
                 lB = value(setup.leftTwist, tB);
    // The empty census tells the render benchmark to report the frame as a copy.
    if (s0 == 0 && r0 == 0 && l0 == 0 && sB == 0 && rB == 0 && lB == 0) return census;

    const Geometry g = MakeGeometry(setup, input.width, input.height);
    Matrix table0[322], tableB[322];
    BuildTable(r0, l0, table0);
    BuildTable(rB, lB, tableB);

    uint32_t state = 1024;
    auto draw = [&state] {
        state = state * 1103515245u + 12345u;
        // Fifteen bits mapped to -65534 ... 65534 in steps of 4; the values nearest zero are -2
        // and 2.
        return 4 * static_cast<int32_t>((state >> 16) & 0x7FFF) - 65534;
    };
    for (int32_t j = 0; j < input.height; ++j) {
        for (int32_t k = 0; k < input.width; ++k) {
            // Drawn before the alpha test, so transparent pixels use up three numbers too;
            // skipping them would change the direction of every later pixel.
            const double dx = draw(), dy = draw(), dz = draw();
            const int32_t alpha = AlphaAt(input, k, j);
            if (alpha == 0) continue;
            ++census.projectedPixels;
            const double inv = 1 / Sqrt(dx * dx + dy * dy + dz * dz + 0.001, &census.host);
            const double nx = inv * dx, ny = inv * dy, nz = inv * dz;
            const double xl = k * g.invSx, yl = j * g.invSy;
            // Position in the table: column 963 of 1920 gives 160.5, halfway between entries 160
            // and 161.
            const double u = xl * 320 / g.width;
            const auto i = static_cast<int32_t>(std::floor(u));
            const double f = u - i;
            auto interpolate = [&](const Matrix* t) {
                return Matrix{Lerp(t[i].m00, t[i + 1].m00, f), Lerp(t[i].m01, t[i + 1].m01, f),
                              Lerp(t[i].m10, t[i + 1].m10, f), Lerp(t[i].m11, t[i + 1].m11, f)};
            };
            Point first, second;
            if (!Project(g, interpolate(table0), nx, ny, nz, s0, xl, yl, &first)) continue;
            if (!Project(g, interpolate(tableB), nx, ny, nz, sB, xl, yl, &second)) continue;
            // The streak runs from the second time to the first. Only its start is clipped with a
            // loss of coverage, so swapping the points could change the count.
            census.samples += CountStreak(second, first, alpha, output.width, output.height, &census);
        }
    }
    return census;
}

}  // namespace fendrolith::bench
