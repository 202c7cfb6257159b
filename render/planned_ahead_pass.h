// The planned-ahead pass, for a render on few threads: workers plan rows of the scan ahead into
// a ring, and the render's own thread draws them in scan order, as the plain pass does,
// reporting each row once drawn. With two threads this costs less than cutting the frame into
// bands: planning and drawing take about as long as each other, and nothing is cut or sorted. A
// row nobody has taken when the drawing thread comes to it, it plans itself, so the pass needs
// no worker to finish.
#pragma once

#include <cstdint>

#include "api/host_api.h"
#include "render/band_runs.h"
#include "render/layer_scan.h"
#include "render/worker_pool.h"
#include "transfer/lane_set.h"

namespace fendrolith {

/// Rows [firstRow, height) drawn on the calling thread through the merges of transfer mode
/// `mode` while the pool's workers plan ahead; returns 0 or the host's stop code. May throw
/// std::bad_alloc (the ring could not grow), before any row is drawn.
template <class Pixel>
int32_t DrawLayerPlannedAhead(const LayerScan& scan, int32_t mode, LaneSet lanes,
                              WorkerPool& pool, BandScratch& scratch, int32_t firstRow);

// Each depth is built in a unit of its own (planned_ahead_pass8.cpp, planned_ahead_pass16.cpp).
extern template int32_t DrawLayerPlannedAhead<Pixel8>(const LayerScan&, int32_t, LaneSet,
                                                      WorkerPool&, BandScratch&, int32_t);
extern template int32_t DrawLayerPlannedAhead<Pixel16>(const LayerScan&, int32_t, LaneSet,
                                                       WorkerPool&, BandScratch&, int32_t);

}  // namespace fendrolith
