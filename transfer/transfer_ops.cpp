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
