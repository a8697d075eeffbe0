// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/block_analyser.h"
#include "analysis/errors.h"
#include "analysis/fft_plan.h"
#include "literal_fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <random>

using namespace sa;

namespace {
// The analyser the tests of this file work on.
const std::unique_ptr<BlockAnalyser> analyser = std::make_unique<BlockAnalyser>();
// Tests here build plans of different orders on this one analyser, and the last order built stays
// in force for the next test.
BlockAnalyser& state = *analyser;

constexpr int N = 512;
// Lies far outside the -130 … 125 of the random samples, so it cannot be mistaken for one.
constexpr double Sentinel = 12345.678;

// The same seed gives the same block again, which the test of the entries above N relies on. The
// braces draw the real part before the imaginary one. The range is that of converted bytes, 0 -
// 130 to 255 - 130.
std::vector<Complex> randomBlock(int points, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> d(-130.0, 125.0);
    std::vector<Complex> x(points);
    for (auto& c : x)
        c = {d(gen), d(gen)};
    return x;
}

// Sets only as many entries as x has; those above keep what an earlier run left there.
void load(const std::vector<Complex>& x)
{
    for (int i = 0; i < static_cast<int>(x.size()); ++i)
        state.SpectrumA[i] = x[i];
}

// Needs a plan of order 9. The folded magnitudes are read from the real parts of the lower half,
// which the transform writes over the input.
std::vector<double> runTruFFT(const std::vector<Complex>& x)
{
    load(x);
    state.truFFT(9);
    std::vector<double> out(N / 2);
    for (int k = 0; k < N / 2; ++k)
        out[k] = state.SpectrumA[k].re;
    return out;
}

// x[t] = exp(sign * 2*pi*i*bin*t/N)
std::vector<Complex> exponential(int bin, int sign)
{
    std::vector<Complex> x(N);
    for (int t = 0; t < N; ++t) {
        // The product bin * t is reduced modulo N as an integer, so the angle stays within one
        // turn and loses no precision. With sign -1 the peak falls in bin N - bin: exponential(6,
        // -1) is bin 506.
        const long double a = sign * 2.0L * std::numbers::pi_v<long double> * ((bin * t) % N) / N;
        x[t] = {static_cast<double>(std::cos(a)), static_cast<double>(std::sin(a))};
    }
    return x;
}

class FFT : public ::testing::Test {
protected:
    // Other tests leave a plan of up to order 10 behind, so the order-9 plan is built again before
    // each test of this fixture.
    void SetUp() override { state.FFTinit(9); }
};

} // namespace

// Before the magnitude step the transform is the forward DFT, for every supported order.
TEST(FFTTransform, EqualsDirectDFTForEveryOrder)
{
    for (int n = 1; n <= 10; ++n) {
        SCOPED_TRACE("order " + std::to_string(n));
        state.FFTinit(n);
        const int points = 1 << n;
        const auto x = randomBlock(points, 100 + n);
        load(x);
        // Runs the stages and the reordering but not the magnitude step, so SpectrumA holds
        // complex values in natural order.
        state.fftStages(n);
        const auto X = reference::directDFT(x);
        // The error is taken relative to the largest bin, as rounding grows with the size of the
        // sums; a bin near 0 would fail a relative check of its own.
        double largest = 0, error = 0;
        for (int k = 0; k < points; ++k) {
            largest = std::max(largest, std::hypot(X[k].re, X[k].im));
            error = std::max(error, std::hypot(state.SpectrumA[k].re - X[k].re, state.SpectrumA[k].im - X[k].im));
        }
        EXPECT_LT(error / largest, 1e-12);
        // The stage counter is left one past the last stage.
        EXPECT_EQ(state.Stage, n + 1);
    }
}

// The fast transform reads the same tables as the step-by-step one and rounds the same way.
TEST(FFTTransform, MatchesStepByStepTransformBitForBit)
{
    for (int n = 1; n <= 10; ++n) {
        SCOPED_TRACE("order " + std::to_string(n));
        state.FFTinit(n);
        const int points = 1 << n;
        const auto x = randomBlock(points, 7 * n);
        // The reference reads the tables of the plan just built, so FFTinit must come first; it
        // works in its own arrays and leaves the analyser alone.
        const auto expected = reference::literalTruFFT(state, x, n);
        load(x);
        state.truFFT(n);
        // Comparing bytes is stricter than ==, which takes 0.0 and -0.0 as equal.
        for (int k = 0; k < points / 2; ++k)
            ASSERT_EQ(std::memcmp(&state.SpectrumA[k].re, &expected.folded[k], sizeof(double)), 0) << "out " << k;
        // The fold writes only the lower half of SpectrumA; the upper half still holds the complex
        // transform and can be compared with it.
        for (int k = points / 2; k < points; ++k) {
            ASSERT_EQ(std::memcmp(&state.SpectrumA[k], &expected.transform[k], sizeof(Complex)), 0) << "X " << k;
        }
    }
}

TEST_F(FFT, KnownSpectra)
{
    struct Case {
        const char* name;
        std::vector<Complex> input;
        std::vector<std::pair<int, double>> peaks; // bins with their value; all others 0
        double tolerance;
    };
    // The impulse is kept out of the table because it has no zero bins: each X[k] is 1, and
    // folding two of them gives 2.
    std::vector<Complex> impulse(N, {0, 0});
    impulse[0] = {1, 0};
    std::vector<Case> cases = {
        {"zero block", std::vector<Complex>(N, {0, 0}), {}, 0.0},
        {"constant 3.5", std::vector<Complex>(N, {3.5, 0}), {{0, 512 * 3.5}}, 0.0},
        {"constant -2", std::vector<Complex>(N, {-2, 0}), {{0, 512 * 2.0}}, 0.0},
        {"exp bin 5", exponential(5, +1), {{5, 512}}, 1e-9},
        {"exp bin 506 folds to 5", exponential(6, -1), {{5, 512}}, 1e-9},
        {"exp bin 511 folds to 0", exponential(1, -1), {{0, 512}}, 1e-9},
    };
    // Bin k is folded with 511 - k, so 506 shows up in 5 and 511 in 0. The magnitude drops the
    // sign: the constant -2 sums to -1024 and shows as 1024.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto out = runTruFFT(c.input);
        for (int k = 0; k < N / 2; ++k) {
            double expected = 0;
            for (auto [bin, value] : c.peaks)
                if (bin == k)
                    expected = value;
            // The zero and constant blocks only add and subtract equal values, without rounding,
            // so they must match exactly; the exponentials start from rounded sines.
            if (c.tolerance == 0)
                ASSERT_EQ(out[k], expected) << "bin " << k;
            else
                ASSERT_NEAR(out[k], expected, c.tolerance) << "bin " << k;
        }
    }
    const auto out = runTruFFT(impulse);
    for (int k = 0; k < N / 2; ++k)
        ASSERT_EQ(out[k], 2.0) << "impulse bin " << k;
}

// The magnitude estimate: max + 0.3 * min of the absolute parts, folded with bin N-1-k.
TEST_F(FFT, MagnitudeEstimateAndFold)
{
    struct Case { Complex x; Complex partner; double expected; };
    // {2, 2} gives 2 + 0.3 * 2 = 2.6 whatever the signs. {0, 4} gives 4, and its partner {3, -10}
    // adds 10 + 0.3 * 3 = 10.9.
    const Case cases[] = {
        {{2, 2}, {0, 0}, 2.6},
        {{-2, 2}, {0, 0}, 2.6},
        {{2, -2}, {0, 0}, 2.6},
        {{-2, -2}, {0, 0}, 2.6},
        {{-7, 0}, {0, 0}, 7},
        {{0, 4}, {3, -10}, 4 + 10.9},
        {{1, -5}, {0, 0}, 5.3},
    };
    for (const auto& c : cases) {
        for (int i = 0; i < N; ++i)
            state.SpectrumA[i] = {0, 0};
        state.SpectrumA[17] = c.x;
        // Bin 17 pairs with 512 - 1 - 17 = 494, not with 495.
        state.SpectrumA[N - 1 - 17] = c.partner;
        state.finishMagnitudeFold();
        EXPECT_DOUBLE_EQ(state.SpectrumA[17].re, c.expected) << c.x.re << "," << c.x.im;
        EXPECT_EQ(state.SpectrumB[17].im, std::fabs(c.x.im));
        // Bin 16 pairs with 495, so neither of the two elements set above may reach it.
        EXPECT_EQ(state.SpectrumA[16].re, 0.0);
    }
}

TEST_F(FFT, ReorderPutsBitReversedResultsInPlace)
{
    const auto x = randomBlock(N, 3);
    const auto X = reference::directDFT(x);
    load(x);
    state.fftStages(9);
    // SpectrumB still holds the bit-reversed order: position 1 carries X[256].
    EXPECT_NEAR(state.SpectrumB[1].re, X[256].re, 1e-9);
    EXPECT_NEAR(state.SpectrumB[1].im, X[256].im, 1e-9);
    // The reordering only copies, so these must be equal exactly, while the comparison with the
    // direct DFT needs a tolerance.
    EXPECT_EQ(state.SpectrumA[256].re, state.SpectrumB[1].re);
    EXPECT_EQ(state.SpectrumA[256].im, state.SpectrumB[1].im);
}

// Entries above N - 1 are neither read nor written.
TEST_F(FFT, LeavesEntriesAboveNUntouched)
{
    for (int i = N; i < MaxElements; ++i)
        state.SpectrumA[i] = {Sentinel, -Sentinel};
    // The result with the marks in place is kept and compared at the end with a run on the same
    // block and zeros above N.
    const auto clean = runTruFFT(randomBlock(N, 5));
    for (int i = N; i < MaxElements; ++i) {
        ASSERT_EQ(state.SpectrumA[i].re, Sentinel) << i;
        ASSERT_EQ(state.SpectrumA[i].im, -Sentinel) << i;
    }
    // And what lies there does not change the result.
    for (int i = N; i < MaxElements; ++i)
        state.SpectrumA[i] = {0, 0};
    EXPECT_EQ(runTruFFT(randomBlock(N, 5)), clean);
}

TEST_F(FFT, OrderOtherThanThePlanIsRejected)
{
    // FFTinit would accept 8 and 10, but the plan in force is for 9; running another order on it
    // would pair the wrong elements. The refusals must leave that plan usable.
    for (int order : {8, 10, 11, 12, 0})
        EXPECT_THROW(state.truFFT(order), ERangeError) << "order " << order;
    EXPECT_NO_THROW(state.truFFT(9));
}
