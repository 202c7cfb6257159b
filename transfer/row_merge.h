// A sample merged into one row of its footprint, two neighbouring output pixels, in one go: the
// two pixels' channels side by side in vector lanes, every rule of the operator turned into a
// lane selection instead of a branch. Each lane takes exactly the steps of the per-pixel
// operator (transfer/operators.h), so the bytes are the same; the two pixels are distinct, so
// merging them together is the same as merging them one after the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "api/host_api.h"
#include "transfer/lane_set.h"
#include "transfer/operators.h"
#include "transfer/pixel_traits.h"
#include "transfer/transfer_ops.h"

#ifdef FENDROLITH_X86_LANES
#include <immintrin.h>
#endif

namespace fendrolith {

#ifdef FENDROLITH_X86_LANES
namespace row_detail {

// ---- lanes of a pixel pair: eight 16-bit lanes, alpha red green blue of the left pixel, then
// of the right pixel.

// Each pixel loaded on its own: a neighbouring sample has often just stored an overlapping
// pair, and a load that lies within one earlier store is forwarded from it, a load that spans
// two is not.
// (The empty statement keeps the compiler from joining the two loads into one.)
inline __m128i LoadPair(const Pixel8* left) {
    int32_t word;
    std::memcpy(&word, left, sizeof word);
    __m128i first = _mm_cvtsi32_si128(word);
    __asm__("" : "+x"(first));
    std::memcpy(&word, left + 1, sizeof word);
    const __m128i pair = _mm_unpacklo_epi32(first, _mm_cvtsi32_si128(word));
    return _mm_unpacklo_epi8(pair, _mm_setzero_si128());
}

inline __m128i LoadPair(const Pixel16* left) {
    __m128i first = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(left));
    __asm__("" : "+x"(first));
    return _mm_unpacklo_epi64(first, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(left + 1)));
}

inline void StorePair(Pixel8* left, __m128i lanes) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(left), _mm_packus_epi16(lanes, lanes));
}

inline void StorePair(Pixel16* left, __m128i lanes) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(left), lanes);
}

// The source's channels in both pixels of the pair.
inline __m128i SourcePair(const Pixel8& source) {
    int32_t word;
    std::memcpy(&word, &source, sizeof word);
    const __m128i one = _mm_unpacklo_epi8(_mm_cvtsi32_si128(word), _mm_setzero_si128());
    return _mm_unpacklo_epi64(one, one);
}

inline __m128i SourcePair(const Pixel16& source) {
    const __m128i one = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&source));
    return _mm_unpacklo_epi64(one, one);
}

// The source pair carrying its two weights as alphas.
inline __m128i WithWeights(__m128i source, int32_t left, int32_t right) {
    return _mm_insert_epi16(_mm_insert_epi16(source, left, 0), right, 4);
}

// Each pixel's alpha in all four of its lanes.
inline __m128i SpreadAlpha(__m128i pair) {
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(pair, 0), 0);
}

// Lanes 0 and 4 (the alphas) from `alphas`, the others from `colours`.
inline __m128i JoinAlpha(__m128i alphas, __m128i colours) {
    const __m128i alphaLanes = _mm_set_epi16(0, 0, 0, -1, 0, 0, 0, -1);
    return _mm_or_si128(_mm_and_si128(alphaLanes, alphas), _mm_andnot_si128(alphaLanes, colours));
}

inline __m128i Select(__m128i mask, __m128i yes, __m128i no) {
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

inline __m128 Select(__m128 mask, __m128 yes, __m128 no) {
    return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no));
}

// The pair's lanes as floats (exact: every channel is below 2^16), left pixel and right pixel.
struct FloatPair {
    __m128 left;
    __m128 right;
};

inline FloatPair ToFloats(__m128i pair) {
    const __m128i zero = _mm_setzero_si128();
    return {_mm_cvtepi32_ps(_mm_unpacklo_epi16(pair, zero)),
            _mm_cvtepi32_ps(_mm_unpackhi_epi16(pair, zero))};
}

// Float lanes truncated toward zero into 16-bit lanes; every lane within 0 ... 65535. Shifted
// down by 32768 they fit the signed pack, and flipping the top bit shifts them back.
inline __m128i ToLanes(__m128 left, __m128 right) {
    const __m128i half = _mm_set1_epi32(32768);
    const __m128i packed = _mm_packs_epi32(_mm_sub_epi32(_mm_cvttps_epi32(left), half),
                                           _mm_sub_epi32(_mm_cvttps_epi32(right), half));
    return _mm_xor_si128(packed, _mm_set1_epi16(-32768));
}

// (a * b) >> 15 of unsigned 16-bit lanes, kept to 16 bits.
inline __m128i ProductShifted15(__m128i a, __m128i b) {
    return _mm_or_si128(_mm_slli_epi16(_mm_mulhi_epu16(a, b), 1),
                        _mm_srli_epi16(_mm_mullo_epi16(a, b), 15));
}

// The same in one 256-bit register of eight float lanes, for the AVX2 set.
[[gnu::target("avx2")]] inline __m256 ToFloatsWide(__m128i pair) {
    return _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(pair));
}

// Truncated toward zero into 16-bit lanes; every lane within 0 ... 65535.
[[gnu::target("avx2")]] inline __m128i ToLanesWide(__m256 lanes) {
    const __m256i values = _mm256_cvttps_epi32(lanes);
    return _mm_packus_epi32(_mm256_castsi256_si128(values), _mm256_extracti128_si256(values, 1));
}

[[gnu::target("avx2")]] inline __m256 SelectWide(__m256 mask, __m256 yes, __m256 no) {
    return _mm256_blendv_ps(no, yes, mask);
}

// ---- Over and Alpha Add: the colours of `upper` laid over `lower`.

// 8-bit colours in eight float lanes, for the AVX2 sets: the steps of MixColourLanes below, up
// to the quotient that is then truncated. `a` and `b` are the upper and lower alphas.
[[gnu::target("avx2")]] inline __m256 MixColourFloats8(__m256 lower, __m256 upper, __m256 a,
                                                       __m256 b) {
    const __m256 full = _mm256_set1_ps(255.0f);
    const __m256 upperWeight = _mm256_mul_ps(a, full);
    const __m256 lowerWeight = _mm256_mul_ps(_mm256_sub_ps(full, a), b);
    const __m256 dividend = _mm256_add_ps(_mm256_mul_ps(lower, lowerWeight),
                                          _mm256_mul_ps(upper, upperWeight));
    const __m256 divisor =
        _mm256_max_ps(_mm256_add_ps(lowerWeight, upperWeight), _mm256_set1_ps(1.0f));
    return _mm256_div_ps(dividend, divisor);
}

// 8-bit colours in eight lanes at once.
[[gnu::target("avx2")]] inline __m128i MixColourLanes8Avx2(__m128i lower, __m128i upper,
                                                           __m128i upperAlpha,
                                                           __m128i lowerAlpha) {
    const __m256 a = ToFloatsWide(upperAlpha);
    const __m256 b = ToFloatsWide(lowerAlpha);
    return ToLanesWide(MixColourFloats8(ToFloatsWide(lower), ToFloatsWide(upper), a, b));
}

// 8-bit colours: single precision, exact (see MixColours in transfer/operators.h).
template <class Lanes>
inline __m128i MixColourLanes(__m128i lower, __m128i upper, __m128i upperAlpha,
                              __m128i lowerAlpha, Pixel8*) {
    if constexpr (Lanes::kSet == LaneSet::Avx2) {
        return MixColourLanes8Avx2(lower, upper, upperAlpha, lowerAlpha);
    }
    const __m128 full = _mm_set1_ps(255.0f);
    const FloatPair a = ToFloats(upperAlpha);
    const FloatPair b = ToFloats(lowerAlpha);
    const FloatPair l = ToFloats(lower);
    const FloatPair u = ToFloats(upper);
    auto mix = [&](__m128 lc, __m128 uc, __m128 aa, __m128 bb) {
        const __m128 upperWeight = _mm_mul_ps(aa, full);
        const __m128 lowerWeight = _mm_mul_ps(_mm_sub_ps(full, aa), bb);
        const __m128 dividend = _mm_add_ps(_mm_mul_ps(lc, lowerWeight), _mm_mul_ps(uc, upperWeight));
        // A zero sum only where a rule takes a whole pixel instead; kept from dividing by zero.
        const __m128 divisor = _mm_max_ps(_mm_add_ps(lowerWeight, upperWeight), _mm_set1_ps(1.0f));
        return _mm_div_ps(dividend, divisor);
    };
    return ToLanes(mix(l.left, u.left, a.left, b.left), mix(l.right, u.right, a.right, b.right));
}

// 16-bit colours: double precision, exact for an upper alpha within full (see MixColours in
// transfer/operators.h); the caller leaves other alphas to the per-pixel operator.
inline __m128d Divisor(__m128d lowerWeight, __m128d upperWeight) {
    return _mm_max_pd(_mm_add_pd(lowerWeight, upperWeight), _mm_set1_pd(1.0));
}

inline __m128i MixPixel16(__m128i lower32, __m128i upper32, __m128d lowerWeight,
                          __m128d upperWeight, __m128d divisor) {
    auto mix = [&](__m128i lowerTwo, __m128i upperTwo) {
        const __m128d dividend = _mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(lowerTwo), lowerWeight),
                                            _mm_mul_pd(_mm_cvtepi32_pd(upperTwo), upperWeight));
        return _mm_cvttpd_epi32(_mm_div_pd(dividend, divisor));
    };
    return _mm_unpacklo_epi64(mix(lower32, upper32),
                              mix(_mm_srli_si128(lower32, 8), _mm_srli_si128(upper32, 8)));
}

// The AVX2 form, for a pair: MixColourQuad below with the pair as its top row.
[[gnu::target("avx2")]] inline __m128i MixColourPairAvx2(__m128i lower, __m128i upper,
                                                         __m128i upperAlpha, __m128i lowerAlpha);

template <class Lanes>
inline __m128i MixColourLanes(__m128i lower, __m128i upper, __m128i upperAlpha,
                              __m128i lowerAlpha, Pixel16*) {
    if constexpr (Lanes::kSet == LaneSet::Avx2) {
        return MixColourPairAvx2(lower, upper, upperAlpha, lowerAlpha);
    } else {
        const __m128i zero = _mm_setzero_si128();
        // wL = ((32768 - a) * b) >> 15; at most b, so it stays within 16 bits.
        const __m128i lowerWeight16 =
            ProductShifted15(_mm_sub_epi16(_mm_set1_epi16(-32768), upperAlpha), lowerAlpha);
        const __m128i upperWeight32 = _mm_unpacklo_epi16(upperAlpha, zero);
        const __m128i lowerWeight32 = _mm_unpacklo_epi16(lowerWeight16, zero);
        const __m128i upperWeight32Right = _mm_unpackhi_epi16(upperAlpha, zero);
        const __m128i lowerWeight32Right = _mm_unpackhi_epi16(lowerWeight16, zero);
        // The weights are the same in all four lanes of a pixel: two of them make a double pair.
        const __m128d upperWeight = _mm_cvtepi32_pd(upperWeight32);
        const __m128d lowerWeight = _mm_cvtepi32_pd(lowerWeight32);
        const __m128d upperWeightRight = _mm_cvtepi32_pd(upperWeight32Right);
        const __m128d lowerWeightRight = _mm_cvtepi32_pd(lowerWeight32Right);
        const __m128i left = MixPixel16(_mm_unpacklo_epi16(lower, zero),
                                        _mm_unpacklo_epi16(upper, zero), lowerWeight, upperWeight,
                                        Divisor(lowerWeight, upperWeight));
        const __m128i right = MixPixel16(_mm_unpackhi_epi16(lower, zero),
                                         _mm_unpackhi_epi16(upper, zero), lowerWeightRight,
                                         upperWeightRight,
                                         Divisor(lowerWeightRight, upperWeightRight));
        const __m128i half = _mm_set1_epi32(32768);
        const __m128i packed =
            _mm_packs_epi32(_mm_sub_epi32(left, half), _mm_sub_epi32(right, half));
        return _mm_xor_si128(packed, _mm_set1_epi16(-32768));
    }
}

// Upper alpha a over lower alpha b, as OverAlpha in transfer/operators.h.
inline __m128i OverAlphaLanes(__m128i a, __m128i b, Pixel8*) {
    const __m128i product = _mm_mullo_epi16(a, b);  // at most 255 * 255
    const __m128i quotient = _mm_srli_epi16(
        _mm_add_epi16(_mm_add_epi16(product, _mm_set1_epi16(1)), _mm_srli_epi16(product, 8)), 8);
    return _mm_sub_epi16(_mm_add_epi16(a, b), quotient);
}

inline __m128i OverAlphaLanes(__m128i a, __m128i b, Pixel16*) {
    return _mm_sub_epi16(_mm_add_epi16(a, b), ProductShifted15(a, b));
}

// min(a + b, full).
inline __m128i SummedAlphaLanes(__m128i a, __m128i b, Pixel8*) {
    return _mm_min_epi16(_mm_add_epi16(a, b), _mm_set1_epi16(255));
}

inline __m128i SummedAlphaLanes(__m128i a, __m128i b, Pixel16*) {
    const __m128i sum = _mm_adds_epu16(a, b);
    return _mm_sub_epi16(sum, _mm_subs_epu16(sum, _mm_set1_epi16(-32768)));
}

inline __m128i EqualTo(__m128i lanes, int16_t value) {
    return _mm_cmpeq_epi16(lanes, _mm_set1_epi16(value));
}

// Whether any alpha lane lies above 32768 (only from hosts that send over-range pixels).
inline bool AboveFull(__m128i alphas) {
    const __m128i excess = _mm_subs_epu16(alphas, _mm_set1_epi16(-32768));
    return _mm_movemask_epi8(_mm_cmpeq_epi16(excess, _mm_setzero_si128())) != 0xFFFF;
}

// Whether any alpha lane of either lies above 32768.
inline bool AboveFull(__m128i alphas, __m128i others) {
    const __m128i full = _mm_set1_epi16(-32768);
    const __m128i excess = _mm_or_si128(_mm_subs_epu16(alphas, full), _mm_subs_epu16(others, full));
    return _mm_movemask_epi8(_mm_cmpeq_epi16(excess, _mm_setzero_si128())) != 0xFFFF;
}

template <class Pixel, RowOp kOp>
inline void PerPixel(const Pixel* upper, const Pixel* lower, Pixel* result) {
    if constexpr (kOp == RowOp::AlphaAdd) {
        transfer_detail::MixOver<Pixel, transfer_detail::MixedAlpha::Sum>(upper, lower, result);
    } else {
        transfer_detail::MixOver<Pixel, transfer_detail::MixedAlpha::Over>(upper, lower, result);
    }
}

template <class Pixel, RowOp kOp, class Lanes>
inline __m128i MixOverPair(__m128i upper, __m128i lower) {
    using Traits = PixelTraits<Pixel>;
    const __m128i a = SpreadAlpha(upper);
    const __m128i b = SpreadAlpha(lower);
    Pixel* const depth = nullptr;
    __m128i alpha;
    if constexpr (kOp == RowOp::AlphaAdd) {
        alpha = SummedAlphaLanes(a, b, depth);
    } else {
        alpha = OverAlphaLanes(a, b, depth);
    }
    const __m128i mixed = JoinAlpha(alpha, MixColourLanes<Lanes>(lower, upper, a, b, depth));
    // First matching rule: a transparent lower pixel (or, in 8 bits, an opaque upper one) takes
    // the upper pixel; a transparent upper pixel keeps the lower one.
    __m128i takeUpper = EqualTo(b, 0);
    // In 16 bits a full upper alpha mixes to the upper pixel itself (the lower weight is 0, the
    // alpha full): taken whole, as the AVX2 form of MixColourLanes needs.
    if constexpr (Traits::kOpaqueShortcut || (Traits::kDeep && Lanes::kSet == LaneSet::Avx2)) {
        takeUpper = _mm_or_si128(takeUpper, EqualTo(a, static_cast<int16_t>(Traits::kFull)));
    }
    return Select(takeUpper, upper, Select(EqualTo(a, 0), lower, mixed));
}

// ---- Screen and Add: single precision, every step rounded to float.

// The colours and alphas of LightPair below in eight float lanes, for the AVX2 sets: the same
// steps, and zero where `skipped` (a rule takes the pixel whole).
struct LightFloats {
    __m256 colours;
    __m256 alphas;
};

template <class Pixel, RowOp kOp>
[[gnu::target("avx2")]] inline LightFloats LightFloatLanes(__m256 sc, __m256 dc, __m256 sa,
                                                           __m256 da, __m256 skipped) {
    using Traits = PixelTraits<Pixel>;
    const __m256 zero = _mm256_setzero_ps();
    const __m256 full = _mm256_set1_ps(static_cast<float>(Traits::kFull));
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 alphaSum = _mm256_add_ps(da, sa);
    const __m256 overlap =
        _mm256_mul_ps(_mm256_mul_ps(da, sa), _mm256_set1_ps(Traits::kAlphaProductScale));
    const __m256 e = _mm256_sub_ps(alphaSum, overlap);
    const __m256 inv = _mm256_div_ps(one, SelectWide(skipped, one, e));
    const __m256 ps = _mm256_mul_ps(sc, sa);
    const __m256 pd = _mm256_mul_ps(dc, da);
    const __m256 sum = _mm256_add_ps(pd, ps);
    __m256 v;
    if constexpr (kOp == RowOp::Screen) {
        const __m256 screened = _mm256_sub_ps(
            sum, _mm256_mul_ps(_mm256_mul_ps(pd, ps), _mm256_set1_ps(Traits::kColourProductScale)));
        v = _mm256_mul_ps(screened, inv);
    } else {
        v = _mm256_mul_ps(sum, inv);
    }
    v = SelectWide(_mm256_cmp_ps(v, zero, _CMP_LE_OQ), zero, v);
    v = SelectWide(_mm256_cmp_ps(v, full, _CMP_GE_OQ), full, v);
    return {SelectWide(skipped, zero, v), SelectWide(skipped, zero, e)};
}

// The same for one pair of pixels, in eight lanes at once.
template <class Pixel, RowOp kOp>
[[gnu::target("avx2")]] inline __m128i LightLanesAvx2(__m128i source, __m128i destination,
                                                      __m128i as16, __m128i ad16, __m128i skip) {
    const __m256 sa = ToFloatsWide(as16);
    const __m256 da = ToFloatsWide(ad16);
    const __m256 sc = ToFloatsWide(source);
    const __m256 dc = ToFloatsWide(destination);
    const __m256 skipped = _mm256_castsi256_ps(_mm256_cvtepi16_epi32(skip));
    const LightFloats light = LightFloatLanes<Pixel, kOp>(sc, dc, sa, da, skipped);
    return JoinAlpha(ToLanesWide(light.alphas), ToLanesWide(light.colours));
}

template <class Pixel, RowOp kOp, class Lanes>
inline __m128i LightPair(__m128i source, __m128i destination) {
    using Traits = PixelTraits<Pixel>;
    const __m128i as16 = SpreadAlpha(source);
    const __m128i ad16 = SpreadAlpha(destination);
    const __m128i takeSource = EqualTo(ad16, 0);
    const __m128i keepDestination = EqualTo(as16, 0);
    if constexpr (Lanes::kSet == LaneSet::Avx2) {
        const __m128i mixed = LightLanesAvx2<Pixel, kOp>(
            source, destination, as16, ad16, _mm_or_si128(takeSource, keepDestination));
        return Select(takeSource, source, Select(keepDestination, destination, mixed));
    }
    const FloatPair as = ToFloats(as16);
    const FloatPair ad = ToFloats(ad16);
    const FloatPair s = ToFloats(source);
    const FloatPair d = ToFloats(destination);
    const __m128 zero = _mm_setzero_ps();
    const __m128 full = _mm_set1_ps(static_cast<float>(Traits::kFull));
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128i skip = _mm_or_si128(takeSource, keepDestination);
    const __m128 skipLeft = _mm_castsi128_ps(_mm_unpacklo_epi16(skip, skip));
    const __m128 skipRight = _mm_castsi128_ps(_mm_unpackhi_epi16(skip, skip));
    struct Blend {
        __m128 colours;
        __m128 alpha;
    };
    auto blend = [&](__m128 sc, __m128 dc, __m128 sa, __m128 da, __m128 skipped) {
        const __m128 alphaSum = _mm_add_ps(da, sa);
        const __m128 overlap = _mm_mul_ps(_mm_mul_ps(da, sa), _mm_set1_ps(Traits::kAlphaProductScale));
        const __m128 e = _mm_sub_ps(alphaSum, overlap);
        // Pixels a rule takes whole may have e = 0; they are kept from dividing by it.
        const __m128 inv = _mm_div_ps(one, Select(skipped, one, e));
        const __m128 ps = _mm_mul_ps(sc, sa);
        const __m128 pd = _mm_mul_ps(dc, da);
        const __m128 sum = _mm_add_ps(pd, ps);
        __m128 v;
        if constexpr (kOp == RowOp::Screen) {
            const __m128 screened = _mm_sub_ps(
                sum, _mm_mul_ps(_mm_mul_ps(pd, ps), _mm_set1_ps(Traits::kColourProductScale)));
            v = _mm_mul_ps(screened, inv);
        } else {
            v = _mm_mul_ps(sum, inv);
        }
        v = Select(_mm_cmple_ps(v, zero), zero, v);
        v = Select(_mm_cmpge_ps(v, full), full, v);
        return Blend{Select(skipped, zero, v), Select(skipped, zero, e)};
    };
    const Blend left = blend(s.left, d.left, as.left, ad.left, skipLeft);
    const Blend right = blend(s.right, d.right, as.right, ad.right, skipRight);
    const __m128i mixed =
        JoinAlpha(ToLanes(left.alpha, right.alpha), ToLanes(left.colours, right.colours));
    return Select(takeSource, source, Select(keepDestination, destination, mixed));
}

// ---- a whole footprint in one 256-bit register, for the AVX2 set: the top row's pair in the
// low half, the bottom row's in the high half, each half laid out as a pair above. Every lane
// takes the steps of its pair's lane; only the integer steps, which a 256-bit instruction does
// for both rows at once, are shared.

[[gnu::target("avx2")]] inline __m256i JoinRows(__m128i top, __m128i bottom) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(top), bottom, 1);
}

[[gnu::target("avx2")]] inline __m128i TopRow(__m256i quad) {
    return _mm256_castsi256_si128(quad);
}

[[gnu::target("avx2")]] inline __m128i BottomRow(__m256i quad) {
    return _mm256_extracti128_si256(quad, 1);
}

[[gnu::target("avx2")]] inline __m256i SpreadAlphaQuad(__m256i quad) {
    return _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(quad, 0), 0);
}

// `mask` lanes all ones or all zeros.
[[gnu::target("avx2")]] inline __m256i SelectQuad(__m256i mask, __m256i yes, __m256i no) {
    return _mm256_blendv_epi8(no, yes, mask);
}

// Lanes 0 and 4 of each row (the alphas) from `alphas`.
[[gnu::target("avx2")]] inline __m256i JoinAlphaQuad(__m256i alphas, __m256i colours) {
    return _mm256_blend_epi16(colours, alphas, 0x11);
}

[[gnu::target("avx2")]] inline __m256i EqualToQuad(__m256i lanes, int16_t value) {
    return _mm256_cmpeq_epi16(lanes, _mm256_set1_epi16(value));
}

[[gnu::target("avx2")]] inline __m256i ProductShifted15Quad(__m256i a, __m256i b) {
    return _mm256_or_si256(_mm256_slli_epi16(_mm256_mulhi_epu16(a, b), 1),
                           _mm256_srli_epi16(_mm256_mullo_epi16(a, b), 15));
}

[[gnu::target("avx2")]] inline __m256i OverAlphaQuad(__m256i a, __m256i b, Pixel8*) {
    const __m256i product = _mm256_mullo_epi16(a, b);
    const __m256i quotient = _mm256_srli_epi16(
        _mm256_add_epi16(_mm256_add_epi16(product, _mm256_set1_epi16(1)),
                         _mm256_srli_epi16(product, 8)),
        8);
    return _mm256_sub_epi16(_mm256_add_epi16(a, b), quotient);
}

// (a * b) >> 15 as the high half of 2a * b: one multiply, for a below 32768 (MixOverQuad takes
// pixels of a full upper alpha whole).
[[gnu::target("avx2")]] inline __m256i OverAlphaQuad(__m256i a, __m256i b, Pixel16*) {
    return _mm256_sub_epi16(_mm256_add_epi16(a, b),
                            _mm256_mulhi_epu16(_mm256_add_epi16(a, a), b));
}

[[gnu::target("avx2")]] inline __m256i SummedAlphaQuad(__m256i a, __m256i b, Pixel8*) {
    return _mm256_min_epi16(_mm256_add_epi16(a, b), _mm256_set1_epi16(255));
}

[[gnu::target("avx2")]] inline __m256i SummedAlphaQuad(__m256i a, __m256i b, Pixel16*) {
    const __m256i sum = _mm256_adds_epu16(a, b);
    return _mm256_sub_epi16(sum, _mm256_subs_epu16(sum, _mm256_set1_epi16(-32768)));
}

[[gnu::target("avx2")]] inline bool AboveFullQuad(__m256i alphas) {
    const __m256i excess = _mm256_subs_epu16(alphas, _mm256_set1_epi16(-32768));
    return _mm256_movemask_epi8(_mm256_cmpeq_epi16(excess, _mm256_setzero_si256())) != -1;
}

// 8-bit colours: MixColourLanes8Avx2's steps. The 16-bit lanes widened with zeros take the left
// pixels of both rows (low) and the right pixels (high); packing the two back restores the
// layout.
template <bool kRight>
[[gnu::target("avx2")]] inline __m256 WidenedHalf(__m256i quad) {
    const __m256i zero = _mm256_setzero_si256();
    return _mm256_cvtepi32_ps(kRight ? _mm256_unpackhi_epi16(quad, zero)
                                     : _mm256_unpacklo_epi16(quad, zero));
}

template <bool kRight>
[[gnu::target("avx2")]] inline __m256i MixColourHalf(__m256i lower, __m256i upper,
                                                     __m256i upperAlpha, __m256i lowerAlpha) {
    const __m256 a = WidenedHalf<kRight>(upperAlpha);
    const __m256 b = WidenedHalf<kRight>(lowerAlpha);
    return _mm256_cvttps_epi32(
        MixColourFloats8(WidenedHalf<kRight>(lower), WidenedHalf<kRight>(upper), a, b));
}

[[gnu::target("avx2")]] inline __m256i MixColourQuad(__m256i lower, __m256i upper,
                                                     __m256i upperAlpha, __m256i lowerAlpha,
                                                     Pixel8*) {
    return _mm256_packus_epi32(MixColourHalf<false>(lower, upper, upperAlpha, lowerAlpha),
                               MixColourHalf<true>(lower, upper, upperAlpha, lowerAlpha));
}

// 16-bit colours in 32-bit integers, for the AVX2 set, both rows at once; exact for both alphas
// within full and an upper alpha below it (the caller takes other pixels whole or leaves them
// to the pair merges). With channels less 32768, c = C - 32768, the dividend less 32768 d is
// s = cl * wl + cu * wu: the weights then fit signed 16 bits, |s| <= 32768 d <= 2^30, and the
// quotient is Q = floor(n / d) = floor(x) + 32768, x = s / d (n / d = x + 32768; MixColours in
// transfer/operators.h). In single precision, s / d comes out within 32768 * 2^-23 = 2^-8 of x
// (two roundings), and v = that + (32769 - 2^-6) within another 2^-8 (below 2^17); so
// x + 32768 < v < x + 32769 and v truncates to Q or Q + 1, which the remainder of
// s / d against v - 32769 tells apart.
template <bool kRight>
[[gnu::target("avx2")]] inline __m256i Interleaved(__m256i first, __m256i second) {
    return kRight ? _mm256_unpackhi_epi16(first, second) : _mm256_unpacklo_epi16(first, second);
}

template <bool kRight>
[[gnu::target("avx2")]] inline __m256i MixColourHalf16(__m256i lowerOffset, __m256i upperOffset,
                                                       __m256i lowerWeight, __m256i upperWeight,
                                                       __m256i divisor16) {
    const __m256i dividend = _mm256_madd_epi16(Interleaved<kRight>(lowerOffset, upperOffset),
                                               Interleaved<kRight>(lowerWeight, upperWeight));
    const __m256i divisor = Interleaved<kRight>(divisor16, _mm256_setzero_si256());
    const __m256 quotient =
        _mm256_div_ps(_mm256_cvtepi32_ps(dividend), _mm256_cvtepi32_ps(divisor));
    // Q + 1 or Q.
    const __m256i above = _mm256_cvttps_epi32(
        _mm256_add_ps(quotient, _mm256_set1_ps(32769.0f - 0x1p-6f)));
    const __m256i remainder = _mm256_sub_epi32(
        dividend,
        _mm256_mullo_epi32(_mm256_sub_epi32(above, _mm256_set1_epi32(32769)), divisor));
    // A remainder below the divisor: `above` was Q + 1 (a comparison's true is -1).
    return _mm256_add_epi32(above, _mm256_cmpgt_epi32(divisor, remainder));
}

[[gnu::target("avx2")]] inline __m256i MixColourQuad(__m256i lower, __m256i upper,
                                                     __m256i upperAlpha, __m256i lowerAlpha,
                                                     Pixel16*) {
    const __m256i top = _mm256_set1_epi16(-32768);
    // ((32768 - a) * b) >> 15 as the high half of (65536 - 2a) * b, for a within 1 ... 32767.
    const __m256i lowerWeight = _mm256_mulhi_epu16(
        _mm256_sub_epi16(_mm256_setzero_si256(), _mm256_add_epi16(upperAlpha, upperAlpha)),
        lowerAlpha);
    // A zero sum only where a rule takes a whole pixel instead; kept from dividing by zero.
    const __m256i divisor16 =
        _mm256_max_epu16(_mm256_add_epi16(lowerWeight, upperAlpha), _mm256_set1_epi16(1));
    const __m256i lowerOffset = _mm256_xor_si256(lower, top);
    const __m256i upperOffset = _mm256_xor_si256(upper, top);
    return _mm256_packus_epi32(
        MixColourHalf16<false>(lowerOffset, upperOffset, lowerWeight, upperAlpha, divisor16),
        MixColourHalf16<true>(lowerOffset, upperOffset, lowerWeight, upperAlpha, divisor16));
}

[[gnu::target("avx2")]] inline __m128i MixColourPairAvx2(__m128i lower, __m128i upper,
                                                         __m128i upperAlpha, __m128i lowerAlpha) {
    Pixel16* const depth = nullptr;
    return TopRow(MixColourQuad(_mm256_zextsi128_si256(lower), _mm256_zextsi128_si256(upper),
                                _mm256_zextsi128_si256(upperAlpha),
                                _mm256_zextsi128_si256(lowerAlpha), depth));
}

template <class Pixel, RowOp kOp>
[[gnu::target("avx2")]] inline __m256i MixOverQuad(__m256i upper, __m256i lower) {
    using Traits = PixelTraits<Pixel>;
    const __m256i a = SpreadAlphaQuad(upper);
    const __m256i b = SpreadAlphaQuad(lower);
    Pixel* const depth = nullptr;
    __m256i alpha;
    if constexpr (kOp == RowOp::AlphaAdd) {
        alpha = SummedAlphaQuad(a, b, depth);
    } else {
        alpha = OverAlphaQuad(a, b, depth);
    }
    const __m256i mixed = JoinAlphaQuad(alpha, MixColourQuad(lower, upper, a, b, depth));
    __m256i takeUpper = EqualToQuad(b, 0);
    // In 16 bits a full upper alpha mixes to the upper pixel itself (the lower weight is 0, the
    // alpha full): taken whole, as MixColourQuad needs.
    if constexpr (Traits::kOpaqueShortcut || Traits::kDeep) {
        takeUpper = _mm256_or_si256(takeUpper, EqualToQuad(a, static_cast<int16_t>(Traits::kFull)));
    }
    return SelectQuad(takeUpper, upper, SelectQuad(EqualToQuad(a, 0), lower, mixed));
}

// LightLanesAvx2's steps for the left (or right) pixels of both rows: the colours and the
// alphas, as 32-bit lanes.
struct LightHalfLanes {
    __m256i colours;
    __m256i alphas;
};

template <class Pixel, RowOp kOp, bool kRight>
[[gnu::target("avx2")]] inline LightHalfLanes LightHalf(__m256i source, __m256i destination,
                                                        __m256i as16, __m256i ad16,
                                                        __m256i skip) {
    const __m256 sa = WidenedHalf<kRight>(as16);
    const __m256 da = WidenedHalf<kRight>(ad16);
    const __m256 sc = WidenedHalf<kRight>(source);
    const __m256 dc = WidenedHalf<kRight>(destination);
    const __m256 skipped = _mm256_castsi256_ps(kRight ? _mm256_unpackhi_epi16(skip, skip)
                                                      : _mm256_unpacklo_epi16(skip, skip));
    const LightFloats light = LightFloatLanes<Pixel, kOp>(sc, dc, sa, da, skipped);
    return {_mm256_cvttps_epi32(light.colours), _mm256_cvttps_epi32(light.alphas)};
}

template <class Pixel, RowOp kOp>
[[gnu::target("avx2")]] inline __m256i LightQuad(__m256i source, __m256i destination) {
    const __m256i as16 = SpreadAlphaQuad(source);
    const __m256i ad16 = SpreadAlphaQuad(destination);
    const __m256i takeSource = EqualToQuad(ad16, 0);
    const __m256i keepDestination = EqualToQuad(as16, 0);
    const __m256i skip = _mm256_or_si256(takeSource, keepDestination);
    const LightHalfLanes left =
        LightHalf<Pixel, kOp, false>(source, destination, as16, ad16, skip);
    const LightHalfLanes right =
        LightHalf<Pixel, kOp, true>(source, destination, as16, ad16, skip);
    const __m256i mixed = JoinAlphaQuad(_mm256_packus_epi32(left.alphas, right.alphas),
                                        _mm256_packus_epi32(left.colours, right.colours));
    return SelectQuad(takeSource, source, SelectQuad(keepDestination, destination, mixed));
}

}  // namespace row_detail

/// A transfer operator as a merge of a footprint row: `source` with alpha `leftWeight` onto
/// `left[0]` and with alpha `rightWeight` onto `left[1]`, exactly as two calls of the operator
/// would (also for weight 0). `Lanes` picks the lane code; the caller runs under that set.
template <class Pixel, RowOp kOp, class Lanes>
struct RowMerge {
    void operator()(const Pixel& source, int32_t leftWeight, int32_t rightWeight,
                    Pixel* left) const {
        const __m128i sample =
            row_detail::WithWeights(row_detail::SourcePair(source), leftWeight, rightWeight);
        row_detail::StorePair(
            left, Merged(source, leftWeight, rightWeight, sample, row_detail::LoadPair(left)));
    }

    /// A whole footprint, the same four weights `times` rounds over: both rows held in registers
    /// from the first round to the last, as each round's merges of one pixel read only what the
    /// round before left in it.
    void Footprint(const Pixel& source, int32_t w00, int32_t w10, int32_t w01, int32_t w11,
                   Pixel* topLeft, Pixel* bottomLeft, int32_t times) const {
        if constexpr (Lanes::kSet == LaneSet::Avx2) {
            FootprintAvx2(source, w00, w10, w01, w11, topLeft, bottomLeft, times);
            return;
        }
        const __m128i pair = row_detail::SourcePair(source);
        const __m128i topSample = row_detail::WithWeights(pair, w00, w10);
        const __m128i bottomSample = row_detail::WithWeights(pair, w01, w11);
        __m128i top = row_detail::LoadPair(topLeft);
        __m128i bottom = row_detail::LoadPair(bottomLeft);
        for (int32_t i = 0; i < times; ++i) {
            top = Merged(source, w00, w10, topSample, top);
            bottom = Merged(source, w01, w11, bottomSample, bottom);
        }
        row_detail::StorePair(topLeft, top);
        row_detail::StorePair(bottomLeft, bottom);
    }

    // Both rows in one register.
    [[gnu::target("avx2")]] static void FootprintAvx2(const Pixel& source, int32_t w00,
                                                      int32_t w10, int32_t w01, int32_t w11,
                                                      Pixel* topLeft, Pixel* bottomLeft,
                                                      int32_t times) {
        using namespace row_detail;
        const __m128i pair = SourcePair(source);
        const __m256i sample = JoinRows(WithWeights(pair, w00, w10), WithWeights(pair, w01, w11));
        __m256i quad = JoinRows(LoadPair(topLeft), LoadPair(bottomLeft));
        for (int32_t i = 0; i < times; ++i) {
            quad = MergedQuad(source, w00, w10, w01, w11, sample, quad);
        }
        StorePair(topLeft, TopRow(quad));
        StorePair(bottomLeft, BottomRow(quad));
    }

    // One round of a footprint in one register: `quad` after the merge of `sample` (the source
    // with the four weights, both rows).
    [[gnu::target("avx2")]] static __m256i MergedQuad(const Pixel& source, int32_t w00,
                                                      int32_t w10, int32_t w01, int32_t w11,
                                                      __m256i sample, __m256i quad) {
        using namespace row_detail;
        if constexpr (kOp == RowOp::Screen || kOp == RowOp::Add) {
            return LightQuad<Pixel, kOp>(sample, quad);
        } else {
            const __m256i upper = kOp == RowOp::Under ? quad : sample;
            const __m256i lower = kOp == RowOp::Under ? sample : quad;
            if constexpr (PixelTraits<Pixel>::kDeep) {
                // MixColourQuad needs the lower alpha within full too.
                if (AboveFullQuad(SpreadAlphaQuad(_mm256_max_epu16(upper, lower))))
                    [[unlikely]] {
                    return JoinRows(Merged(source, w00, w10, TopRow(sample), TopRow(quad)),
                                    Merged(source, w01, w11, BottomRow(sample), BottomRow(quad)));
                }
            }
            return MixOverQuad<Pixel, kOp>(upper, lower);
        }
    }

    // The pair `target` after the merge of `sample` (the source carrying the two weights).
    static __m128i Merged(const Pixel& source, int32_t leftWeight, int32_t rightWeight,
                          __m128i sample, __m128i target) {
        if constexpr (kOp == RowOp::Screen || kOp == RowOp::Add) {
            return row_detail::LightPair<Pixel, kOp, Lanes>(sample, target);
        } else {
            const __m128i upper = kOp == RowOp::Under ? target : sample;
            const __m128i lower = kOp == RowOp::Under ? sample : target;
            if constexpr (PixelTraits<Pixel>::kDeep) {
                // The AVX2 form needs the lower alpha within full too.
                using row_detail::AboveFull;
                using row_detail::SpreadAlpha;
                const bool overRange = Lanes::kSet == LaneSet::Avx2
                                           ? AboveFull(SpreadAlpha(upper), SpreadAlpha(lower))
                                           : AboveFull(SpreadAlpha(upper));
                if (overRange) [[unlikely]] {
                    Pixel pixels[2];
                    row_detail::StorePair(pixels, target);
                    MergeEachPixel(source, leftWeight, rightWeight, pixels);
                    return row_detail::LoadPair(pixels);
                }
            }
            return row_detail::MixOverPair<Pixel, kOp, Lanes>(upper, lower);
        }
    }

    // The per-pixel operators, for pixels whose alphas the lanes do not cover.
    static void MergeEachPixel(const Pixel& source, int32_t leftWeight, int32_t rightWeight,
                               Pixel* left) {
        for (int32_t i = 0; i < 2; ++i) {
            Pixel sample = source;
            sample.alpha =
                static_cast<typename PixelTraits<Pixel>::Channel>(i == 0 ? leftWeight : rightWeight);
            Pixel* target = left + i;
            if constexpr (kOp == RowOp::Under) {
                row_detail::PerPixel<Pixel, kOp>(target, &sample, target);
            } else {
                row_detail::PerPixel<Pixel, kOp>(&sample, target, target);
            }
        }
    }
};

/// kFronts + kBacks footprints that share no pixel, jobs[0 ... kFronts - 1] merged through kFront
/// and the rest through kBack, each `times` rounds over, round by round across them. Every pixel
/// sees what Footprint gives it; the footprints' chains of dependent merges, held in registers
/// from the first round to the last, run side by side in the processor.
template <class Pixel, RowOp kFront, RowOp kBack, class Lanes, int32_t kFronts, int32_t kBacks>
struct FootprintGroupInLanes {
    static constexpr std::size_t kCount = static_cast<std::size_t>(kFronts + kBacks);
    using Indices = std::make_index_sequence<kCount>;
    template <std::size_t k>
    using MergeOf = RowMerge<Pixel, (static_cast<int32_t>(k) < kFronts ? kFront : kBack), Lanes>;

    static void Run(const FootprintJob<Pixel>* jobs, int32_t times) {
        if constexpr (Lanes::kSet == LaneSet::Avx2) {
            RunAvx2(jobs, times);
        } else {
            RunPairs(jobs, times);
        }
    }

    // Each footprint row a pair of 128-bit lanes.
    static void RunPairs(const FootprintJob<Pixel>* jobs, int32_t times) {
        using namespace row_detail;
        __m128i samples[2 * kCount];
        __m128i rows[2 * kCount];
        for (std::size_t k = 0; k < kCount; ++k) {
            const __m128i pair = SourcePair(jobs[k].source);
            samples[2 * k] = WithWeights(pair, jobs[k].w00, jobs[k].w10);
            samples[2 * k + 1] = WithWeights(pair, jobs[k].w01, jobs[k].w11);
            rows[2 * k] = LoadPair(jobs[k].topLeft);
            rows[2 * k + 1] = LoadPair(jobs[k].bottomLeft);
        }
        for (int32_t i = 0; i < times; ++i) PairRound(Indices{}, jobs, samples, rows);
        for (std::size_t k = 0; k < kCount; ++k) {
            StorePair(jobs[k].topLeft, rows[2 * k]);
            StorePair(jobs[k].bottomLeft, rows[2 * k + 1]);
        }
    }

    template <std::size_t... k>
    static void PairRound(std::index_sequence<k...>, const FootprintJob<Pixel>* jobs,
                          const __m128i* samples, __m128i* rows) {
        ((rows[2 * k] = MergeOf<k>::Merged(jobs[k].source, jobs[k].w00, jobs[k].w10,
                                           samples[2 * k], rows[2 * k]),
          rows[2 * k + 1] = MergeOf<k>::Merged(jobs[k].source, jobs[k].w01, jobs[k].w11,
                                               samples[2 * k + 1], rows[2 * k + 1])),
         ...);
    }

    // Each footprint in one 256-bit register.
    [[gnu::target("avx2")]] static void RunAvx2(const FootprintJob<Pixel>* jobs, int32_t times) {
        using namespace row_detail;
        __m256i samples[kCount];
        __m256i quads[kCount];
        for (std::size_t k = 0; k < kCount; ++k) {
            const __m128i pair = SourcePair(jobs[k].source);
            samples[k] = JoinRows(WithWeights(pair, jobs[k].w00, jobs[k].w10),
                                  WithWeights(pair, jobs[k].w01, jobs[k].w11));
            quads[k] = JoinRows(LoadPair(jobs[k].topLeft), LoadPair(jobs[k].bottomLeft));
        }
        for (int32_t i = 0; i < times; ++i) QuadRound(Indices{}, jobs, samples, quads);
        for (std::size_t k = 0; k < kCount; ++k) {
            StorePair(jobs[k].topLeft, TopRow(quads[k]));
            StorePair(jobs[k].bottomLeft, BottomRow(quads[k]));
        }
    }

    template <std::size_t... k>
    [[gnu::target("avx2")]] static void QuadRound(std::index_sequence<k...>,
                                                  const FootprintJob<Pixel>* jobs,
                                                  const __m256i* samples, __m256i* quads) {
        ((quads[k] = MergeOf<k>::MergedQuad(jobs[k].source, jobs[k].w00, jobs[k].w10, jobs[k].w01,
                                            jobs[k].w11, samples[k], quads[k])),
         ...);
    }
};
#endif  // FENDROLITH_X86_LANES

/// The merge of operator `kOp` that the lane set `Lanes` runs: a row of the footprint in vector
/// lanes, or (PixelLanes, and targets without them) the inlined operator pixel by pixel.
template <class Pixel, RowOp kOp, class Lanes>
struct LaneMergeOf {
    using Type = InlineOp<Pixel, OperatorOf<Pixel, kOp>()>;
};

#ifdef FENDROLITH_X86_LANES
template <class Pixel, RowOp kOp>
struct LaneMergeOf<Pixel, kOp, Sse2Lanes> {
    using Type = RowMerge<Pixel, kOp, Sse2Lanes>;
};

template <class Pixel, RowOp kOp>
struct LaneMergeOf<Pixel, kOp, Avx2Lanes> {
    using Type = RowMerge<Pixel, kOp, Avx2Lanes>;
};
#endif

template <class Pixel, RowOp kOp, class Lanes>
using LaneMerge = typename LaneMergeOf<Pixel, kOp, Lanes>::Type;

/// A choice of the mode table (TransferOpChoice) with its merges in the form of lane set
/// `Lanes`.
template <class Choice, class Lanes>
struct LaneChoice {
    using Pixel = typename Choice::Pixel;
    static constexpr TransferOpPair<Pixel> kPair = Choice::kPair;
    using Front = LaneMerge<Pixel, Choice::kFrontOp, Lanes>;
    using Back = LaneMerge<Pixel, Choice::kBackOp, Lanes>;
    static constexpr bool kSameForBoth = Choice::kSameForBoth;
    /// How many footprints of streaks that stand still a walk merges at once (FootprintGroup),
    /// as measured: four in AVX2 where one operator serves both sides, else three (SSE2 holds
    /// no more in registers, and with two operators each count in front has its own form, so
    /// that more forms of four crowd the instruction cache); none pixel by pixel, where the
    /// operators' own branches left nothing to gain.
    static constexpr int32_t kStillGroup =
        Lanes::kSet == LaneSet::Pixel ? 0
        : (Lanes::kSet == LaneSet::Avx2 && Choice::kSameForBoth) ? 4
                                                                 : 3;

#ifdef FENDROLITH_X86_LANES
    /// FootprintGroupInLanes of this mode: jobs[0 ... kFronts - 1] in front, the rest behind.
    template <int32_t kFronts, int32_t kBacks>
    static void FootprintGroup(const FootprintJob<Pixel>* jobs, int32_t times) {
        static_assert(Lanes::kSet != LaneSet::Pixel, "no groups pixel by pixel");
        FootprintGroupInLanes<Pixel, Choice::kFrontOp, Choice::kBackOp, Lanes, kFronts,
                              kBacks>::Run(jobs, times);
    }
#endif
};

template <class Choice, class Lanes>
constexpr LaneChoice<Choice, Lanes> WithLanes(Choice, Lanes) {
    return {};
}

}  // namespace fendrolith
