// Parameter values over time: a constant, or keyframes in one of two written forms with
// increasing frames: `F=V,F=V,...` (the tool's) or `F@V;F@V;...` (which passes through hosts
// that read `=` or `,` themselves). Shared by the tool and the filter, so one text means the
// same values in both.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "api/host_api.h"

namespace fendrolith::host {

struct Keyframe {
    double frame = 0.0;
    double value = 0.0;
};

class Track {
public:
    Track() = default;
    explicit Track(double constant) : keys_{{0.0, constant}} {}
    explicit Track(std::vector<Keyframe> keys) : keys_(std::move(keys)) {}

    /// The value at frame position `x`: the first value before the first key, the last value at
    /// or after the last key, a key's own value at its frame, linear in double between keys.
    double ValueAt(double x) const;
    const std::vector<Keyframe>& keys() const { return keys_; }

private:
    std::vector<Keyframe> keys_{{0.0, 0.0}};
};

/// Parses a number or keyframes. `option` names the option in messages. Throws InputError.
Track ParseTrack(std::string_view text, std::string_view option);

/// Parses a whole finite decimal number; false when `text` is anything else.
bool ParseNumber(std::string_view text, double* value);

/// The largest magnitude a value may have and still be held by a Fixed16 word.
inline constexpr double kFixedValueLimit = 32767.99998;

/// The frame position a parameter read at host time `time` refers to: time / time step.
double FramePosition(int32_t time, int32_t timeStep);

/// `value` in the shortest decimal digits that read back as it ("0.1", "32767.99998", "1e+308").
std::string ExactNumber(double value);

/// Throws InputError when a key's value lies outside [minimum, maximum].
void CheckTrackRange(const Track& track, double minimum, double maximum, std::string_view option);

}  // namespace fendrolith::host
