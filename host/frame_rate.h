// A frame rate and shutter as the input record holds them, from what our hosts take.
#pragma once

#include <cstdint>
#include <string_view>

#include "api/host_api.h"

namespace fendrolith::host {

struct FrameRate {
    int32_t timeScale = 2400;  // 100 x N
    int32_t timeStep = 100;    // 100 x D
};

/// `N` or `N/D` frames per second; N may have up to two decimals (29.97), D is a whole number.
/// `option` names the setting in messages. Throws InputError for zero, negative or malformed
/// rates.
FrameRate ParseFrameRate(std::string_view text, std::string_view option);

/// A shutter angle or phase in degrees as the input record's fraction of a time step:
/// lround(degrees / 360 x 65536).
Fixed16 ShutterFraction(double degrees);

/// Parses a whole decimal number without sign or blanks into `value`; false when `text` is
/// anything else or does not fit.
bool ParseWholeNumber(std::string_view text, int64_t* value);

}  // namespace fendrolith::host
