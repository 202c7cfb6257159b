// The banded pass at 8 bits a channel.
#include "render/banded_pass_impl.h"

namespace fendrolith {

template int32_t DrawLayerInBands<Pixel8>(const LayerScan&, int32_t, LaneSet, WorkerPool&,
                                           BandScratch&, int32_t, int32_t*);

}  // namespace fendrolith
