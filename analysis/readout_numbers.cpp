// SPDX-License-Identifier: GPL-3.0-or-later
#include "readout_numbers.h"

#include <algorithm>
#include <cmath>

namespace sa {

std::string fixedText(double v, int decimals)
{
    // v * 10^decimals is exact in long double for 0 and 1 decimals (the speed readout's), so
    // rounding it is exact too; with more decimals it is as close as long double gets.
    long double scale = 1;
    for (int k = 0; k < decimals; ++k)
        scale *= 10;
    const long double scaled = std::round(static_cast<long double>(v) * scale);
    const bool negative = scaled < 0;
    const long double magnitude = negative ? -scaled : scaled;
    const long double whole = std::floor(magnitude / scale);
    const long double fraction = magnitude - whole * scale;
    std::string text = std::to_string(static_cast<long long>(whole));
    if (decimals > 0) {
        const std::string digits = std::to_string(static_cast<long long>(fraction));
        text += '.' + std::string(static_cast<std::size_t>(std::max(0, decimals - static_cast<int>(digits.size()))), '0') + digits;
    }
    return negative ? '-' + text : text;
}

double shownUncertainty(double u)
{
    return std::max(0.1, std::ceil(u * 10.0 - 1e-9) / 10.0);
}

} // namespace sa
