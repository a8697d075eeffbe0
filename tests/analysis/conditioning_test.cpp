// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/conditioning.h"
#include "analysis/state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

using namespace sa;

namespace {

constexpr int Samples = 512;
// A captured block is longer than the bytes the pipeline reads from it.
constexpr int CapturedBytes = BlockBytesRead + 200;

// Fills the copy from a byte pattern and runs conversion, then the chosen options.
void condition(const std::function<std::uint8_t(int)>& byteAt, bool gain, bool highPass)
{
    std::vector<std::uint8_t> block(CapturedBytes);
    for (int i = 0; i < static_cast<int>(block.size()); ++i)
        block[i] = byteAt(i);
    BlockCopy copy;
    copyBlock(block.data(), copy);
    convertBlock(copy);
    if (gain)
        normal();
    if (highPass)
        softHighPass();
}

void expectAll(double re, double im)
{
    for (int n = 0; n < Samples; ++n) {
        ASSERT_EQ(SpectrumA[n].re, re) << "element " << n;
        ASSERT_EQ(SpectrumA[n].im, im) << "element " << n;
    }
}

} // namespace

TEST(Conditioning, ConstantBlocks)
{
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
            copyBlock(nullptr, copy);
        } else {
            std::vector<std::uint8_t> block(CapturedBytes, static_cast<std::uint8_t>(c.byte));
            copyBlock(block.data(), copy);
        }
        convertBlock(copy);
        if (c.gain)
            normal();
        if (c.highPass)
            softHighPass();
        expectAll(c.value, c.value);
    }
}

// Byte 4n goes to the imaginary part, byte 4n+1 to the real part; bytes 4n+2, 4n+3 are unused.
TEST(Conditioning, ByteLayout)
{
    condition([](int i) -> std::uint8_t { return i % 4 == 0 ? 0 : i % 4 == 1 ? 255 : static_cast<std::uint8_t>(i * 37); },
              false, false);
    expectAll(125, -130);

    condition([](int i) -> std::uint8_t { return i % 4 < 2 ? 140 : static_cast<std::uint8_t>(i); }, false, false);
    expectAll(10, 10);

    // Nothing past byte 2045 matters.
    condition([](int i) -> std::uint8_t { return i <= 2045 ? 140 : 3; }, false, false);
    expectAll(10, 10);
}

TEST(Conditioning, InputGainScalesPeakToHundred)
{
    condition([](int i) -> std::uint8_t { return static_cast<std::uint8_t>((i * 97 + 11) % 256); }, true, false);
    double peak = 0;
    for (int n = 0; n < Samples; ++n)
        peak = std::max(peak, std::fabs(SpectrumA[n].re) + std::fabs(SpectrumA[n].im));
    EXPECT_NEAR(peak, 100.0, 1e-12);

    // An all-zero set of samples stays as it is.
    for (int n = 0; n < Samples; ++n)
        SpectrumA[n] = {0, 0};
    normal();
    expectAll(0, 0);
}

TEST(Conditioning, SoftHighPassIsFirstDifference)
{
    std::vector<std::uint8_t> block(CapturedBytes);
    for (int i = 0; i < CapturedBytes; ++i)
        block[i] = static_cast<std::uint8_t>((i * i + 3 * i) % 251);
    BlockCopy copy;
    copyBlock(block.data(), copy);
    convertBlock(copy);
    std::vector<Complex> x(Samples);
    for (int n = 0; n < Samples; ++n)
        x[n] = SpectrumA[n];
    softHighPass();
    for (int n = 0; n < Samples - 1; ++n) {
        ASSERT_EQ(SpectrumA[n].re, x[n].re - x[n + 1].re) << n;
        ASSERT_EQ(SpectrumA[n].im, x[n].im - x[n + 1].im) << n;
    }
    EXPECT_EQ(SpectrumA[511].re, SpectrumA[510].re);
    EXPECT_EQ(SpectrumA[511].im, SpectrumA[510].im);
}

// Conditioning touches SpectrumA[0 … 511] only.
TEST(Conditioning, LeavesOtherElementsAlone)
{
    for (int i = Samples; i < MaxElements; ++i)
        SpectrumA[i] = {7.25, -7.25};
    SpectrumB[3] = {1.5, 2.5};
    condition([](int i) -> std::uint8_t { return static_cast<std::uint8_t>(i); }, true, true);
    for (int i = Samples; i < MaxElements; ++i)
        ASSERT_EQ(SpectrumA[i].re, 7.25) << i;
    EXPECT_EQ(SpectrumB[3].re, 1.5);
}
