// SPDX-License-Identifier: GPL-3.0-or-later
#include "brightness.h"

#include <algorithm>

namespace display {

int brightnessPosition(const LineLevels& levels, int min, int max, int position)
{
    // Dividing first drops the remainder: a range of 0 … 43 gives 8 * 4 = 32.
    if (levels.levelSum < 256)
        return std::clamp((max - min) / 5 * 4, min, max);
    // From position 20, a peak of 8191 leads to 21, 8192 to 25.
    if (levels.peak > 511)
        position = std::min(position + (levels.peak > 8191 ? 5 : 1), max);
    if (levels.peak < 63)
        position = std::max(position - 1, min);
    return std::clamp(position, min, max);
}

} // namespace display
