// The pixel operators that merge streak samples into the image, and their choice per render.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "api/host_api.h"
#include "api/effect_names.h"
#include "transfer/operators.h"
#include "transfer/pixel_traits.h"

namespace fendrolith {

// (source, destination, result); the result may be the destination itself, so every operator
// reads a destination channel before it overwrites it.
template <class Pixel>
using TransferOp = void (*)(const Pixel* source, const Pixel* destination, Pixel* result);

template <class Pixel>
struct TransferOpPair {
    TransferOp<Pixel> front;  // samples in front of the layer's plane
    TransferOp<Pixel> back;   // samples behind it
};

/// `pixel` with its alpha replaced, formed on the pixel's bits as one word (alpha is the first
/// channel, the word's low bits on this little-endian target) so that the sample stays whole in
/// a register.
template <class Pixel>
Pixel WithAlpha(const Pixel& pixel, int32_t alpha) {
    using Word = std::conditional_t<sizeof(Pixel) == 4, uint32_t, uint64_t>;
    static_assert(sizeof(Word) == sizeof(Pixel) && std::endian::native == std::endian::little);
    constexpr Word kAlphaMask = sizeof(Pixel) == 4 ? 0xFFu : 0xFFFFu;
    Word word;
    std::memcpy(&word, &pixel, sizeof word);
    word = (word & ~kAlphaMask) | (static_cast<Word>(alpha) & kAlphaMask);
    Pixel result;
    std::memcpy(&result, &word, sizeof result);
    return result;
}

/// One sample's whole footprint, for a merge of several footprints at once: the source, its four
/// weights (top left, top right, bottom left, bottom right) and the two footprint rows.
template <class Pixel>
struct FootprintJob {
    Pixel source;
    int32_t w00;
    int32_t w10;
    int32_t w01;
    int32_t w11;
    Pixel* topLeft;
    Pixel* bottomLeft;
};

/// A transfer operator known at compile time, as a merge for loops that inline it: it lays the
/// source with alpha `weight` onto `target` exactly as a call of `kOp` would. A sample of weight
/// 0 skips the blend, its result being known: every operator copies it onto a transparent
/// destination (the source's colours with alpha 0) and keeps any other destination, except the
/// back Over (Under), which keeps the destination in every case.
template <class Pixel, TransferOp<Pixel> kOp>
struct InlineOp {
    // A function, not a constexpr value: GCC's -fsanitize=null turns a comparison of function
    // addresses into a run-time one. Optimised builds fold it all the same.
    static bool ZeroWeightKeepsDestination() { return kOp == &Under<Pixel>; }

    void operator()(const Pixel& source, int32_t weight, Pixel* target) const {
        const Pixel sample = WithAlpha(source, weight);
        if (weight == 0) {
            if (!ZeroWeightKeepsDestination() && target->alpha == 0) *target = sample;
            return;
        }
        kOp(&sample, target, target);
    }

    // A footprint row: weight `leftWeight` onto left[0], then `rightWeight` onto left[1].
    void operator()(const Pixel& source, int32_t leftWeight, int32_t rightWeight,
                    Pixel* left) const {
        (*this)(source, leftWeight, left);
        (*this)(source, rightWeight, left + 1);
    }

    // A whole footprint, the same four weights `times` rounds over, round after round in place.
    void Footprint(const Pixel& source, int32_t w00, int32_t w10, int32_t w01, int32_t w11,
                   Pixel* topLeft, Pixel* bottomLeft, int32_t times) const {
        for (int32_t i = 0; i < times; ++i) {
            (*this)(source, w00, w10, topLeft);
            (*this)(source, w01, w11, bottomLeft);
        }
    }
};

/// The five operators, named for code that is specialised on them (the row merges).
enum class RowOp { Over, Under, Screen, Add, AlphaAdd };

/// The operator a RowOp names, as its pointer.
template <class Pixel, RowOp kOp>
constexpr TransferOp<Pixel> OperatorOf() {
    switch (kOp) {
        case RowOp::Under: return &Under<Pixel>;
        case RowOp::Screen: return &Screen<Pixel>;
        case RowOp::Add: return &Add<Pixel>;
        case RowOp::AlphaAdd: return &AlphaAdd<Pixel>;
        case RowOp::Over: break;
    }
    return &Over<Pixel>;
}

/// One mode's operators, known at compile time: their names, the pointer pair, and the same two
/// operators as merges that inline into a loop. Front and back samples merge alike in every mode
/// but Composite (kSameForBoth), so a loop need not tell them apart.
template <class PixelType, RowOp kFront, RowOp kBack>
struct TransferOpChoice {
    using Pixel = PixelType;
    static constexpr RowOp kFrontOp = kFront;
    static constexpr RowOp kBackOp = kBack;
    static constexpr TransferOpPair<Pixel> kPair{OperatorOf<Pixel, kFront>(),
                                                 OperatorOf<Pixel, kBack>()};
    using Front = InlineOp<Pixel, OperatorOf<Pixel, kFront>()>;
    using Back = InlineOp<Pixel, OperatorOf<Pixel, kBack>()>;
    static constexpr bool kSameForBoth = kFront == kBack;
    // Streaks that stand still are not grouped in this form (LaneChoice::kStillGroup).
    static constexpr int32_t kStillGroup = 0;
};

/// The mode -> operator table, written once: calls `visit` with the TransferOpChoice of the
/// "Transfer Mode" value (1 to 4 as the popup counts them; anything else acts as Composite) and
/// returns what it returns.
template <class Pixel, class Visit>
constexpr decltype(auto) WithTransferOps(int32_t mode, Visit&& visit) {
    switch (mode) {
        case ModeScreen: return visit(TransferOpChoice<Pixel, RowOp::Screen, RowOp::Screen>{});
        case ModeAdd: return visit(TransferOpChoice<Pixel, RowOp::Add, RowOp::Add>{});
        case ModeAlphaAdd:
            return visit(TransferOpChoice<Pixel, RowOp::AlphaAdd, RowOp::AlphaAdd>{});
        default:  // ModeComposite and every value no popup gives
            return visit(TransferOpChoice<Pixel, RowOp::Over, RowOp::Under>{});
    }
}

/// The operator pair of a mode, from the table above. The reference form: tests hold the
/// inlined and lane merges to these pointers; renders use WithTransferOps.
template <class Pixel>
constexpr TransferOpPair<Pixel> SelectTransferOps(int32_t mode) {
    return WithTransferOps<Pixel>(mode, [](auto choice) { return decltype(choice)::kPair; });
}

}  // namespace fendrolith
