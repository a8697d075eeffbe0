// SPDX-License-Identifier: GPL-3.0-or-later
// The track bar gain and the automatic brightness rule, as plain functions.

#include "display/brightness.h"

#include <gtest/gtest.h>

using display::LineLevels;

// Each step to the right halves the gain: with Max 20 it is 2^(10 - position), so position 1 gives
// 2^9 = 512. Powers of two are exact in a double, hence EXPECT_EQ without a tolerance.
TEST(TrackBarGain, PowersOfTwo)
{
    struct Case { int max; int position; double gain; };
    const Case cases[] = {{20, 1, 512.0}, {20, 16, 1.0 / 64}, {20, 20, 1.0 / 1024}, {20, 10, 1.0}};
    for (const auto& c : cases)
        EXPECT_EQ(display::trackBarGain(c.max, c.position), c.gain) << "position " << c.position;
}

TEST(AutomaticBrightness, Rules)
{
    struct Case { const char* name; double peak; double levelSum; int position; int expected; };
    // Neighbouring rows sit on either side of a threshold. The level sum is decided first: at 255
    // even a peak of 9000 gives 12. A higher position is darker; 18 + 5 = 23 is cut to 20, and 1 -
    // 1 = 0 is raised to 1.
    const Case cases[] = {
        {"empty line goes to 12", 9000, 255, 3, 12},
        {"level sum 256 lets the peak decide", 9000, 256, 3, 8},
        {"peak 511 keeps", 511, 1000, 10, 10},
        {"peak 512 darker by one", 512, 1000, 10, 11},
        {"peak 8191 darker by one", 8191, 1000, 10, 11},
        {"peak 8192 darker by five", 8192, 1000, 10, 15},
        {"peak 63 keeps", 63, 1000, 10, 10},
        {"peak 62 brighter by one", 62, 1000, 10, 9},
        {"clamped at Max", 9000, 1000, 18, 20},
        {"clamped at Min", 10, 1000, 1, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(display::brightnessPosition(LineLevels{c.peak, c.levelSum}, 1, 20, c.position), c.expected)
            << c.name;
}
