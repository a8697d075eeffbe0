// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The Doppler speed of a source from the pitch it has while approaching and while receding.

#include <cstdint>

namespace measurement {

// Speed of sound in km/h at temperature t (°C): 3.6 * (20.03 * sqrt(t + 273.15)), each product
// rounded to a double. Raises EInvalidOp at or below absolute zero.
double speedOfSoundKmh(int temperature);

// Hz per image column: 5512.5/N in the wide view, 11025/N in the narrow one (N points).
double hzPerColumn(bool wide, int points);

// A speed and its resolution, in km/h.
struct MarkerSpeed {
    double speed;      // c * |f1 - f2| / (f1 + f2)
    double resolution; // the change of speed for one column of marker distance: c * delta / (f1 + f2)
};

// The speed for markers at columns left, right > 0 (frequencies left * delta and right * delta)
// at speed of sound c (km/h). The order of the operations fixes how the intermediate results are
// rounded: d = |left - right| * delta / 2, m = (left + right) / 2 * delta, speed = d * c / m,
// resolution = delta * c / m / 2.
MarkerSpeed markerSpeed(std::int32_t left, std::int32_t right, double delta, double c);

} // namespace measurement
