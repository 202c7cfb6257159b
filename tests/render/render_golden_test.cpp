// Whole frames checked against a plain reference: the render pass written out once more, in
// one piece and straight from the description of the effect (own operators, own geometry, own
// streak walk, host maths taken from the C library as the test host does), plus checksums of
// the agreed pictures so that neither side can drift unnoticed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "render/band_runs.h"
#include "render/render_frame.h"
#include "transfer/pixel_traits.h"
#include "support/render_support.h"

namespace fendrolith {
namespace {

using render_test::FakeHost;
using render_test::TestWorld;

// ---- Reference, 8 and 16 bits side by side -------------------------------------------------

struct RefPixel {
    // Plain ints hold both depths: the largest product the operators form, 32768 * 32768 = 2^30,
    // still fits, so nothing needs widening.
    int a, r, g, b;
};

// Rows lie end to end without padding, index y * w + x. at() does no range check, so callers keep
// x and y inside; RefStreak does so with its edge test.
struct RefImage {
    int w, h;
    std::vector<RefPixel> px;
    RefPixel& at(int x, int y) { return px[static_cast<std::size_t>(y * w + x)]; }
};

// Tallies of the paths the reference took: front and back count drawn samples, clipped and stopped
// count streaks, hidden counts layer pixels dropped by the near test. The golden test sums them to
// prove its cases are not trivial.
struct RefStats {
    int front = 0, back = 0, clipped = 0, stopped = 0, hidden = 0;
};

int Colour(const RefPixel& p, int c) { return c == 0 ? p.r : c == 1 ? p.g : p.b; }
// The conditional yields an lvalue, so the assignment lands in the chosen channel; as in Colour,
// an index other than 0 or 1 means blue.
void SetColour(RefPixel& p, int c, int v) { (c == 0 ? p.r : c == 1 ? p.g : p.b) = v; }

// Over(U, L): U on top of L.
RefPixel RefOver(bool deep, RefPixel U, RefPixel L) {
    int a = U.a, b = L.a;
    // The two zero-alpha exits come before the divisions below: once both alphas are above 0 the
    // sum of weights cannot be 0. With both at 0 the upper pixel is returned, colours included.
    if (b == 0) return U;
    if (!deep && a == 255) return U;
    if (a == 0) return L;
    RefPixel R{};
    if (deep) {
        // Union of two coverages with 32768 as one: a = b = 16384 gives 32768 - 8192 = 24576.
        R.a = static_cast<uint16_t>(a + b - ((a * b) >> 15));
        // The lower pixel counts with what the upper one leaves uncovered. This weight is rounded
        // down before the colour division, unlike the 8-bit branch, so the two formulas are not
        // interchangeable.
        int wL = ((32768 - a) * b) >> 15;
        for (int c = 0; c < 3; ++c) SetColour(R, c, (Colour(L, c) * wL + Colour(U, c) * a) / (wL + a));
    } else {
        R.a = static_cast<uint8_t>(a + b - (a * b) / 255);
        // Both weights stay scaled by 255 and are not divided first, so the colour is rounded down
        // once, in the final division.
        int wU = a * 255, wL = (255 - a) * b;
        for (int c = 0; c < 3; ++c)
            SetColour(R, c, (Colour(L, c) * wL + Colour(U, c) * wU) / (wL + wU));
    }
    return R;
}

// Colours are multiplied by their alphas, combined as a sum or a screen, and divided by the joined
// alpha. Source and destination play equal parts, so front and back make no difference here.
RefPixel RefScreenOrAdd(bool deep, bool screen, RefPixel S, RefPixel D) {
    // These exits also keep the reciprocal of e finite, because e is above 0 when both alphas are.
    if (D.a == 0) return S;
    if (S.a == 0) return D;
    float k1, k2;
    // The 8-bit factors are given as float bit patterns, so their exact value does not hang on how
    // a decimal or a quotient is rounded. The deep factors are powers of two and exact as written.
    uint32_t bits1 = 0x3B808081u, bits2 = 0x37810182u;
    if (deep) {
        k1 = 1.0f / 32768.0f;
        k2 = 1.0f / 1073741824.0f;
    } else {
        std::memcpy(&k1, &bits1, 4);
        std::memcpy(&k2, &bits2, 4);
    }
    float As = static_cast<float>(S.a), Ad = static_cast<float>(D.a);
    // The float steps are written one operation at a time because their order fixes the rounding.
    // A regrouped formula can differ in the last bit and, after truncation, by a whole channel
    // value.
    float sum = Ad + As;
    float prod = Ad * As;
    float scaled = prod * k1;
    float e = sum - scaled;
    RefPixel R{};
    // The stored alpha is truncated, but the colours below are divided by the untruncated e.
    R.a = static_cast<int>(e);
    float inv = 1.0f / e;
    int M = deep ? 32768 : 255;
    for (int c = 0; c < 3; ++c) {
        float ps = static_cast<float>(Colour(S, c)) * As;
        float pd = static_cast<float>(Colour(D, c)) * Ad;
        float v;
        if (screen) {
            float both = pd + ps;
            float cross = pd * ps;
            float crossScaled = cross * k2;
            // The product of two weighted colours is brought back to the scale of one. At 16 bits
            // with everything full, pd = ps = 2^30, cross = 2^60 and crossScaled = 2^30, so v =
            // 2^30 / 32768 = 32768.
            float diff = both - crossScaled;
            v = diff * inv;
        } else {
            float both = pd + ps;
            // A plain sum can exceed the range: two full 16-bit pixels give 2^31 / 32768 = 65536,
            // which the clamp below brings to 32768.
            v = both * inv;
        }
        int out;
        // Clamping happens on the float, before the cast, so the conversion to int stays in range.
        if (v <= 0.0f) out = 0;
        else if (v >= static_cast<float>(M)) out = M;
        else out = static_cast<int>(v);
        SetColour(R, c, out);
    }
    return R;
}

// Colours are mixed as for S over D, but the alphas are added and capped instead of united: 200
// and 200 in 8 bits give 255, where RefOver would give 244.
RefPixel RefAlphaAdd(bool deep, RefPixel S, RefPixel D) {
    if (D.a == 0) return S;
    if (S.a == 0) return D;
    RefPixel R{};
    if (deep) {
        int wD = ((32768 - S.a) * D.a) >> 15;
        for (int c = 0; c < 3; ++c)
            SetColour(R, c, (Colour(D, c) * wD + Colour(S, c) * S.a) / (wD + S.a));
        R.a = S.a + D.a > 32768 ? 32768 : S.a + D.a;
    } else {
        if (S.a == 255) return S;
        int wS = S.a * 255, wD = (255 - S.a) * D.a;
        for (int c = 0; c < 3; ++c)
            SetColour(R, c, (Colour(D, c) * wD + Colour(S, c) * wS) / (wD + wS));
        R.a = S.a + D.a > 255 ? 255 : S.a + D.a;
    }
    return R;
}

// S is the streak sample and D what the picture already holds. Only the default branch looks at
// front: it swaps the operands, so a sample behind slides under the existing pixel.
RefPixel RefMerge(bool deep, int mode, bool front, RefPixel S, RefPixel D) {
    switch (mode) {
        case 2: return RefScreenOrAdd(deep, true, S, D);
        case 3: return RefScreenOrAdd(deep, false, S, D);
        case 4: return RefAlphaAdd(deep, S, D);
        default: return front ? RefOver(deep, S, D) : RefOver(deep, D, S);
    }
}

// Everything one frame depends on apart from the layer's pixels. The same scene feeds RefRender
// and the host set up in RenderThroughThePass, so both sides see identical input.
struct RefScene {
    bool deep = false;
    int mode = 1;
    int currentTime = 0, timeStep = 1;
    int shutterAngle = 0, shutterPhase = 0;  // Fixed16 raw
    int dsxNum = 1, dsxDen = 1, dsyNum = 1, dsyDen = 1, parNum = 1, parDen = 1;
    // Raw Fixed16 values at the first and the second sample time.
    int scatter[2] = {0, 0}, right[2] = {0, 0}, left[2] = {0, 0};
    int layerW = 0, layerH = 0, outW = 0, outH = 0;
};

// Draws from (sx, sy) towards (ex, ey). The start is moved onto the picture if needed, while the
// end is left alone and the walk simply stops at the edge. Alpha is shared among the samples of
// the full walk.
void RefStreak(const RefScene& s, RefImage& out, double sx, double sy, double ex, double ey,
               RefPixel src, bool front, RefStats& stats) {
    int W = out.w, H = out.h;
    // Fraction of the streak left after clipping; it scales the alpha, so a cut streak does not
    // become denser.
    double c = 1.0;
    bool clipped = false;
    // Horizontal.
    if (sx < 0) {
        if (ex < 0) return;
        // Fraction of the way at which the streak enters. From -10 to 10, t = 0.5: the start moves
        // to 0 and half the coverage remains.
        double t = -sx / (ex - sx);
        sy = sy + (ey - sy) * t;
        sx = 0;
        c = 1 - t;
        clipped = true;
    } else if (sx > W - 2) {
        if (ex > W - 2) return;
        // The limit is W - 2, not W - 1, because a sample also writes the column to its right.
        // With W = 9 the last starting column is 7.
        double t = -(sx - (W - 2)) / (ex - sx);
        sy = sy + (ey - sy) * t;
        sx = W - 2;
        c = 1 - t;
        clipped = true;
    }
    // Vertical.
    if (sy < 0) {
        if (ey < 0) return;
        double t = -sy / (ey - sy);
        sx = sx + (ex - sx) * t;
        sy = 0;
        // This t is measured on what the horizontal cut left over, hence the product: half of a
        // half leaves 0.25. The vertical test must therefore run on the already moved sy.
        c = c * (1 - t);
        clipped = true;
    } else if (sy > H - 2) {
        if (ey > H - 2) return;
        double t = -(sy - (H - 2)) / (ey - sy);
        sx = sx + (ex - sx) * t;
        sy = H - 2;
        c = c * (1 - t);
        clipped = true;
    }
    double dx = ex - sx, dy = ey - sy;
    double len = std::sqrt(dx * dx + dy * dy);
    // Equals 1 + floor(0.71 * len), as the cast truncates a negative number towards zero. A length
    // of 10 gives 8 steps, and a length of 0 still gives 1, so the divisions by n are defined.
    int n = 1 - static_cast<int>(-0.71 * len);
    // n steps have n + 1 samples, and each gets an equal part: alpha 255 with n = 8 and full
    // coverage gives 28.
    int a = static_cast<int>((1.0 / (n + 1)) * c * src.a);
    src.a = a;
    // A streak whose share rounds to 0 is left out before it is counted as clipped.
    if (a == 0) return;
    if (clipped) ++stats.clipped;
    float x = static_cast<float>(sx), y = static_cast<float>(sy);
    // Steps are worked out in double and then narrowed; the walk adds them up in float. The
    // accumulated rounding can decide which pixel a sample falls in, so i * step would not be
    // equivalent.
    float stx = static_cast<float>(dx * (1.0 / n)), sty = static_cast<float>(dy * (1.0 / n));
    float af = static_cast<float>(a);
    for (int i = 0; i <= n; ++i) {
        int ix = static_cast<int>(std::floor(x)), iy = static_cast<int>(std::floor(y));
        // The two-by-two footprint must fit as a whole. The first sample that does not fit ends
        // the streak rather than being skipped.
        if (ix < 0 || ix >= W - 1 || iy < 0 || iy >= H - 1) {
            ++stats.stopped;
            return;
        }
        float fx = x - static_cast<float>(ix), fy = y - static_cast<float>(iy);
        float gx = 1 - fx, gy = 1 - fy;
        float t00 = gx * af, t10 = af * fx;
        // Bilinear weights, each truncated separately, so the four may add up to less than a.
        // Their order matches px and py: upper left, upper right, lower left, lower right.
        int w[4] = {static_cast<int>(gy * t00), static_cast<int>(gy * t10),
                    static_cast<int>(fy * t00), static_cast<int>(fy * t10)};
        int px[4] = {ix, ix + 1, ix, ix + 1}, py[4] = {iy, iy, iy + 1, iy + 1};
        for (int q = 0; q < 4; ++q) {
            RefPixel sample = src;
            sample.a = w[q];
            // Merging is done in place, so later samples see what earlier ones of the same streak
            // left, and the order of calls affects the result.
            out.at(px[q], py[q]) = RefMerge(s.deep, s.mode, front, sample, out.at(px[q], py[q]));
        }
        if (front) ++stats.front; else ++stats.back;
        x = x + stx;
        y = y + sty;
    }
}

// Each visible layer pixel becomes a particle, pushed out in a random direction, rotated and
// projected at two times; the streak joins the two positions. Pixels are handled row by row, and
// that order matters since the merges build on each other.
RefImage RefRender(const RefScene& s, const RefImage& layer, RefStats& stats) {
    RefImage out{s.outW, s.outH, std::vector<RefPixel>(static_cast<std::size_t>(s.outW * s.outH))};
    // The pixel aspect ratio enters inverted: 10/11 gives 1.1, and with a horizontal downsample of
    // 1/2 scx becomes 0.55.
    double aspect = static_cast<double>(s.parDen) / static_cast<double>(s.parNum);
    double scx = static_cast<double>(s.dsxNum) * aspect / static_cast<double>(s.dsxDen);
    double scy = static_cast<double>(s.dsyNum) / static_cast<double>(s.dsyDen);
    double ix = 1 / scx, iy = 1 / scy;
    // Geometry runs in undownsampled units, with the layer's width doubling as the viewing
    // distance F. The 8 wide downsampled layer thus measures 8 / 0.55, about 14.5.
    double Wl = layer.w * ix, Hl = layer.h * iy, cx = Wl * 0.5, cy = Hl * 0.5, F = Wl;

    // Entries 0 to 320 span the layer from its left to its right edge; interpolation reads entry i
    // + 1, so the table has to reach past the last i.
    double S[2], T[2][322][4];
    for (int q = 0; q < 2; ++q) {
        S[q] = s.scatter[q] / 65536.0;
        double R = s.right[q] / 65536.0, L = s.left[q] / 65536.0;
        for (int k = 0; k < 322; ++k) {
            // 0.003125 is 1/320, so entry 0 carries the left twist, entry 320 the right one, and
            // those between a linear blend, turned from degrees into radians.
            double ang = (k * R * 0.003125 + (320 - k) * L * 0.003125) * 0.017453292519943295;
            T[q][k][0] = std::cos(ang);
            T[q][k][1] = std::sin(ang);
            T[q][k][2] = std::sin(ang);
            T[q][k][3] = -std::cos(ang);
        }
    }
    uint32_t seed = 1024;
    auto draw = [&seed] {
        // Unsigned arithmetic makes the overflow wrap in a defined way. The result takes 15 bits,
        // times 4 less 65534, which spans -65534 to 65534 evenly around zero.
        seed = seed * 1103515245u + 12345u;
        return 4 * static_cast<int>((seed >> 16) & 0x7FFF) - 65534;
    };
    for (int j = 0; j < layer.h; ++j) {
        for (int k = 0; k < layer.w; ++k) {
            // The three draws happen before the transparency test, so a transparent pixel uses up
            // its numbers too and the directions of later pixels do not depend on the layer's
            // content. The declarators are evaluated left to right: x, y, z.
            double dx = draw(), dy = draw(), dz = draw();
            RefPixel src = layer.px[static_cast<std::size_t>(j * layer.w + k)];
            if (src.a == 0) continue;
            double len = std::sqrt(dx * dx + dy * dy + dz * dz + 0.001), inv = 1 / len;
            double nx = inv * dx, ny = inv * dy, nz = inv * dz;
            double xl = k * ix, yl = j * iy;
            // Position in the twist table: column 7 of an 8 wide layer gives 280, whatever the
            // scaling.
            double u = xl * 320 / Wl;
            int i = static_cast<int>(std::floor(u));
            double f = u - i;
            double X[2], Y[2], Z[2];
            bool seen = true;
            for (int q = 0; q < 2 && seen; ++q) {
                double m[4];
                // The matrix entries are interpolated, not the angle, so between two table columns
                // the result is only nearly a rotation.
                for (int e = 0; e < 4; ++e) m[e] = (T[q][i + 1][e] - T[q][i][e]) * f + T[q][i][e];
                // Particles move out by twice the scatter value, measured from the layer's centre,
                // which is the origin of the rotation.
                double Px = nx * (2 * S[q]) + (xl - cx), Py = ny * (2 * S[q]) + (yl - cy),
                       Pz = nz * (2 * S[q]);
                // The turn is about the horizontal axis through the centre, so Px is unaffected.
                // At angle 0, Yt is Py and Zt is -Pz.
                double Yt = m[0] * Py + m[1] * Pz, Zt = m[2] * Py + m[3] * Pz;
                double D = Zt + F;
                // Closer than one unit to the viewer, the particle is dropped for the whole frame,
                // even if its other sample time would be visible. This also keeps the division by
                // D away from zero.
                if (D < 1) {
                    seen = false;
                    break;
                }
                // At Zt = 0 the factor is 1, so an unmoved pixel lands back on its own column and
                // row.
                double p = F / D;
                X[q] = (Px * p + cx) * scx;
                Y[q] = (Yt * p + cy) * scy;
                Z[q] = Zt;
            }
            if (!seen) {
                ++stats.hidden;
                continue;
            }
            // The streak starts at the second sample time and ends at the first, so clipping moves
            // the second position. Front or back also follows the second time's depth alone;
            // negative is nearer to the viewer.
            RefStreak(s, out, X[1], Y[1], X[0], Y[0], src, Z[1] < 0, stats);
        }
    }
    return out;
}

// ---- The same scene through the render pass ---------------------------------------------------

int SampleTime(const RefScene& s, bool second) {
    // Shutter values are 16.16 fractions of a time step, and the shift rounds down: 1001 * -16384
    // gives -250.25 and so -251, which turns time 1001 into 750.
    int t0 = s.currentTime + ((s.timeStep * s.shutterPhase) >> 16);
    int t1 = t0 + ((s.timeStep * s.shutterAngle) >> 16);
    if (!second) return t0;
    // With a shutter too short to reach another time unit, the second sample is taken one whole
    // step later, so the two sets of parameter values stay at different times.
    return t1 != t0 ? t1 : t0 + s.timeStep;
}

// Repeatable pseudo-random layer: the same pattern and size give the same pixels at each call,
// which the checksums rely on. Colours are picked independently of alpha and may exceed it.
RefImage MakeLayer(const RefScene& s, uint32_t pattern) {
    RefImage layer{s.layerW, s.layerH,
                   std::vector<RefPixel>(static_cast<std::size_t>(s.layerW * s.layerH))};
    const int M = s.deep ? 32768 : 255;
    uint32_t v = pattern;
    for (RefPixel& p : layer.px) {
        v = v * 747796405u + 2891336453u;
        // Two bits choose the kind of alpha: one value in four means transparent, one means
        // opaque, and the other two take an arbitrary alpha, so the operators' shortcuts and full
        // formulas both get work.
        const int kind = static_cast<int>((v >> 28) % 4);
        p.a = kind == 0 ? 0 : kind == 1 ? M : static_cast<int>((v >> 8) % static_cast<uint32_t>(M + 1));
        p.r = static_cast<int>((v >> 3) % static_cast<uint32_t>(M + 1));
        p.g = static_cast<int>((v >> 11) % static_cast<uint32_t>(M + 1));
        p.b = static_cast<int>((v >> 17) % static_cast<uint32_t>(M + 1));
    }
    return layer;
}

// Hands the scene to the pass as a host would and returns the visible pixels. Without workers the
// host's pointer stays null.
template <class Pixel>
std::vector<Pixel> RenderThroughThePass(const RefScene& s, const RefImage& layer,
                                        RenderWorkers* workers = nullptr) {
    using Channel = typename PixelTraits<Pixel>::Channel;
    FakeHost host;
    host.workers = workers;
    host.in.currentTime = s.currentTime;
    host.in.timeStep = s.timeStep;
    host.in.shutterAngle = s.shutterAngle;
    host.in.shutterPhase = s.shutterPhase;
    host.in.downsampleX = {s.dsxNum, static_cast<uint32_t>(s.dsxDen)};
    host.in.downsampleY = {s.dsyNum, static_cast<uint32_t>(s.dsyDen)};
    host.in.pixelAspectRatio = {s.parNum, static_cast<uint32_t>(s.parDen)};
    host.SetParamRaw(ParamTransferMode, s.mode);
    // Values are set at exactly the two times SampleTime works out, so a pass that samples
    // elsewhere would not pick up the scene's values.
    for (int q = 0; q < 2; ++q) {
        const int32_t t = SampleTime(s, q == 1);
        host.SetParamRawAt(ParamScatter, t, s.scatter[q]);
        host.SetParamRawAt(ParamRightTwist, t, s.right[q]);
        host.SetParamRawAt(ParamLeftTwist, t, s.left[q]);
    }
    // The layer is stored bottom-up with padding and the output with a different padding, so code
    // that assumes tightly packed rows would give a wrong picture.
    TestWorld<Pixel> world = render_test::PaddedWorld<Pixel>(s.layerW, s.layerH, 1, true);
    for (int y = 0; y < s.layerH; ++y) {
        for (int x = 0; x < s.layerW; ++x) {
            const RefPixel& p = layer.px[static_cast<std::size_t>(y * s.layerW + x)];
            world.at(x, y) = Pixel{static_cast<Channel>(p.a), static_cast<Channel>(p.r),
                                  static_cast<Channel>(p.g), static_cast<Channel>(p.b)};
        }
    }
    TestWorld<Pixel> output = render_test::PaddedWorld<Pixel>(s.outW, s.outH, 2);
    EXPECT_EQ(host.Render(world.world(), output.world()), HostErrNone);
    EXPECT_TRUE(output.OutsideUntouched());
    return output.Pixels();
}

template <class Pixel>
std::vector<Pixel> ToPixels(const RefImage& image) {
    using Channel = typename PixelTraits<Pixel>::Channel;
    std::vector<Pixel> pixels;
    for (const RefPixel& p : image.px) {
        pixels.push_back({static_cast<Channel>(p.a), static_cast<Channel>(p.r),
                          static_cast<Channel>(p.g), static_cast<Channel>(p.b)});
    }
    return pixels;
}

// One scene, the seed of its layer and the expected checksum; name appears in failure messages.
struct GoldenCase {
    const char* name;
    RefScene scene;
    uint32_t pattern;
    uint64_t hash;  // FNV-1a of the agreed picture
};

RefScene Scene(bool deep, int mode, int w, int h, int outW, int outH) {
    RefScene s;
    s.deep = deep;
    s.mode = mode;
    s.layerW = w;
    s.layerH = h;
    s.outW = outW;
    s.outH = outH;
    return s;
}

// Builds the same eight scenes for 8 and then for 16 bits, 16 in total. The checksums are matched
// by position, so a new or moved case needs its hash moved likewise.
std::vector<GoldenCase> GoldenCases() {
    std::vector<GoldenCase> cases;
    for (int deep = 0; deep < 2; ++deep) {
        for (int mode = 1; mode <= 4; ++mode) {
            // Scatter and twist, streaks crossing the edges.
            RefScene s = Scene(deep != 0, mode, 9, 7, 9, 7);
            // Half a shutter on a step of 2 puts the samples at times 48 and 49.
            s.currentTime = 48;
            s.timeStep = 2;
            s.shutterAngle = 32768;
            s.scatter[0] = 3 << 16;
            s.scatter[1] = 5 << 16;
            s.right[0] = 25 << 16;
            s.right[1] = 40 << 16;
            // The positive value is shifted and then negated, as shifting a negative number left
            // is not defined before C++20.
            s.left[0] = -(15 << 16);
            s.left[1] = -(10 << 16);
            // The trailing 0 is a placeholder that the loop at the end replaces with the real
            // checksum.
            cases.push_back({"scatter and twist", s, 11u + static_cast<uint32_t>(mode), 0});
        }
        // Downsampled, non-square pixels, shutter phase, output larger than the layer.
        RefScene d = Scene(deep != 0, 1, 8, 6, 11, 9);
        d.currentTime = 1001;
        d.timeStep = 1001;
        d.shutterPhase = -16384;
        d.shutterAngle = 45875;
        // Here the samples fall at 750 and 1450, the second being 750 + floor(700.69).
        d.dsxNum = 1;
        d.dsxDen = 2;
        d.dsyNum = 1;
        d.dsyDen = 2;
        d.parNum = 10;
        d.parDen = 11;
        d.scatter[0] = 4 << 16;
        d.scatter[1] = 7 << 16;
        d.right[1] = 60 << 16;
        cases.push_back({"downsampled", d, 5, 0});
        // Twist only, near ninety degrees on a tall layer: near test at work.
        RefScene t = Scene(deep != 0, 2, 3, 12, 6, 12);
        // With F = 3 and the layer almost edge-on, row 0 lies 6 from the centre and gets D of
        // about 3 - 6 = -3, so it is hidden, while the lower rows stay visible.
        t.right[0] = 88 << 16;
        t.left[0] = 89 << 16;
        t.right[1] = 89 << 16;
        t.left[1] = 90 << 16;
        cases.push_back({"tall twisted", t, 9, 0});
        // 1 x 1 and 3 x 3 layers.
        // A one-pixel layer stands one unit from the viewer: a twist alone keeps it in view.
        RefScene one = Scene(deep != 0, 3, 1, 1, 3, 3);
        // Column 0 takes the left twist, which is 0 here, so D = F = 1 just passes the near test.
        // Scatter towards the viewer would hide the pixel.
        one.right[0] = 30 << 16;
        one.right[1] = 30 << 16;
        cases.push_back({"single pixel", one, 3, 0});
        RefScene three = Scene(deep != 0, 4, 3, 3, 3, 3);
        three.scatter[0] = 1 << 15;
        three.scatter[1] = 1 << 16;
        cases.push_back({"three by three", three, 4, 0});
    }
    const uint64_t hashes[] = {
        0x4768a58a05003507ull,  // scatter and twist 8-bit mode 1
        0x72d663a1d80dc8c3ull,  // scatter and twist 8-bit mode 2
        0x4437edbc88de1bc2ull,  // scatter and twist 8-bit mode 3
        0xc36fede73cc97bd4ull,  // scatter and twist 8-bit mode 4
        0x75142bce1810cea2ull,  // downsampled 8-bit mode 1
        0x5cd56db67fc16db5ull,  // tall twisted 8-bit mode 2
        0x5de43893e5f480bcull,  // single pixel 8-bit mode 3
        0x380dfe3afa888b4cull,  // three by three 8-bit mode 4
        0x790517e9f7ded8ceull,  // scatter and twist 16-bit mode 1
        0xbbec7bfd70e094dbull,  // scatter and twist 16-bit mode 2
        0x3ec8d3e9763b3418ull,  // scatter and twist 16-bit mode 3
        0xf75d68b7c51d7306ull,  // scatter and twist 16-bit mode 4
        0x615e590829264a7bull,  // downsampled 16-bit mode 1
        0xd4df7c11c9eb0d7eull,  // tall twisted 16-bit mode 2
        0xbfbc628e45fb5fe8ull,  // single pixel 16-bit mode 3
        0x2d6be2cce8584332ull,  // three by three 16-bit mode 4
    };
    // The loop runs over the cases, so the table above must hold at least as many entries.
    for (std::size_t i = 0; i < cases.size(); ++i) cases[i].hash = hashes[i];
    return cases;
}

// Two independent checks: the pass against the reference, pixel by pixel, and the pass against the
// stored checksum. A change made alike to both sides passes the first but fails the second.
TEST(RenderGolden, FramesMatchThePlainReferenceAndTheirChecksums) {
    RefStats total;
    for (const GoldenCase& c : GoldenCases()) {
        RefStats stats;
        const RefImage layer = MakeLayer(c.scene, c.pattern);
        const RefImage expected = RefRender(c.scene, layer, stats);
        total.front += stats.front;
        total.back += stats.back;
        total.clipped += stats.clipped;
        total.stopped += stats.stopped;
        total.hidden += stats.hidden;
        const std::string what = std::string(c.name) + (c.scene.deep ? " 16-bit" : " 8-bit") +
                                 " mode " + std::to_string(c.scene.mode);
        uint64_t hash = 0;
        if (c.scene.deep) {
            const std::vector<Pixel16> actual = RenderThroughThePass<Pixel16>(c.scene, layer);
            EXPECT_TRUE(render_test::SamePixels(actual, ToPixels<Pixel16>(expected))) << what;
            hash = render_test::HashPixels(actual);
        } else {
            const std::vector<Pixel8> actual = RenderThroughThePass<Pixel8>(c.scene, layer);
            EXPECT_TRUE(render_test::SamePixels(actual, ToPixels<Pixel8>(expected))) << what;
            hash = render_test::HashPixels(actual);
        }
        EXPECT_EQ(hash, c.hash) << what;
    }
    // The cases reach every path they are meant to.
    EXPECT_GT(total.front, 0);
    EXPECT_GT(total.back, 0);
    EXPECT_GT(total.clipped, 0);
    EXPECT_GT(total.stopped, 0);
    EXPECT_GT(total.hidden, 0);
}

// The pass on several threads gives the agreed pictures, streaks crossing bands included.
TEST(RenderGolden, EveryThreadCountGivesTheAgreedPictures) {
    // The tallest picture has 12 rows, so 16 and 64 threads also cover having more threads than
    // rows.
    for (const int32_t threads : {2, 3, 7, 16, 64}) {
        RenderWorkers workers(threads);
        for (const GoldenCase& c : GoldenCases()) {
            // The reference is not rendered again; the checksum already ties the picture to it
            // through the test above.
            const RefImage layer = MakeLayer(c.scene, c.pattern);
            const uint64_t hash =
                c.scene.deep
                    ? render_test::HashPixels(RenderThroughThePass<Pixel16>(c.scene, layer, &workers))
                    : render_test::HashPixels(RenderThroughThePass<Pixel8>(c.scene, layer, &workers));
            EXPECT_EQ(hash, c.hash) << c.name << (c.scene.deep ? " 16-bit" : " 8-bit") << " mode "
                                    << c.scene.mode << ", " << threads << " threads";
        }
    }
}

}  // namespace
}  // namespace fendrolith
