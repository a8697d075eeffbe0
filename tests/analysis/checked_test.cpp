// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/block_analyser.h"
#include "analysis/checked.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>

using namespace sa;

namespace {
// The analyser the tests of this file work on.
const std::unique_ptr<BlockAnalyser> analyser = std::make_unique<BlockAnalyser>();
BlockAnalyser& state = *analyser;
} // namespace

TEST(CheckedArithmetic, ArrayBoundsRaiseRangeError)
{
    // Each dimension is checked by itself: elements run 0 … 2047, stages 1 … 11, so index 0 is
    // refused there too, and fields 0 … 2. The no-throw line below takes the largest index of all
    // three.
    EXPECT_THROW(state.ButterflyPlan[2048], ERangeError);
    EXPECT_THROW(state.ButterflyPlan[-1], ERangeError);
    EXPECT_THROW(state.ButterflyPlan[0][0], ERangeError);
    EXPECT_THROW(state.ButterflyPlan[0][12], ERangeError);
    EXPECT_THROW(state.ButterflyPlan[0][1][3], ERangeError);
    EXPECT_THROW(state.SpectrumA[2048], ERangeError);
    EXPECT_THROW(state.TwiddleTable[-1], ERangeError);
    EXPECT_NO_THROW(state.ButterflyPlan[2047][11][2]);
    EXPECT_THROW(
        {
            try {
                (void)state.ReversalTable[2048];
            } catch (const ERangeError& e) {
                // The message names the index and the range. The exception is thrown on so that
                // the outer EXPECT_THROW still sees its type.
                EXPECT_STREQ(e.what(), "Bereichsfehler: Index 2048 liegt außerhalb von 0 … 2047.");
                throw;
            }
        },
        ERangeError);
}

TEST(CheckedArithmetic, SignedOverflowRaisesOverflowError)
{
    constexpr auto max = std::numeric_limits<std::int32_t>::max();
    constexpr auto min = std::numeric_limits<std::int32_t>::min();
    EXPECT_THROW(checkedAdd(max, 1), EIntOverflow);
    EXPECT_THROW(checkedSub(min, 1), EIntOverflow);
    // 65536 * 32768 is 2^31, one more than the largest 32-bit value; the negative product at the
    // end is -2^31, the smallest value itself, and must pass.
    EXPECT_THROW(checkedMul(65536, 32768), EIntOverflow);
    EXPECT_THROW(checkedSub64(std::numeric_limits<std::int64_t>::min(), 1), EIntOverflow);
    EXPECT_EQ(checkedAdd(max - 1, 1), max);
    EXPECT_EQ(checkedMul(-65536, 32768), min);
}
