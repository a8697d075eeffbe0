// SPDX-License-Identifier: GPL-3.0-or-later
#include "doppler.h"

#include "analysis/air.h"
#include "analysis/checked.h"

#include <cstdlib>
#include <string>

namespace measurement {

double speedOfSoundKmh(int temperature)
{
    // The sum is a double, so -273 still passes with 0.15 K left, while -274 is refused.
    if (!(temperature + 273.15 > 0))
        throw sa::EInvalidOp("Die Lufttemperatur " + std::to_string(temperature)
                             + " °C liegt am oder unter dem absoluten Nullpunkt; so lässt sich keine "
                               "Geschwindigkeit berechnen.");
    return 3.6 * sa::speedOfSound(temperature);
}

double hzPerColumn(bool wide, int points)
{
    return (wide ? 5512.5 : 11025.0) / points;
}

MarkerSpeed markerSpeed(std::int32_t left, std::int32_t right, double delta, double c)
{
    const std::int32_t distance = std::abs(sa::checkedSub(left, right));
    const double d = (distance * delta) / 2;
    // Both columns are widened before adding, so two large values cannot overflow a 32-bit sum.
    const double m = ((static_cast<double>(left) + static_cast<double>(right)) / 2) * delta;
    // delta cancels out: columns 110 and 100 at c = 1260 give 60 km/h, at 6 km/h per column.
    return {(d * c) / m, ((delta * c) / m) / 2};
}

} // namespace measurement
