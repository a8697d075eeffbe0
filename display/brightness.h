// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Automatic brightness: from the levels of the line just drawn, the track bar position for the
// next one. The gain is 2^(max - position - 10), so +1 halves it, +5 divides it by 32 and -1
// doubles it; the rule drives the lines' peak level into 63 … 511.

#include "renderer.h"

namespace display {

// The new position, clamped to min … max. A line whose level sum is below 256 counts as empty and
// sends the position to ((max - min) div 5) * 4; otherwise a peak above 8191 gives +5, above 511
// +1, below 63 -1, and anything else keeps the position.
int brightnessPosition(const LineLevels& levels, int min, int max, int position);

} // namespace display
