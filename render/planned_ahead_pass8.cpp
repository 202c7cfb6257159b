// The planned-ahead pass at 8 bits a channel.
#include "render/planned_ahead_pass_impl.h"

namespace fendrolith {

template int32_t DrawLayerPlannedAhead<Pixel8>(const LayerScan&, int32_t, LaneSet, WorkerPool&,
                                                BandScratch&, int32_t);

}  // namespace fendrolith
