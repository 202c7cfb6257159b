// The bodies of the transfer operators, inline so that a loop templated on its operator can
// inline the blend. Each takes (source or upper, destination or lower, result); the result may be
// either input pixel itself, so both inputs are read whole before anything is written.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__) && !defined(FENDROLITH_GENERIC_LANES)
#include <emmintrin.h>
#endif

#include "api/host_api.h"
#include "transfer/pixel_traits.h"

namespace fendrolith {
namespace transfer_detail {

// Integer type of the Over and Alpha Add mixing sums. Channels within the full value keep every
// sum below 2^30, so 32 bits would do; 16-bit channels above 32768 (a host may send up to 65535)
// overflow 32 bits, so the 16-bit form works in 64 bits and still gives the exact quotient.
template <class Pixel>
using MixInt = std::conditional_t<PixelTraits<Pixel>::kDeep, int64_t, int32_t>;

template <class Pixel>
struct MixWeights {
    MixInt<Pixel> upper;
    MixInt<Pixel> lower;
};

// A pixel's four channels as lanes of one vector, in the pixel's order (alpha, red, green,
// blue), so that the three colours of a blend go through each step together. Every lane takes
// exactly the steps the scalar formula takes; the alpha lane's result is not used.
using FloatLanes = float __attribute__((vector_size(16)));
using IntLanes = int32_t __attribute__((vector_size(16)));

using ByteLanes = uint8_t __attribute__((vector_size(4)));
using WordLanes = uint16_t __attribute__((vector_size(8)));

template <class Pixel>
using ChannelLanes = std::conditional_t<PixelTraits<Pixel>::kDeep, WordLanes, ByteLanes>;

#if defined(__SSE2__) && !defined(FENDROLITH_GENERIC_LANES)
// Lane conversions in SSE2 (every x86-64 processor), which the generic conversions below would
// spell out channel by channel. FENDROLITH_GENERIC_LANES builds the generic forms here too, so
// that they can be tested against the same pinned output.

// A 16-bit pixel's four channels in the low half of a register, the high half zero.
inline __m128i LoadPixel(const Pixel16& pixel) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&pixel));
}

inline FloatLanes ToFloatLanes(const Pixel8& pixel) {
    int32_t word;
    std::memcpy(&word, &pixel, sizeof pixel);
    const __m128i zero = _mm_setzero_si128();
    const __m128i bytes = _mm_cvtsi32_si128(word);
    return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(bytes, zero), zero));
}

inline FloatLanes ToFloatLanes(const Pixel16& pixel) {
    return _mm_cvtepi32_ps(_mm_unpacklo_epi16(LoadPixel(pixel), _mm_setzero_si128()));
}

// Every lane truncated toward zero; the lanes must lie within 0 ... 255.
inline Pixel8 ToPixel(FloatLanes lanes, Pixel8*) {
    __m128i values = _mm_cvttps_epi32(lanes);
    values = _mm_packs_epi32(values, values);
    values = _mm_packus_epi16(values, values);
    const int32_t word = _mm_cvtsi128_si32(values);
    Pixel8 pixel;
    std::memcpy(&pixel, &word, sizeof pixel);
    return pixel;
}

// Every lane truncated toward zero; the lanes must lie within 0 ... 65535. Shifted down by
// 32768 they fit the signed 16-bit pack, and flipping the top bit shifts them back.
inline Pixel16 ToPixel(FloatLanes lanes, Pixel16*) {
    __m128i values = _mm_sub_epi32(_mm_cvttps_epi32(lanes), _mm_set1_epi32(32768));
    values = _mm_xor_si128(_mm_packs_epi32(values, values), _mm_set1_epi16(-32768));
    Pixel16 pixel;
    std::memcpy(&pixel, &values, sizeof pixel);
    return pixel;
}

#else

template <class Pixel>
inline FloatLanes ToFloatLanes(const Pixel& pixel) {
    ChannelLanes<Pixel> channels;
    std::memcpy(&channels, &pixel, sizeof pixel);
    return __builtin_convertvector(channels, FloatLanes);
}

template <class Pixel>
inline Pixel ToPixel(FloatLanes lanes, Pixel*) {
    const ChannelLanes<Pixel> channels =
        __builtin_convertvector(__builtin_convertvector(lanes, IntLanes), ChannelLanes<Pixel>);
    Pixel pixel;
    std::memcpy(&pixel, &channels, sizeof pixel);
    return pixel;
}

#endif

// A blend's result from its lanes, each truncated toward zero; `alpha` replaces lane 0 first
// (exact: every channel value is an integer below 2^24), so the pixel is stored whole.
template <class Pixel>
inline Pixel LanesToPixel(FloatLanes lanes, typename PixelTraits<Pixel>::Channel alpha) {
    lanes[0] = static_cast<float>(alpha);
    return ToPixel(lanes, static_cast<Pixel*>(nullptr));
}

// How much of the upper and of the lower colour goes into the mix; a, b: upper and lower
// alpha, a nonzero.
template <class Pixel>
constexpr MixWeights<Pixel> OverWeights(MixInt<Pixel> a, MixInt<Pixel> b) {
    constexpr MixInt<Pixel> full = PixelTraits<Pixel>::kFull;
    if constexpr (PixelTraits<Pixel>::kDeep) {
        // Right shift of a negative weight (alpha above full) rounds down, as the host's did.
        return {a, ((full - a) * b) >> 15};
    } else {
        return {a * full, (full - a) * b};
    }
}

// Never divides by zero: a nonzero upper alpha keeps the sum of the weights at least 1, also for
// 16-bit alphas above the full value.
template <class Pixel>
constexpr typename PixelTraits<Pixel>::Channel MixChannel(MixInt<Pixel> lowerColour,
                                                          MixInt<Pixel> upperColour,
                                                          MixWeights<Pixel> w) {
    using Channel = typename PixelTraits<Pixel>::Channel;
    return static_cast<Channel>((lowerColour * w.lower + upperColour * w.upper) /
                                (w.lower + w.upper));
}

// The mixed colours of the 16-bit form, in double precision. An upper alpha within full keeps
// the weights non-negative and the divisor d below 2^17; each dividend n = Cl * wl + Cu * wu is
// then a non-negative integer below 2^33, exact in double with its products, and so is d. The
// division, rounded once, truncates to the integer quotient m exactly: a quotient that is not
// whole lies at least 1/d below m + 1, more than half a unit in the last place there, since
// d * (m + 1) < 2^53. Every quotient is a weighted mean of two channels, below 2^16.
#if defined(__SSE2__) && !defined(FENDROLITH_GENERIC_LANES)
inline Pixel16 MixColours(const Pixel16& lower, const Pixel16& upper, MixWeights<Pixel16> w,
                          uint16_t alpha) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i lowerLanes = _mm_unpacklo_epi16(LoadPixel(lower), zero);
    const __m128i upperLanes = _mm_unpacklo_epi16(LoadPixel(upper), zero);
    const __m128d lowerWeight = _mm_set1_pd(static_cast<double>(w.lower));
    const __m128d upperWeight = _mm_set1_pd(static_cast<double>(w.upper));
    const __m128d divisor = _mm_set1_pd(static_cast<double>(w.lower + w.upper));
    // Two lanes at a time: (alpha, red), then (green, blue).
    auto mix = [&](__m128i lowerPair, __m128i upperPair) {
        const __m128d dividends =
            _mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(lowerPair), lowerWeight),
                       _mm_mul_pd(_mm_cvtepi32_pd(upperPair), upperWeight));
        return _mm_cvttpd_epi32(_mm_div_pd(dividends, divisor));
    };
    const __m128i first = mix(lowerLanes, upperLanes);
    const __m128i second = mix(_mm_unpackhi_epi64(lowerLanes, lowerLanes),
                               _mm_unpackhi_epi64(upperLanes, upperLanes));
    // Below 2^16: shifted down by 32768 they fit the signed 16-bit pack, flipping the top bit
    // shifts them back.
    __m128i values = _mm_sub_epi32(_mm_unpacklo_epi64(first, second), _mm_set1_epi32(32768));
    values = _mm_xor_si128(_mm_packs_epi32(values, values), _mm_set1_epi16(-32768));
    values = _mm_insert_epi16(values, alpha, 0);
    Pixel16 pixel;
    std::memcpy(&pixel, &values, sizeof pixel);
    return pixel;
}
#else
inline Pixel16 MixColours(const Pixel16& lower, const Pixel16& upper, MixWeights<Pixel16> w,
                          uint16_t alpha) {
    const double divisor = static_cast<double>(w.lower + w.upper);
    auto mix = [&](int64_t lowerColour, int64_t upperColour) {
        const int64_t dividend = lowerColour * w.lower + upperColour * w.upper;
        return static_cast<uint16_t>(static_cast<int64_t>(static_cast<double>(dividend) / divisor));
    };
    return Pixel16{alpha, mix(lower.red, upper.red), mix(lower.green, upper.green),
                   mix(lower.blue, upper.blue)};
}
#endif

// The mixed colours of the 8-bit form, in single precision: the weights keep the divisor d at
// most 255 * 255 and each dividend n = Cl * wl + Cu * wu at most 255 * d, so n, its two
// products and d are integers below 2^24, exact in single precision. The division, rounded
// once, then truncates to the integer quotient m exactly: a quotient that is not whole lies at
// least 1/d below m + 1, more than half a unit in the last place there, since d * (m + 1)
// <= 65025 * 256 < 2^24.
inline Pixel8 MixColours(const Pixel8& lower, const Pixel8& upper, MixWeights<Pixel8> w,
                         uint8_t alpha) {
    const FloatLanes dividends = ToFloatLanes(lower) * static_cast<float>(w.lower) +
                                 ToFloatLanes(upper) * static_cast<float>(w.upper);
    return LanesToPixel<Pixel8>(dividends / static_cast<float>(w.lower + w.upper), alpha);
}

// x / 255 for 0 <= x <= 255 * 255, by shifts: exact over that whole range (checked below).
constexpr int32_t DivideBy255(int32_t x) { return (x + 1 + (x >> 8)) >> 8; }

constexpr bool DividesBy255Exactly() {
    for (int32_t x = 0; x <= 255 * 255; ++x) {
        if (DivideBy255(x) != x / 255) return false;
    }
    return true;
}
static_assert(DividesBy255Exactly());

// Upper alpha a over lower alpha b, stored in the channel's width.
template <class Pixel>
constexpr typename PixelTraits<Pixel>::Channel OverAlpha(MixInt<Pixel> a, MixInt<Pixel> b) {
    using Channel = typename PixelTraits<Pixel>::Channel;
    if constexpr (PixelTraits<Pixel>::kDeep) {
        return static_cast<Channel>(a + b - ((a * b) >> 15));
    } else {
        return static_cast<Channel>(a + b - DivideBy255(a * b));
    }
}

enum class MixedAlpha { Over, Sum };

// The colours of `upper` laid over `lower`; the alpha either composited or summed up to full.
template <class Pixel, MixedAlpha kAlpha>
inline void MixOver(const Pixel* upper, const Pixel* lower, Pixel* result) {
    using Traits = PixelTraits<Pixel>;
    using Channel = typename Traits::Channel;
    const Pixel u = *upper;
    const Pixel l = *lower;
    if (l.alpha == 0) {
        *result = u;
        return;
    }
    if constexpr (Traits::kOpaqueShortcut) {
        if (u.alpha == Traits::kFull) {
            *result = u;
            return;
        }
    }
    if (u.alpha == 0) {
        *result = l;
        return;
    }
    const MixWeights<Pixel> w = OverWeights<Pixel>(u.alpha, l.alpha);
    Channel alpha;
    if constexpr (kAlpha == MixedAlpha::Over) {
        alpha = OverAlpha<Pixel>(u.alpha, l.alpha);
    } else {
        alpha = static_cast<Channel>(std::min<int32_t>(u.alpha + l.alpha, Traits::kFull));
    }
    if constexpr (Traits::kDeep) {
        // An upper alpha above full (only from hosts that send over-range pixels) makes the
        // lower weight negative; such mixes divide exactly in integers.
        if (u.alpha > Traits::kFull) {
            *result = Pixel{alpha, MixChannel<Pixel>(l.red, u.red, w),
                            MixChannel<Pixel>(l.green, u.green, w),
                            MixChannel<Pixel>(l.blue, u.blue, w)};
            return;
        }
    }
    *result = MixColours(l, u, w, alpha);
}

enum class LightMode { Screen, Add };


// Screen and Add: single precision, every step rounded to float, the three colours in lanes.
// With ps = Cs * As and pd = Cd * Ad: Screen v = (pd + ps - (pd * ps) * k2) * inv, Add
// v = (pd + ps) * inv; then 0 where v <= 0, full where v >= full, else v truncated.
template <class Pixel, LightMode kMode>
inline Pixel LightColours(const Pixel& s, float as, const Pixel& d, float ad, float inv,
                          typename PixelTraits<Pixel>::Channel alpha) {
    const FloatLanes ps = ToFloatLanes(s) * as;
    const FloatLanes pd = ToFloatLanes(d) * ad;
    const FloatLanes sum = pd + ps;
    FloatLanes v;
    if constexpr (kMode == LightMode::Screen) {
        const FloatLanes product = pd * ps;
        const FloatLanes overlap = product * PixelTraits<Pixel>::kColourProductScale;
        const FloatLanes screened = sum - overlap;
        v = screened * inv;
    } else {
        v = sum * inv;
    }
    const FloatLanes zero = {};
    const FloatLanes full = zero + static_cast<float>(PixelTraits<Pixel>::kFull);
    v = v <= zero ? zero : v;
    v = v >= full ? full : v;
    return LanesToPixel<Pixel>(v, alpha);
}

template <class Pixel, LightMode kMode>
inline void LightBlend(const Pixel* source, const Pixel* destination, Pixel* result) {
    using Channel = typename PixelTraits<Pixel>::Channel;
    const Pixel s = *source;
    const Pixel d = *destination;
    if (d.alpha == 0) {
        *result = s;
        return;
    }
    if (s.alpha == 0) {
        *result = d;
        return;
    }
    const float as = s.alpha;
    const float ad = d.alpha;
    const float alphaSum = ad + as;
    const float alphaProduct = ad * as;
    const float overlap = alphaProduct * PixelTraits<Pixel>::kAlphaProductScale;
    // At least about 2 for any two nonzero alphas, so inv stays finite.
    const float e = alphaSum - overlap;
    const float inv = 1.0f / e;
    *result = LightColours<Pixel, kMode>(s, as, d, ad, inv,
                                         static_cast<Channel>(static_cast<int32_t>(e)));
}

}  // namespace transfer_detail

/// `upper` composited over `lower`. As the front operator: Over(source, destination).
template <class Pixel>
inline void Over(const Pixel* upper, const Pixel* lower, Pixel* result) {
    transfer_detail::MixOver<Pixel, transfer_detail::MixedAlpha::Over>(upper, lower, result);
}

/// The back operator of "Composite": the destination stays on top, Over(destination, source).
template <class Pixel>
inline void Under(const Pixel* source, const Pixel* destination, Pixel* result) {
    Over<Pixel>(destination, source, result);
}

/// Premultiplied colours screened, alphas composited.
template <class Pixel>
inline void Screen(const Pixel* source, const Pixel* destination, Pixel* result) {
    transfer_detail::LightBlend<Pixel, transfer_detail::LightMode::Screen>(source, destination,
                                                                           result);
}

/// Premultiplied colours added, alphas composited; colours clamp at full.
template <class Pixel>
inline void Add(const Pixel* source, const Pixel* destination, Pixel* result) {
    transfer_detail::LightBlend<Pixel, transfer_detail::LightMode::Add>(source, destination,
                                                                        result);
}

/// Colours mixed as Over(source, destination) does; alphas added up to full.
template <class Pixel>
inline void AlphaAdd(const Pixel* source, const Pixel* destination, Pixel* result) {
    transfer_detail::MixOver<Pixel, transfer_detail::MixedAlpha::Sum>(source, destination,
                                                                      result);
}

}  // namespace fendrolith
