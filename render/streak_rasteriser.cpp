#include "render/streak_rasteriser.h"

#include "render/streak_walk.h"

namespace fendrolith {

template <class Pixel>
void DrawStreak(const HostInData& in, StreakSegment segment, PixelWorld& output, Pixel source,
                TransferOp<Pixel> op) {
    streak_detail::WalkStreak(in, segment, output, source,
                              streak_detail::MergeThroughPointer<Pixel>{op});
}

template void DrawStreak<Pixel8>(const HostInData&, StreakSegment, PixelWorld&, Pixel8,
                                 TransferOp<Pixel8>);
template void DrawStreak<Pixel16>(const HostInData&, StreakSegment, PixelWorld&, Pixel16,
                                  TransferOp<Pixel16>);

}  // namespace fendrolith
