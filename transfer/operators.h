// The bodies of the transfer operators, inline so that a loop templated on its operator can
// inline the blend. Each takes (source or upper, destination or lower, result); the result may be
// either input pixel itself, so both inputs are read whole before anything is written.
#pragma once

#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "host/host_api.h"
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

// The three colour quotients of one mix share their divisor, so they multiply by its reciprocal
// instead of dividing: for 0 <= n < 2^53 and 1 <= d < 2^19 with n / d < 2^30, the product
// n * (1/d) in double lies within (n / d) * 2^-52 < 2^-22 of the true quotient; raised by 2^-20
// it lands above the quotient's floor m and, as a quotient that is not whole lies at least
// 1/d > 2^-19 below m + 1, still below m + 1. Truncation then gives exactly m, the integer
// quotient. Callers keep to the ranges: see MixOver.
template <class Int>
struct SharedDivisor {
    double reciprocal;

    constexpr explicit SharedDivisor(Int divisor) : reciprocal(1.0 / static_cast<double>(divisor)) {}
    constexpr Int Quotient(Int dividend) const {
        return static_cast<Int>(static_cast<double>(dividend) * reciprocal + 0x1p-20);
    }
};

// The mixed colours through one shared divisor. 8-bit weights keep the divisor at most
// 255 * 255; 16-bit ones, with an upper alpha within full, keep it below 2^17 and the
// dividends non-negative. Every quotient is a weighted mean of two channels, below 2^16.
template <class Pixel>
constexpr void MixColours(const Pixel& lower, const Pixel& upper, MixWeights<Pixel> w,
                          Pixel* result) {
    using Channel = typename PixelTraits<Pixel>::Channel;
    using Int = MixInt<Pixel>;
    const SharedDivisor<Int> divisor(w.lower + w.upper);
    auto mix = [&](Int lowerColour, Int upperColour) {
        return static_cast<Channel>(divisor.Quotient(lowerColour * w.lower + upperColour * w.upper));
    };
    result->red = mix(lower.red, upper.red);
    result->green = mix(lower.green, upper.green);
    result->blue = mix(lower.blue, upper.blue);
}

// Upper alpha a over lower alpha b, stored in the channel's width.
template <class Pixel>
constexpr typename PixelTraits<Pixel>::Channel OverAlpha(MixInt<Pixel> a, MixInt<Pixel> b) {
    using Channel = typename PixelTraits<Pixel>::Channel;
    if constexpr (PixelTraits<Pixel>::kDeep) {
        return static_cast<Channel>(a + b - ((a * b) >> 15));
    } else {
        return static_cast<Channel>(a + b - (a * b) / 255);
    }
}

enum class MixedAlpha { Over, Sum };

// The colours of `upper` laid over `lower`; the alpha either composited or summed up to full.
template <class Pixel, MixedAlpha kAlpha>
constexpr void MixOver(const Pixel* upper, const Pixel* lower, Pixel* result) {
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
    Pixel mixed{};
    mixed.alpha = alpha;
    MixColours<Pixel>(l, u, w, &mixed);
    *result = mixed;
}

enum class LightMode { Screen, Add };

// A premultiplied colour channel turned back into a channel value; v = premultiplied sum / alpha.
template <class Pixel>
constexpr typename PixelTraits<Pixel>::Channel ClampLight(float v) {
    using Traits = PixelTraits<Pixel>;
    using Channel = typename Traits::Channel;
    if (v <= 0.0f) return 0;
    if (v >= static_cast<float>(Traits::kFull)) return static_cast<Channel>(Traits::kFull);
    return static_cast<Channel>(static_cast<int32_t>(v));
}

// Screen and Add: single precision, every step rounded to float.
template <class Pixel, LightMode kMode>
constexpr typename PixelTraits<Pixel>::Channel LightChannel(float sourceColour, float sourceAlpha,
                                                            float destinationColour,
                                                            float destinationAlpha, float inv) {
    const float ps = sourceColour * sourceAlpha;
    const float pd = destinationColour * destinationAlpha;
    const float sum = pd + ps;
    float v;
    if constexpr (kMode == LightMode::Screen) {
        const float product = pd * ps;
        const float overlap = product * PixelTraits<Pixel>::kColourProductScale;
        const float screened = sum - overlap;
        v = screened * inv;
    } else {
        v = sum * inv;
    }
    return ClampLight<Pixel>(v);
}

template <class Pixel, LightMode kMode>
constexpr void LightBlend(const Pixel* source, const Pixel* destination, Pixel* result) {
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
    *result = Pixel{static_cast<Channel>(static_cast<int32_t>(e)),
                    LightChannel<Pixel, kMode>(s.red, as, d.red, ad, inv),
                    LightChannel<Pixel, kMode>(s.green, as, d.green, ad, inv),
                    LightChannel<Pixel, kMode>(s.blue, as, d.blue, ad, inv)};
}

}  // namespace transfer_detail

/// `upper` composited over `lower`. As the front operator: Over(source, destination).
template <class Pixel>
constexpr void Over(const Pixel* upper, const Pixel* lower, Pixel* result) {
    transfer_detail::MixOver<Pixel, transfer_detail::MixedAlpha::Over>(upper, lower, result);
}

/// The back operator of "Composite": the destination stays on top, Over(destination, source).
template <class Pixel>
constexpr void Under(const Pixel* source, const Pixel* destination, Pixel* result) {
    Over<Pixel>(destination, source, result);
}

/// Premultiplied colours screened, alphas composited.
template <class Pixel>
constexpr void Screen(const Pixel* source, const Pixel* destination, Pixel* result) {
    transfer_detail::LightBlend<Pixel, transfer_detail::LightMode::Screen>(source, destination,
                                                                           result);
}

/// Premultiplied colours added, alphas composited; colours clamp at full.
template <class Pixel>
constexpr void Add(const Pixel* source, const Pixel* destination, Pixel* result) {
    transfer_detail::LightBlend<Pixel, transfer_detail::LightMode::Add>(source, destination,
                                                                        result);
}

/// Colours mixed as Over(source, destination) does; alphas added up to full.
template <class Pixel>
constexpr void AlphaAdd(const Pixel* source, const Pixel* destination, Pixel* result) {
    transfer_detail::MixOver<Pixel, transfer_detail::MixedAlpha::Sum>(source, destination,
                                                                      result);
}

}  // namespace fendrolith
