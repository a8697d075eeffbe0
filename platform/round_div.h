// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Integer division rounded to the nearest whole number, halves away from zero: pixel positions
// and sizes. (The readouts' decimal texts are analysis/readout_numbers.h.)

#include <cstdlib>

namespace platform {

// num / den rounded to nearest, halves away from zero; den > 0.
constexpr long long roundDiv(long long num, long long den)
{
    const long long q = (2 * (num < 0 ? -num : num) + den) / (2 * den);
    return num < 0 ? -q : q;
}

} // namespace platform
