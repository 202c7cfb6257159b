// The MLT filter's pixel aspect and downsample factors from the profile and the frame.
#include "plugins/mlt/frame_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace fendrolith::mlt {
namespace {

// Compares the terms, not the quotient: 2/4 is not the same as 1/2 here, so the tests also require
// ratios in lowest terms.
bool Same(HostRational a, HostRational b) { return a.num == b.num && a.den == b.den; }

TEST(MltFrameGeometry, RatiosFromDoubles) {
    // 16.0 / 15.0 is only the double closest to that ratio, so the small terms have to be searched
    // for. Values too large or too small are held at 10000/1 and 1/10000. Zero, negative, NaN and
    // infinite values give 1/1.
    const struct {
        double value;
        HostRational ratio;
    } cases[] = {
        {16.0 / 15.0, {16, 15}},   {4.0 / 3.0, {4, 3}},        {1.0, {1, 1}},
        {64.0 / 45.0, {64, 45}},   {10.0 / 11.0, {10, 11}},    {0.5, {1, 2}},
        {1e6, {10000, 1}},         {1e-6, {1, 10000}},         {0.0, {1, 1}},
        {-2.0, {1, 1}},            {std::nan(""), {1, 1}},     {std::numeric_limits<double>::infinity(), {1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const HostRational got = NearestRatio(c.value);
        EXPECT_TRUE(Same(got, c.ratio)) << got.num << "/" << got.den;
    }
}

TEST(MltFrameGeometry, AspectAndDownsample) {
    const ProfileShape dvPal{720, 576, 16, 15};
    const ProfileShape hd{1920, 1080, 1, 1};
    // A frame aspect of 0 falls back to the profile's, and a profile of 0/0 to 1/1. Each
    // downsample factor is frame size over profile size, reduced: 1280/1920 is 2/3 and 192/576 is
    // 1/3. The axes are independent, as the frame that is only narrower shows, and a frame larger
    // than its profile is held at 1/1.
    const struct {
        const char* name;
        ProfileShape profile;
        double frameAspect;
        int width, height;
        FrameGeometry want;
    } cases[] = {
        {"dv_pal at full size", dvPal, 16.0 / 15.0, 720, 576, {{16, 15}, {1, 1}, {1, 1}}},
        {"no frame aspect", dvPal, 0.0, 720, 576, {{16, 15}, {1, 1}, {1, 1}}},
        {"a frame aspect of its own", hd, 4.0 / 3.0, 1920, 1080, {{4, 3}, {1, 1}, {1, 1}}},
        {"profile without an aspect", {640, 480, 0, 0}, 0.0, 640, 480, {{1, 1}, {1, 1}, {1, 1}}},
        {"half-size preview", hd, 1.0, 960, 540, {{1, 1}, {1, 2}, {1, 2}}},
        {"two-thirds preview", hd, 1.0, 1280, 720, {{1, 1}, {2, 3}, {2, 3}}},
        {"dv_pal preview at a third", dvPal, 16.0 / 15.0, 240, 192, {{16, 15}, {1, 3}, {1, 3}}},
        {"only narrower", hd, 1.0, 960, 1080, {{1, 1}, {1, 2}, {1, 1}}},
        {"larger than the profile", hd, 1.0, 3840, 2160, {{1, 1}, {1, 1}, {1, 1}}},
    };
    for (const auto& c : cases) {
        // Puts the name of the case into each failure below, which would otherwise show only the
        // ratio it got.
        SCOPED_TRACE(c.name);
        const FrameGeometry got = GeometryOf(c.profile, c.frameAspect, c.width, c.height);
        EXPECT_TRUE(Same(got.pixelAspect, c.want.pixelAspect)) << got.pixelAspect.num << "/" << got.pixelAspect.den;
        EXPECT_TRUE(Same(got.downsampleX, c.want.downsampleX)) << got.downsampleX.num << "/" << got.downsampleX.den;
        EXPECT_TRUE(Same(got.downsampleY, c.want.downsampleY)) << got.downsampleY.num << "/" << got.downsampleY.den;
    }
}

}  // namespace
}  // namespace fendrolith::mlt
