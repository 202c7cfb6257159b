// The plain pass at 8 bits a channel.
#include "render/plain_pass_impl.h"

namespace fendrolith {

template int32_t DrawRowsAlone<Pixel8>(const LayerScan&, int32_t, LaneSet, int32_t, int32_t,
                                        DirectionGenerator&);

}  // namespace fendrolith
