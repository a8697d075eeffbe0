// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/block_analyser.h"
#include "analysis/conditioning.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

using namespace sa;

namespace {
// The analyser the tests of this file work on.
const std::unique_ptr<BlockAnalyser> analyser = std::make_unique<BlockAnalyser>();
// The tests share this one analyser and its arrays, so each test loads the samples it checks and
// must not count on what another left behind.
BlockAnalyser& state = *analyser;

constexpr int Samples = 512;
// A captured block is longer than the bytes the pipeline reads from it.
constexpr int CapturedBytes = BlockBytesRead + 200;

// Fills the copy from a byte pattern and runs conversion, then the chosen options.
void condition(const std::function<std::uint8_t(int)>& byteAt, bool gain, bool highPass)
{
    // The pattern also fills the 200 bytes past those the pipeline reads, so a read beyond its
    // range would meet pattern bytes rather than memory outside the block.
    std::vector<std::uint8_t> block(CapturedBytes);
    for (int i = 0; i < static_cast<int>(block.size()); ++i)
        block[i] = byteAt(i);
    BlockCopy copy;
    copyBlock(block.data(), copy);
    // The conversion writes SpectrumA from the copy; the two options then change SpectrumA in
    // place, so they must follow it, and the gain comes before the high-pass as in analyse.
    state.convertBlock(copy);
    if (gain)
        state.normal();
    if (highPass)
        state.softHighPass();
}

// Compares exactly, without a tolerance. A failed ASSERT leaves only this helper, so the calling
// test goes on to its next check.
void expectAll(double re, double im)
{
    for (int n = 0; n < Samples; ++n) {
        ASSERT_EQ(state.SpectrumA[n].re, re) << "element " << n;
        ASSERT_EQ(state.SpectrumA[n].im, im) << "element " << n;
    }
}

} // namespace

TEST(Conditioning, ConstantBlocks)
{
    // A byte b becomes b - 130: 128 gives -2 and 255 gives 125. The gain brings |re| + |im| to
    // 100, so -130 in both parts (260) and -2 in both parts (4) alike end at -50. The high-pass
    // takes differences of equal neighbours, hence 0. The byte column is not used when
    // calibrating.
    struct Case { const char* name; bool calibrating; int byte; bool gain; bool highPass; double value; };
    const Case cases[] = {
        {"calibration, options off", true, 0, false, false, -130},
        {"calibration, input gain", true, 0, true, false, -50},
        {"silence 128, options off", false, 128, false, false, -2},
        {"silence 128, input gain", false, 128, true, false, -50},
        {"silence 128, soft high-pass", false, 128, false, true, 0},
        {"bytes 0, both options", false, 0, true, true, 0},
        {"bytes 255, options off", false, 255, false, false, 125},
        {"bytes 77, soft high-pass", false, 77, false, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BlockCopy copy;
        if (c.calibrating) {
            // The null block stands for the calibration: its samples are expected to be -130, the
            // same as a block of zero bytes gives.
            copyBlock(nullptr, copy);
        } else {
            std::vector<std::uint8_t> block(CapturedBytes, static_cast<std::uint8_t>(c.byte));
            copyBlock(block.data(), copy);
        }
        state.convertBlock(copy);
        if (c.gain)
            state.normal();
        if (c.highPass)
            state.softHighPass();
        expectAll(c.value, c.value);
    }
}

// Byte 4n goes to the imaginary part, byte 4n+1 to the real part; bytes 4n+2, 4n+3 are unused.
TEST(Conditioning, ByteLayout)
{
    // Byte 0 becomes -130 and byte 255 becomes 125, so swapped parts would show at once. The
    // unused bytes get changing values, which would spoil the constant result if they were read.
    condition([](int i) -> std::uint8_t { return i % 4 == 0 ? 0 : i % 4 == 1 ? 255 : static_cast<std::uint8_t>(i * 37); },
              false, false);
    expectAll(125, -130);

    condition([](int i) -> std::uint8_t { return i % 4 < 2 ? 140 : static_cast<std::uint8_t>(i); }, false, false);
    // 140 - 130 = 10 in both parts.
    expectAll(10, 10);

    // Nothing past byte 2045 matters.
    condition([](int i) -> std::uint8_t { return i <= 2045 ? 140 : 3; }, false, false);
    // Element 511 takes bytes 4 * 511 = 2044 and 2045, the last ones used; a byte of 3 read by
    // mistake would show as -127.
    expectAll(10, 10);
}

TEST(Conditioning, InputGainScalesPeakToHundred)
{
    condition([](int i) -> std::uint8_t { return static_cast<std::uint8_t>((i * 97 + 11) % 256); }, true, false);
    // The peak is the largest |re| + |im| of one element, not the largest single part, as that sum
    // is what the gain scales to 100.
    double peak = 0;
    for (int n = 0; n < Samples; ++n)
        peak = std::max(peak, std::fabs(state.SpectrumA[n].re) + std::fabs(state.SpectrumA[n].im));
    EXPECT_NEAR(peak, 100.0, 1e-12);

    // An all-zero set of samples stays as it is.
    for (int n = 0; n < Samples; ++n)
        state.SpectrumA[n] = {0, 0};
    // The peak is 0 here, so a plain factor 100 / peak would turn the samples into NaN.
    state.normal();
    expectAll(0, 0);
}

TEST(Conditioning, SoftHighPassIsFirstDifference)
{
    std::vector<std::uint8_t> block(CapturedBytes);
    for (int i = 0; i < CapturedBytes; ++i)
        block[i] = static_cast<std::uint8_t>((i * i + 3 * i) % 251);
    BlockCopy copy;
    copyBlock(block.data(), copy);
    state.convertBlock(copy);
    // The high-pass overwrites SpectrumA, so the samples before it are kept here to compute the
    // expected differences.
    std::vector<Complex> x(Samples);
    for (int n = 0; n < Samples; ++n)
        x[n] = state.SpectrumA[n];
    state.softHighPass();
    for (int n = 0; n < Samples - 1; ++n) {
        ASSERT_EQ(state.SpectrumA[n].re, x[n].re - x[n + 1].re) << n;
        ASSERT_EQ(state.SpectrumA[n].im, x[n].im - x[n + 1].im) << n;
    }
    // The last element has no successor to subtract; it is expected to repeat the difference of
    // element 510.
    EXPECT_EQ(state.SpectrumA[511].re, state.SpectrumA[510].re);
    EXPECT_EQ(state.SpectrumA[511].im, state.SpectrumA[510].im);
}

// Conditioning touches SpectrumA[0 … 511] only.
TEST(Conditioning, LeavesOtherElementsAlone)
{
    // The marks are put in before the conditioning runs with both options on, so that a loop
    // running past element 511 in any of the steps would change one.
    for (int i = Samples; i < MaxElements; ++i)
        state.SpectrumA[i] = {7.25, -7.25};
    state.SpectrumB[3] = {1.5, 2.5};
    condition([](int i) -> std::uint8_t { return static_cast<std::uint8_t>(i); }, true, true);
    for (int i = Samples; i < MaxElements; ++i)
        ASSERT_EQ(state.SpectrumA[i].re, 7.25) << i;
    EXPECT_EQ(state.SpectrumB[3].re, 1.5);
}

// One call to analyse does the steps in their order, the input gain before the high-pass, for a
// captured block and for the calibration's null block.
TEST(Conditioning, AnalyseTakesTheStepsInOrder)
{
    // The second analyser is driven by hand, step by step, while state takes the single call;
    // separate objects keep the two runs from sharing samples or plan.
    const auto steps = std::make_unique<BlockAnalyser>();
    for (BlockAnalyser* a : {&state, steps.get()}) {
        // Both need the plan of order 9 (512 points) before a transform may run.
        a->FFTorder = 9;
        a->FFTinit(a->FFTorder);
    }
    std::vector<std::uint8_t> block(CapturedBytes);
    for (int i = 0; i < CapturedBytes; ++i)
        block[i] = static_cast<std::uint8_t>((i * 31 + i / 7) % 256);
    for (const bool gain : {false, true})
        for (const bool highPass : {false, true})
            for (const std::uint8_t* bytes : {static_cast<const std::uint8_t*>(block.data()), static_cast<const std::uint8_t*>(nullptr)}) {
                // The trace tells which of the eight combinations of gain, high-pass and block
                // failed.
                SCOPED_TRACE(::testing::Message() << "gain " << gain << " high-pass " << highPass << " block " << (bytes != nullptr));
                state.analyse(bytes, {.gain = gain, .highPass = highPass});
                BlockCopy copy;
                copyBlock(bytes, copy);
                steps->convertBlock(copy);
                if (gain)
                    steps->normal();
                if (highPass)
                    steps->softHighPass();
                steps->truFFT(9);
                // 512 points fold to 256 bins. Their values lie in the real parts, and both runs
                // do the same arithmetic, so they must be equal without a tolerance.
                ASSERT_EQ(state.spectrum().size(), 256u);
                for (int k = 0; k < 256; ++k)
                    ASSERT_EQ(state.spectrum()[k].re, steps->SpectrumA[k].re) << "bin " << k;
            }
}
