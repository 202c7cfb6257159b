// The banded pass: a render on several threads works through the scan in windows of input
// rows, a ring of a few at a time. A window's pixels are planned in stretches of the scan, each
// stretch by one task: its generator is advanced to the stretch's first pixel, and every streak
// is stored as one run per band of output rows it touches. Once the window is planned its bands
// are drawn, each by one task that walks its runs stretch by stretch, so in scan order, merging
// only into its own rows, and only after the windows before it have drawn that band
// (BandSchedule). Progress is reported on the calling thread once a window and all before it
// are drawn.
#pragma once

#include <cstdint>

#include "api/host_api.h"
#include "render/band_runs.h"
#include "render/layer_scan.h"
#include "render/worker_pool.h"
#include "transfer/lane_set.h"

namespace fendrolith {

/// Rows [firstRow, *endRow) of the scan in windows, drawn by the pool's threads into `scratch`
/// through the merges of transfer mode `mode`: up to the last row, or to the end of a window
/// after which the pool had no room for another thread (other renders took the seats), where
/// the plain pass goes on for less. *endRow is kept at the end of the rows drawn and reported,
/// also when this returns HostErrOutOfMemory (a window's runs could not be stored) or throws
/// std::bad_alloc (the scratch could not grow).
template <class Pixel>
int32_t DrawLayerInBands(const LayerScan& scan, int32_t mode, LaneSet lanes, WorkerPool& pool,
                         BandScratch& scratch, int32_t firstRow, int32_t* endRow);

// Each depth is built in a unit of its own (banded_pass8.cpp, banded_pass16.cpp).
extern template int32_t DrawLayerInBands<Pixel8>(const LayerScan&, int32_t, LaneSet, WorkerPool&,
                                                 BandScratch&, int32_t, int32_t*);
extern template int32_t DrawLayerInBands<Pixel16>(const LayerScan&, int32_t, LaneSet,
                                                  WorkerPool&, BandScratch&, int32_t, int32_t*);

}  // namespace fendrolith
