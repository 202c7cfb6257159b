/*
 * Generates render cases, runs them through MainEntry and reduces each result to a return code and
 * a hash of the output storage. The random cases vary size, depth, row layout, timing and
 * parameters, each drawn from a generator seeded by the case's index; the benchmark's full-size
 * frames follow at both depths. RunExactnessCase builds and fills the worlds for a case and
 * renders it. The two text functions then give a readable account of the case and a compact result
 * line.
 */
#include "bench/exactness_cases.h"

#include <cinttypes>
#include <cstdio>

#include "bench/bench_cases.h"
#include "bench/scenes.h"

namespace fendrolith::bench {
namespace {

// All three branches span -limit to limit in Fixed16: a draw of 61 in the second gives 61 * 32768
// = 1998848, or 30.5. The limit must stay below 32768, or the products overflow int32.
int32_t RandomFixed(SeededRandom* random, int32_t limit) {
    // Whole, half and arbitrary fractional values.
    switch (random->Between(0, 2)) {
        case 0: return random->Between(-limit, limit) * 65536;
        case 1: return random->Between(-2 * limit, 2 * limit) * 32768;
        default: return random->Between(-limit * 65536, limit * 65536);
    }
}

// A zero track comes first, then a constant one, then a moving one. The limit is in whole units,
// not Fixed16.
ParamTrack RandomTrack(SeededRandom* random, int32_t zeroPercent, int32_t limit,
                       const FrameSetup& setup) {
    if (random->Chance(zeroPercent)) return ParamTrack::Constant(0);
    const int32_t from = RandomFixed(random, limit);
    if (random->Chance(40)) return ParamTrack::Constant(from);
    const int32_t to = random->Chance(20) ? 0 : RandomFixed(random, limit);
    const int32_t fromTime = setup.currentTime - random->Between(0, 10) * setup.timeStep;
    // The end lies at least one step after the current frame and the start at or before it, so a
    // moving track is still under way at the rendered time.
    const int32_t toTime = setup.currentTime + random->Between(1, 10) * setup.timeStep;
    return {from, to, fromTime, toTime};
}

ParamTrack RandomTwist(SeededRandom* random, const FrameSetup& setup) {
    if (random->Chance(15)) {  // near a right angle, where tall layers fail the near test
        const int32_t sign = random->Chance(50) ? 1 : -1;
        return ParamTrack::Constant(sign * random->Between(85 * 65536, 95 * 65536));
    }
    // A limit of 200 degrees lets twists go beyond a half turn in either direction.
    return RandomTrack(random, 40, 200, setup);
}

HostRational RandomRational(SeededRandom* random, const HostRational* choices, int32_t count,
                            int32_t plainPercent) {
    if (random->Chance(plainPercent)) return {1, 1};
    return choices[random->Between(0, count - 1)];
}

ExactnessCase RandomCase(int32_t index) {
    // Each index has its own seed, so raising the count adds cases without changing the earlier
    // ones.
    SeededRandom random(0x5eedull * 1000003ull + static_cast<uint64_t>(index));
    ExactnessCase c;
    c.name = "random" + std::to_string(index);
    // The second chance is drawn only when the first fails: about 8% of cases are large, 9% are
    // slivers of 1 to 4 pixels on one side, and 83% are small.
    if (random.Chance(8)) {
        c.width = random.Between(100, 480);
        c.height = random.Between(60, 320);
    } else if (random.Chance(10)) {
        c.width = random.Between(1, 4);
        c.height = random.Between(1, 40);
        if (random.Chance(50)) std::swap(c.width, c.height);
    } else {
        c.width = random.Between(1, 96);
        c.height = random.Between(1, 72);
    }
    c.deep = random.Chance(50);
    // Padding is a whole number of pixels, so a 16-bit row gets 8 to 72 extra bytes when it gets
    // any.
    const int32_t pixelBytes = c.deep ? 8 : 4;
    c.inputPad = random.Chance(50) ? 0 : pixelBytes * random.Between(1, 9);
    c.outputPad = random.Chance(50) ? 0 : pixelBytes * random.Between(1, 9);
    c.inputBottomUp = random.Chance(15);
    c.outputBottomUp = random.Chance(15);
    c.realistic = random.Chance(25);
    // 8-bit channels have no values above full, while 16-bit ones can hold more than 32768. The
    // chance is drawn only if the first two conditions hold, so changing them shifts the draws
    // that follow.
    c.overRange = c.deep && !c.realistic && random.Chance(10);
    c.contentSeed = random.Next();
    c.stopAfterRow = random.Chance(5) ? random.Between(0, c.height) : -1;

    FrameSetup& s = c.setup;
    static constexpr int32_t kSteps[] = {100, 1, 40, 1001, 3};
    s.timeStep = kSteps[random.Between(0, 4)];
    s.timeScale = random.Chance(50) ? 2400 : 30000;
    s.currentTime = random.Between(-50, 200) * s.timeStep + (random.Chance(20) ? random.Between(0, 7) : 0);
    // Up to 131072, which is two whole time steps; the phase below reaches one step either way.
    s.shutterAngle = random.Chance(25) ? 0 : random.Between(0, 131072);
    s.shutterPhase = random.Chance(50) ? 0 : random.Between(-65536, 65536);
    static constexpr HostRational kDownsample[] = {{1, 2}, {1, 3}, {1, 4}, {2, 3}};
    static constexpr HostRational kAspect[] = {{10, 11}, {2, 1}, {1, 2}, {6, 5}, {4, 3}};
    s.downsampleX = RandomRational(&random, kDownsample, 4, 60);
    // Mostly the same factor on both axes, as with an evenly reduced preview; the rest draw the
    // vertical factor separately.
    s.downsampleY = random.Chance(70) ? s.downsampleX : RandomRational(&random, kDownsample, 4, 50);
    s.pixelAspect = RandomRational(&random, kAspect, 5, 60);
    s.scatter = RandomTrack(&random, 20, random.Chance(80) ? 60 : 400, s);
    s.rightTwist = RandomTwist(&random, s);
    s.leftTwist = RandomTwist(&random, s);
    // The rare wide draw can give -1, 0, 5 or 6, values that name no transfer mode.
    const int32_t mode = random.Chance(5) ? random.Between(-1, 6) : random.Between(1, 4);
    s.transferMode = ParamTrack::Constant(mode);
    return c;
}

void FillContent(const ExactnessCase& c, host::OwnedWorld* image) {
    if (c.realistic) {
        FillRealisticLayer(image, c.contentSeed);
    } else {
        SeededRandom random(c.contentSeed);
        FillRandomLayer(image, &random, c.overRange);
    }
}

}  // namespace

// The random cases come first, then the eight frame cases at 8 bits and again at 16, so a count of
// 100 yields 116 cases.
std::vector<ExactnessCase> ExactnessCases(int32_t count) {
    std::vector<ExactnessCase> cases;
    for (int32_t i = 0; i < count; ++i) cases.push_back(RandomCase(i));
    for (bool deep : {false, true}) {
        for (const FrameCase& frame : FrameCases()) {
            ExactnessCase c;
            c.name = std::string(deep ? "frame16/" : "frame8/") + frame.name;
            c.setup = frame.setup;
            c.width = kWidth;
            c.height = kHeight;
            c.deep = deep;
            c.realistic = true;
            c.contentSeed = 20261222;
            cases.push_back(c);
        }
    }
    return cases;
}

ExactnessResult RunExactnessCase(const ExactnessCase& c) {
    host::OwnedWorld input =
        BenchWorld(c.width, c.height, c.deep, c.inputPad, c.inputBottomUp, 0xA5);
    FillContent(c, &input);
    // Leftovers in the output must be cleared or copied over; its padding must stay as it is.
    host::OwnedWorld output =
        BenchWorld(c.width, c.height, c.deep, c.outputPad, c.outputBottomUp, 0x5A);
    ExactnessResult result;
    result.code = RenderFrameThroughEntry(c.setup, input.world(), &output.world(), nullptr,
                                          c.stopAfterRow);
    // Taken whatever the code is, so a stopped render is also compared by the rows it had drawn.
    result.hash = HashBytes(output.storage().data(), output.storage().size());
    return result;
}

// Parameters and shutter values are printed as raw Fixed16 words, so 65536 reads as 1.0. Text
// beyond 511 characters is cut off.
std::string DescribeCase(const ExactnessCase& c) {
    const FrameSetup& s = c.setup;
    char text[512];
    std::snprintf(text, sizeof text,
                  "%s: %dx%d %s pads %d/%d%s%s %s content%s, stop %d; time %d step %d scale %d "
                  "shutter %d phase %d downsample %d/%u %d/%u aspect %d/%u; scatter %d->%d "
                  "right %d->%d left %d->%d (times %d..%d) mode %d",
                  c.name.c_str(), c.width, c.height, c.deep ? "16-bit" : "8-bit", c.inputPad,
                  c.outputPad, c.inputBottomUp ? " input bottom-up" : "",
                  c.outputBottomUp ? " output bottom-up" : "",
                  c.realistic ? "realistic" : "random", c.overRange ? " over range" : "",
                  c.stopAfterRow, s.currentTime, s.timeStep,
                  s.timeScale, s.shutterAngle, s.shutterPhase, s.downsampleX.num,
                  s.downsampleX.den, s.downsampleY.num, s.downsampleY.den, s.pixelAspect.num,
                  s.pixelAspect.den, s.scatter.from, s.scatter.to, s.rightTwist.from,
                  s.rightTwist.to, s.leftTwist.from, s.leftTwist.to, s.scatter.fromTime,
                  s.scatter.toTime, s.transferMode.from);
    return text;
}

std::string FormatResultLine(const ExactnessCase& c, const ExactnessResult& r) {
    char text[128];
    // The case names built here contain no spaces, so the line splits into three fields; the hash
    // is padded to 16 hex digits.
    std::snprintf(text, sizeof text, "%s %d %016" PRIx64, c.name.c_str(), r.code, r.hash);
    return text;
}

}  // namespace fendrolith::bench
