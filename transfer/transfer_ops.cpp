// The operators live in headers; this unit builds them with the effect's warnings and pins the
// choice table at compile time.
#include "transfer/transfer_ops.h"

namespace fendrolith {
namespace {

template <class Pixel>
constexpr bool ChoiceTableHolds() {
    return SelectTransferOps<Pixel>(1).front == &Over<Pixel> &&
           SelectTransferOps<Pixel>(1).back == &Under<Pixel> &&
           SelectTransferOps<Pixel>(2).front == &Screen<Pixel> &&
           SelectTransferOps<Pixel>(3).back == &Add<Pixel> &&
           SelectTransferOps<Pixel>(4).front == &AlphaAdd<Pixel> &&
           SelectTransferOps<Pixel>(0).back == &Under<Pixel>;
}

static_assert(ChoiceTableHolds<Pixel8>());
static_assert(ChoiceTableHolds<Pixel16>());

template <class Pixel>
constexpr bool SamePixel(const Pixel& p, const Pixel& q) {
    return p.alpha == q.alpha && p.red == q.red && p.green == q.green && p.blue == q.blue;
}

// The inlined form gives what a call through the pointer gives, for weight 0 (where it skips
// the blend) and for others, on transparent, partly covered and opaque destinations.
template <class Pixel, TransferOp<Pixel> kOp>
constexpr bool InlineOpMatchesCall() {
    using Channel = typename PixelTraits<Pixel>::Channel;
    constexpr Channel full = static_cast<Channel>(PixelTraits<Pixel>::kFull);
    const Pixel source{full, 40, 90, 200};
    const Pixel destinations[] = {{0, 0, 0, 0}, {0, 11, 22, 33}, {1, 50, 60, 70},
                                  {100, 250, 5, 128}, {full, 9, 8, 7}};
    const int32_t weights[] = {0, 1, 37, full - 1, full};
    for (const Pixel& destination : destinations) {
        for (const int32_t weight : weights) {
            Pixel sample = source;
            sample.alpha = static_cast<Channel>(weight);
            Pixel called = destination;
            kOp(&sample, &called, &called);
            Pixel inlined = destination;
            InlineOp<Pixel, kOp>{}(source, weight, &inlined);
            if (!SamePixel(called, inlined)) return false;
        }
    }
    return true;
}

template <class Pixel>
constexpr bool InlineOpsMatchCalls() {
    return InlineOpMatchesCall<Pixel, &Over<Pixel>>() &&
           InlineOpMatchesCall<Pixel, &Under<Pixel>>() &&
           InlineOpMatchesCall<Pixel, &Screen<Pixel>>() &&
           InlineOpMatchesCall<Pixel, &Add<Pixel>>() &&
           InlineOpMatchesCall<Pixel, &AlphaAdd<Pixel>>();
}

static_assert(InlineOpsMatchCalls<Pixel8>());
static_assert(InlineOpsMatchCalls<Pixel16>());

}  // namespace

// Instantiated here so that the effect's conversion warnings cover every operator body.
template TransferOpPair<Pixel8> SelectTransferOps<Pixel8>(int32_t);
template TransferOpPair<Pixel16> SelectTransferOps<Pixel16>(int32_t);
template void Over<Pixel8>(const Pixel8*, const Pixel8*, Pixel8*);
template void Over<Pixel16>(const Pixel16*, const Pixel16*, Pixel16*);
template void Under<Pixel8>(const Pixel8*, const Pixel8*, Pixel8*);
template void Under<Pixel16>(const Pixel16*, const Pixel16*, Pixel16*);
template void Screen<Pixel8>(const Pixel8*, const Pixel8*, Pixel8*);
template void Screen<Pixel16>(const Pixel16*, const Pixel16*, Pixel16*);
template void Add<Pixel8>(const Pixel8*, const Pixel8*, Pixel8*);
template void Add<Pixel16>(const Pixel16*, const Pixel16*, Pixel16*);
template void AlphaAdd<Pixel8>(const Pixel8*, const Pixel8*, Pixel8*);
template void AlphaAdd<Pixel16>(const Pixel16*, const Pixel16*, Pixel16*);

}  // namespace fendrolith
