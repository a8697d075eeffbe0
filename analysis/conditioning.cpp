#include "conditioning.h"

#include "state.h"

#include <cmath>
#include <cstring>

namespace sa {

void copyBlock(const void* block, BlockCopy& copy)
{
    if (block == nullptr)
        std::memset(copy.data(), 0, BlockBytesRead);
    else
        std::memcpy(copy.data(), block, BlockBytesRead);
}

void convertBlock(const BlockCopy& copy)
{
    for (int n = 0; n < BlockSamples; ++n) {
        SpectrumA[n].im = static_cast<double>(copy[4 * n] - SampleOffset);
        SpectrumA[n].re = static_cast<double>(copy[4 * n + 1] - SampleOffset);
    }
}

void normal()
{
    double peak = 0.0;
    for (int i = 0; i < BlockSamples; ++i) {
        const double s = std::fabs(SpectrumA[i].re) + std::fabs(SpectrumA[i].im);
        if (s > peak)
            peak = s;
    }
    const double factor = peak == 0.0 ? 1.0 : 100.0 / peak;
    for (int i = 0; i < BlockSamples; ++i) {
        SpectrumA[i].re *= factor;
        SpectrumA[i].im *= factor;
    }
}

void softHighPass()
{
    for (int i = 0; i <= BlockSamples - 2; ++i) {
        SpectrumA[i].re = SpectrumA[i].re - SpectrumA[i + 1].re;
        SpectrumA[i].im = SpectrumA[i].im - SpectrumA[i + 1].im;
    }
    SpectrumA[BlockSamples - 1] = SpectrumA[BlockSamples - 2];
}

} // namespace sa
