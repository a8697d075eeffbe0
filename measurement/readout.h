#pragma once
// Number formats and the physics of the speed readout.

#include <QString>

namespace measurement {

// v with `decimals` decimals, rounded to nearest with halves away from zero, right-aligned in a
// field of at least `width` characters; never cut.
QString formatFixed(double v, int width, int decimals);

// Speed of sound in km/h at temperature t (°C): 3.6 * (20.03 * sqrt(t + 273.15)).
// Raises EInvalidOp at or below absolute zero.
double speedOfSoundKmh(int temperature);

// Hz per image column: 5512.5/N in the wide view, 11025/N in the narrow one.
double hzPerColumn(bool wide, int points);

} // namespace measurement
