#include "plugins/mlt/frame_geometry.h"

#include <cmath>
#include <numeric>

namespace fendrolith::mlt {

HostRational Reduced(int64_t num, int64_t den) {
    const int64_t divisor = std::gcd(num, den);
    return HostRational{static_cast<int32_t>(num / divisor), static_cast<uint32_t>(den / divisor)};
}

HostRational NearestRatio(double value) {
    constexpr int64_t kLimit = 10000;
    if (!std::isfinite(value) || !(value > 0.0)) return HostRational{1, 1};
    if (value >= double(kLimit)) return HostRational{static_cast<int32_t>(kLimit), 1};
    if (value <= 1.0 / double(kLimit)) return HostRational{1, static_cast<uint32_t>(kLimit)};
    // Convergents of the continued fraction, the last whose terms stay within the limit.
    int64_t num = 1, den = 0, lastNum = 0, lastDen = 1;
    double rest = value;
    for (int step = 0; step < 64; ++step) {
        const double whole = std::floor(rest);
        const auto term = static_cast<int64_t>(whole);
        const int64_t nextNum = term * num + lastNum;
        const int64_t nextDen = term * den + lastDen;
        if (nextNum > kLimit || nextDen > kLimit) break;
        lastNum = num, lastDen = den, num = nextNum, den = nextDen;
        if (rest - whole < 1e-12) break;
        rest = 1.0 / (rest - whole);
    }
    return Reduced(num, den);
}

namespace {

// A side smaller than the profile's scales the effect's distances by frame / profile.
HostRational Factor(int frame, int profile) {
    return frame > 0 && profile > frame ? Reduced(frame, profile) : HostRational{1, 1};
}

}  // namespace

FrameGeometry GeometryOf(const ProfileShape& profile, double frameAspect, int width, int height) {
    FrameGeometry geometry;
    const bool profileHasAspect = profile.sampleAspectNum > 0 && profile.sampleAspectDen > 0;
    if (profileHasAspect) {
        geometry.pixelAspect =
            HostRational{profile.sampleAspectNum, static_cast<uint32_t>(profile.sampleAspectDen)};
    }
    // MLT gives a frame the profile's aspect once it is scaled to the profile, as a double;
    // only another value is the frame's own.
    const double profileAspect =
        profileHasAspect ? double(profile.sampleAspectNum) / double(profile.sampleAspectDen) : 1.0;
    if (std::isfinite(frameAspect) && frameAspect > 0.0 &&
        std::abs(frameAspect - profileAspect) > 1e-9 * profileAspect) {
        geometry.pixelAspect = NearestRatio(frameAspect);
    }
    geometry.downsampleX = Factor(width, profile.width);
    geometry.downsampleY = Factor(height, profile.height);
    return geometry;
}

}  // namespace fendrolith::mlt
