// The plain pass: rows of the scan planned and drawn on the calling thread alone, a run of a
// row's pixels at a time. A render on one thread is this pass from the first row to the last.
#pragma once

#include <cstdint>

#include "api/host_api.h"
#include "render/layer_scan.h"
#include "transfer/lane_set.h"

namespace fendrolith {

/// Every input pixel's streak of rows [firstRow, endRow), row by row, through the front and the
/// back merge of transfer mode `mode` in the code of `lanes`, with progress after each row;
/// `generator` stands at the first row's first pixel and is left past the last row. Returns 0,
/// or the host's answer to progress that stopped the render.
template <class Pixel>
int32_t DrawRowsAlone(const LayerScan& scan, int32_t mode, LaneSet lanes, int32_t firstRow,
                      int32_t endRow, DirectionGenerator& generator);

// Each depth is built in a unit of its own (plain_pass8.cpp, plain_pass16.cpp).
extern template int32_t DrawRowsAlone<Pixel8>(const LayerScan&, int32_t, LaneSet, int32_t,
                                              int32_t, DirectionGenerator&);
extern template int32_t DrawRowsAlone<Pixel16>(const LayerScan&, int32_t, LaneSet, int32_t,
                                               int32_t, DirectionGenerator&);

}  // namespace fendrolith
