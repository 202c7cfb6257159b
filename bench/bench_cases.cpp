/*
 * Builds a fixed list of frame setups, each changing a few fields of a default FrameSetup, and the
 * seeded picture they are rendered from.
 */
#include "bench/bench_cases.h"

#include "bench/scenes.h"

namespace fendrolith::bench {

std::vector<FrameCase> FrameCases() {
    std::vector<FrameCase> cases;
    cases.push_back({"pass_through", FrameSetup{}});

    FrameSetup shortStreaks;  // constant Scatter 20, closed shutter
    shortStreaks.scatter = ParamTrack::Constant(ToFixed16(20));
    // The allocation test picks this case as element 1, so its place in the list matters.
    cases.push_back({"scatter20", shortStreaks});

    FrameSetup longStreaks;  // Scatter 0 -> 100 over frames 0 ... 10, at frame 5, shutter 180
    longStreaks.scatter = {0, ToFixed16(100), 0, 10 * longStreaks.timeStep};
    // Halfway along the track: 6553600 * 5 / 10 = 3276800, which is Scatter 50.
    longStreaks.currentTime = 5 * longStreaks.timeStep;
    longStreaks.shutterAngle = ToFixed16(0.5);
    cases.push_back({"scatter_animated", longStreaks});

    FrameSetup twist;  // Left Twist -45, Right Twist 45, Scatter 5
    twist.scatter = ParamTrack::Constant(ToFixed16(5));
    twist.leftTwist = ParamTrack::Constant(ToFixed16(-45));
    twist.rightTwist = ParamTrack::Constant(ToFixed16(45));
    cases.push_back({"twist", twist});

    const char* const modeNames[] = {"Composite", "Screen", "Add", "AlphaAdd"};
    for (int32_t mode = 1; mode <= 4; ++mode) {
        // Mode 1 is FrameSetup's default, so scatter20_Composite has the same setup as scatter20.
        FrameSetup withMode = shortStreaks;
        withMode.transferMode = ParamTrack::Constant(mode);
        cases.push_back({std::string("scatter20_") + modeNames[mode - 1], withMode});
    }
    return cases;
}

host::OwnedWorld MakeFrameLayer(bool deep) {
    host::OwnedWorld layer(kWidth, kHeight, deep);
    // ExactnessCases gives its frame cases the same seed; change both together.
    FillRealisticLayer(&layer, 20261222);
    return layer;
}

}  // namespace fendrolith::bench
