// Both depths of the one-call streak, built with the effect's warnings.
#include "render/streak_rasteriser.h"

namespace fendrolith {

template void DrawStreak<Pixel8>(const HostInData&, StreakSegment, PixelWorld&, Pixel8,
                                 TransferOp<Pixel8>);
template void DrawStreak<Pixel16>(const HostInData&, StreakSegment, PixelWorld&, Pixel16,
                                  TransferOp<Pixel16>);

}  // namespace fendrolith
