// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/errors.h"
#include "analysis/block_analyser.h"
#include "analysis/fft_plan.h"
#include "analysis/fft_runs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

using namespace sa;

namespace {
// The analyser the tests of this file work on.
const std::unique_ptr<BlockAnalyser> analyser = std::make_unique<BlockAnalyser>();
// FFTinit changes this shared analyser, so each test that reads the plan builds the order it needs
// first.
BlockAnalyser& state = *analyser;

// Takes the lowest bit of v and pushes it into r from the right, `bits` times: bitrev(3, 1) goes
// through 1, 2, 4 and gives 4. Zero bits give 0, and bits of v above `bits` are ignored. It checks
// the plan without using the analyser's own code.
int bitrev(int bits, int v)
{
    int r = 0;
    for (int k = 0; k < bits; ++k, v >>= 1)
        r = (r << 1) | (v & 1);
    return r;
}

// The member types are taken from the analyser's tables, so the copy keeps their full size,
// including entries above the current order.
struct PlanSnapshot {
    std::int32_t lastIndex;
    decltype(state.TwiddleTable) twiddles;
    decltype(state.ReversalTable) reversal;
    decltype(state.ButterflyPlan) plan;
};

// The copy lives on the heap, as the tables are large for a stack frame.
std::unique_ptr<PlanSnapshot> snapshot()
{
    auto s = std::make_unique<PlanSnapshot>();
    s->lastIndex = state.LastIndex;
    s->twiddles = state.TwiddleTable;
    s->reversal = state.ReversalTable;
    s->plan = state.ButterflyPlan;
    return s;
}

// Compares the raw bytes of the whole tables, so entries outside the current order count as well,
// and 0.0 and -0.0 would count as different.
bool sameTables(const PlanSnapshot& a, const PlanSnapshot& b)
{
    return a.lastIndex == b.lastIndex
           && std::memcmp(a.twiddles.data(), b.twiddles.data(), sizeof a.twiddles) == 0
           && std::memcmp(a.reversal.data(), b.reversal.data(), sizeof a.reversal) == 0
           && std::memcmp(a.plan.data(), b.plan.data(), sizeof a.plan) == 0;
}

} // namespace

TEST(FFTPlan, OrderThreeMatchesWorkedExample)
{
    // The cells are stages 1 to 3, stored at 0 to 2, hence s - 1 below; each holds partner,
    // subtract flag and twiddle index. For element 7 the partner distances 4, 2 and 1 give
    // partners 3, 5 and 6.
    struct Row { int reversal; int cells[3][3]; };
    const Row table[8] = {
        {0, {{4, 0, 0}, {2, 0, 0}, {1, 0, 0}}},
        {4, {{5, 0, 0}, {3, 0, 0}, {0, 1, 0}}},
        {2, {{6, 0, 0}, {0, 1, 0}, {3, 0, 0}}},
        {6, {{7, 0, 0}, {1, 1, 0}, {2, 1, 2}}},
        {1, {{0, 1, 0}, {6, 0, 0}, {5, 0, 0}}},
        {5, {{1, 1, 0}, {7, 0, 0}, {4, 1, 1}}},
        {3, {{2, 1, 0}, {4, 1, 2}, {7, 0, 0}}},
        {7, {{3, 1, 0}, {5, 1, 2}, {6, 1, 3}}},
    };
    state.FFTinit(3);
    EXPECT_EQ(state.LastIndex, 7);
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE("element " + std::to_string(i));
        EXPECT_EQ(state.ReversalTable[i], table[i].reversal);
        for (int s = 1; s <= 3; ++s)
            for (int e = 0; e < 3; ++e)
                EXPECT_EQ(state.ButterflyPlan[i][s][e], table[i].cells[s - 1][e]) << "stage " << s << " field " << e;
    }
}

TEST(FFTPlan, OrderNineKnownValues)
{
    // Twiddle k is the sine and cosine of 2*pi*k/512, so 128 is a quarter turn and 256 a half. The
    // cosine and sine that should be 0 there are tiny rests, because pi is not exact in a double.
    state.FFTinit(9);
    EXPECT_EQ(state.LastIndex, 511);
    EXPECT_EQ(state.TwiddleTable[0].sn, 0.0);
    EXPECT_EQ(state.TwiddleTable[0].cs, 1.0);
    EXPECT_EQ(state.TwiddleTable[128].sn, 1.0);
    EXPECT_NEAR(state.TwiddleTable[128].cs, 6.123e-17, 1e-19);
    EXPECT_NEAR(state.TwiddleTable[256].sn, 1.2246e-16, 1e-19);
    EXPECT_EQ(state.TwiddleTable[256].cs, -1.0);

    // Nine-bit reversal: 3 is 000000011 and becomes 110000000 = 384.
    const int reversal[][2] = {{1, 256}, {2, 128}, {3, 384}, {256, 1}, {511, 511}};
    for (auto [i, r] : reversal)
        EXPECT_EQ(state.ReversalTable[i], r) << "index " << i;

    // {element, stage, partner, flag, twiddle}
    const int cells[][5] = {
        {0, 1, 256, 0, 0}, {256, 1, 0, 1, 0},
        {3, 9, 2, 1, 128}, {257, 9, 256, 1, 1}, {511, 9, 510, 1, 255},
    };
    for (auto& c : cells) {
        SCOPED_TRACE("element " + std::to_string(c[0]) + " stage " + std::to_string(c[1]));
        EXPECT_EQ(state.ButterflyPlan[c[0]][c[1]][Partner], c[2]);
        EXPECT_EQ(state.ButterflyPlan[c[0]][c[1]][SubtractFlag], c[3]);
        EXPECT_EQ(state.ButterflyPlan[c[0]][c[1]][Twiddle], c[4]);
    }

    // Stage 1 never rotates. In stage 2 only the last quarter does, by index 128. The largest
    // index over all stages is 255, just below a half turn (256).
    int largest = 0;
    for (int i = 0; i < 512; ++i) {
        EXPECT_EQ(state.ButterflyPlan[i][1][Twiddle], 0);
        EXPECT_EQ(state.ButterflyPlan[i][2][Twiddle], i >= 384 ? 128 : 0) << "element " << i;
        for (int s = 1; s <= 9; ++s)
            largest = std::max(largest, state.ButterflyPlan[i][s][Twiddle]);
    }
    EXPECT_EQ(largest, 255);
}

TEST(FFTPlan, OrderOne)
{
    // The smallest plan is one butterfly between elements 0 and 1: 0 takes the sum, 1 the
    // difference. Reversing a single bit moves nothing.
    state.FFTinit(1);
    EXPECT_EQ(state.LastIndex, 1);
    EXPECT_EQ(state.ButterflyPlan[0][1][Partner], 1);
    EXPECT_EQ(state.ButterflyPlan[0][1][SubtractFlag], 0);
    EXPECT_EQ(state.ButterflyPlan[1][1][Partner], 0);
    EXPECT_EQ(state.ButterflyPlan[1][1][SubtractFlag], 1);
    EXPECT_EQ(state.ButterflyPlan[0][1][Twiddle], 0);
    EXPECT_EQ(state.ButterflyPlan[1][1][Twiddle], 0);
    EXPECT_EQ(state.ReversalTable[0], 0);
    EXPECT_EQ(state.ReversalTable[1], 1);
}

// The closed-form invariants of a built plan, for every supported order.
TEST(FFTPlan, InvariantsHoldForEveryOrder)
{
    for (int n = 1; n <= 10; ++n) {
        SCOPED_TRACE("order " + std::to_string(n));
        state.FFTinit(n);
        const int N = 1 << n;
        ASSERT_EQ(state.LastIndex, N - 1);
        for (int i = 0; i < N; ++i) {
            // Reversing twice must lead back to i, which also shows that no two elements share a
            // target.
            ASSERT_EQ(state.ReversalTable[state.ReversalTable[i]], i);
            ASSERT_EQ(state.ReversalTable[i], bitrev(n, i));
            for (int s = 1; s <= n; ++s) {
                // The distance between partners halves from stage to stage: N/2 in stage 1, 1 in
                // stage n.
                const int span = 1 << (n - s);
                const int b = i / span;
                // Only odd blocks of `span` elements rotate, from stage 2 on. Order 9, element
                // 450, stage 3: span 64, block 7, bitrev(2, 3) = 3, so index 3 * 64 = 192. Element
                // 385 lies in block 6 and gets 0.
                const int expectedTwiddle = (s == 1 || b % 2 == 0) ? 0 : bitrev(s - 1, b / 2) * span;
                // Flipping the span bit makes the pairing mutual, and that same bit is the flag:
                // the lower element adds, the upper one subtracts.
                ASSERT_EQ(state.ButterflyPlan[i][s][Partner], i ^ span) << "i " << i << " s " << s;
                ASSERT_EQ(state.ButterflyPlan[i][s][SubtractFlag], (i >> (n - s)) & 1) << "i " << i << " s " << s;
                ASSERT_EQ(state.ButterflyPlan[i][s][Twiddle], expectedTwiddle) << "i " << i << " s " << s;
            }
        }
    }
}

TEST(FFTPlan, BuildingTwiceGivesIdenticalTables)
{
    // The second build starts from filled tables, so equality shows that nothing is carried over
    // or added up.
    state.FFTinit(9);
    auto first = snapshot();
    state.FFTinit(9);
    auto second = snapshot();
    EXPECT_TRUE(sameTables(*first, *second));
}

// Unsupported orders raise the range error before anything is written.
TEST(FFTPlan, UnsupportedOrdersAreRejectedAndKeepThePlan)
{
    state.FFTinit(9);
    auto before = snapshot();
    // Order 11 would fit the 2048 elements and 11 stages of the tables, yet it is refused: the
    // supported range is 1 to 10.
    for (int n : {0, -1, 11, 12, 40}) {
        SCOPED_TRACE("order " + std::to_string(n));
        EXPECT_THROW(state.FFTinit(n), ERangeError);
        auto after = snapshot();
        EXPECT_TRUE(sameTables(*before, *after));
    }
}

TEST(FFTPlan, ZWEIpower)
{
    // Exponents of 0 and below give 1. 2^30 is the largest power that fits in 32 signed bits; 31
    // must raise the overflow instead of wrapping.
    const int cases[][2] = {{0, 1}, {-5, 1}, {1, 2}, {9, 512}, {30, 1 << 30}};
    for (auto [n, expected] : cases)
        EXPECT_EQ(ZWEIpower(n), expected) << "n " << n;
    EXPECT_THROW(ZWEIpower(31), EIntOverflow);
    EXPECT_THROW(ZWEIpower(100), EIntOverflow);
}

TEST(FFTPlan, QuersummeCountsBitsZeroToTen)
{
    // Bits 11 and up are not counted: 2048 gives 0, 2048 + 5 gives the 2 of the 5, and 31 set bits
    // give 11.
    const int cases[][2] = {{0, 0}, {1, 1}, {7, 3}, {511, 9}, {2047, 11}, {2048, 0}, {2048 + 5, 2}, {0x7FFFFFFF, 11}};
    for (auto [a, expected] : cases)
        EXPECT_EQ(Quersumme(a), expected) << "a " << a;
}

// The transform trusts the compiled plan; a table that breaks the pairing rules is refused when
// the plan is compiled, and the transform then refuses to run instead of computing garbage.
TEST(FFTPlan, DamagedTablesAreRefused)
{
    struct Damage { const char* name; std::function<void()> apply; };
    // Each case breaks one rule of the order-3 plan. Partner 8 and twiddle 8 lie inside the
    // arrays, so the index checks alone would let them through. Element 0 pointed at 2 in stage 3
    // is not mutual, as 2 still names 3. Reversal entry 1 set to 0 sends two elements to place 0
    // and none to 4.
    const Damage damages[] = {
        {"partner out of range", [] { state.ButterflyPlan[3][2][Partner] = 8; }},
        {"partner negative", [] { state.ButterflyPlan[3][2][Partner] = -1; }},
        {"partner not mutual", [] { state.ButterflyPlan[0][3][Partner] = 2; }},
        {"flag not 0 or 1", [] { state.ButterflyPlan[5][1][SubtractFlag] = 2; }},
        {"both flags 0", [] { state.ButterflyPlan[4][1][SubtractFlag] = 0; }},
        {"twiddle out of range", [] { state.ButterflyPlan[7][3][Twiddle] = 8; }},
        {"rotation on the flag-0 side", [] { state.ButterflyPlan[0][2][Twiddle] = 1; }},
        {"reversal not a permutation", [] { state.ReversalTable[1] = 0; }},
    };
    for (const auto& d : damages) {
        SCOPED_TRACE(d.name);
        // Building the plan afresh undoes the damage of the case before, so each one is tested
        // alone.
        state.FFTinit(3);
        d.apply();
        EXPECT_THROW(state.compilePlan(3), ERangeError);
        // After the refused compile the transform must not fall back on the plan compiled by
        // FFTinit.
        EXPECT_THROW(state.truFFT(3), ERangeError);
    }
    // A rebuild is enough to make the analyser usable again.
    state.FFTinit(3);
    EXPECT_NO_THROW(state.truFFT(3));
}
