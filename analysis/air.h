// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The air a pass-by is heard through.

#include <cmath>

namespace sa {

// Air temperatures a measurement is made at, °C: what the command line takes and the pass-by fit
// computes with. Outside them a temperature is a slip of the keys, not weather.
inline constexpr double MinAirTemperature = -50.0;
inline constexpr double MaxAirTemperature = 60.0;

// Whether `celsius` lies within MinAirTemperature … MaxAirTemperature (NaN does not).
constexpr bool airTemperature(double celsius)
{
    return celsius >= MinAirTemperature && celsius <= MaxAirTemperature;
}

// Speed of sound in m/s in air at `celsius` °C: 20.03 * sqrt(T + 273.15); NaN below absolute zero.
// The one formula of the program: the marker readout and the pass-by fit both use it.
inline double speedOfSound(double celsius)
{
    return 20.03 * std::sqrt(celsius + 273.15);
}

} // namespace sa
