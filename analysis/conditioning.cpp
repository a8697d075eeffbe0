#include "conditioning.h"

#include "complex_pair.h"
#include "state.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sa {

void copyBlock(const void* block, BlockCopy& copy)
{
    if (block == nullptr)
        std::memset(copy.data(), 0, BlockBytesRead);
    else
        std::memcpy(copy.data(), block, BlockBytesRead);
}

// The loops below index with constants only; their largest indices are checked here once.
static_assert(4 * BlockSamples <= BlockCopy::high + 1, "four samples of 4 bytes read from the copy");
static_assert(BlockSamples - 1 <= ComplexArray::high, "samples lie inside SpectrumA");
static_assert(BlockSamples % 4 == 0);

void convertBlock(const BlockCopy& copy)
{
    const std::uint8_t* in = copy.data();
    Complex* out = SpectrumA.data();
#if defined(__SSE2__)
    // Four samples per 16 bytes: bytes 4n+1 and 4n, widened, swapped and converted, minus the
    // offset, give (re, im) of sample n. Small integers: every step is exact.
    const __m128i zero = _mm_setzero_si128();
    const __m128d offset = _mm_set1_pd(SampleOffset);
    for (int n = 0; n < BlockSamples; n += 4) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * n));
        const __m128i low = _mm_unpacklo_epi8(bytes, zero), high = _mm_unpackhi_epi8(bytes, zero);
        const __m128i words[4] = {_mm_unpacklo_epi16(low, zero), _mm_unpackhi_epi16(low, zero),
                                  _mm_unpacklo_epi16(high, zero), _mm_unpackhi_epi16(high, zero)};
        for (int q = 0; q < 4; ++q) {
            const __m128d v = _mm_cvtepi32_pd(_mm_shuffle_epi32(words[q], _MM_SHUFFLE(3, 2, 0, 1)));
            _mm_storeu_pd(&out[n + q].re, _mm_sub_pd(v, offset));
        }
    }
#else
    for (int n = 0; n < BlockSamples; ++n) {
        out[n].im = static_cast<double>(in[4 * n] - SampleOffset);
        out[n].re = static_cast<double>(in[4 * n + 1] - SampleOffset);
    }
#endif
}

void normal()
{
    // Largest |re| + |im|, two samples per step. The maximum of a set does not depend on the
    // order it is taken in, and like the one-by-one comparison it passes over NaN.
    Complex* x = SpectrumA.data();
    Pair peak2 = {0.0, 0.0};
#pragma GCC unroll 4
    for (int i = 0; i < BlockSamples; i += 2) {
        const Pair z0 = loadPair(x + i), z1 = loadPair(x + i + 1);
        const Pair re = absolutePair(__builtin_shufflevector(z0, z1, 0, 2));
        const Pair im = absolutePair(__builtin_shufflevector(z0, z1, 1, 3));
        const Pair s = re + im;
        peak2 = s > peak2 ? s : peak2;
    }
    const double peak = peak2[1] > peak2[0] ? peak2[1] : peak2[0];
    const double factor = peak == 0.0 ? 1.0 : 100.0 / peak;
    const Pair f = {factor, factor};
#pragma GCC unroll 4
    for (int i = 0; i < BlockSamples; ++i)
        storePair(x + i, loadPair(x + i) * f);
}

void softHighPass()
{
    Complex* x = SpectrumA.data();
    Pair next = loadPair(x);
#pragma GCC unroll 4
    for (int i = 0; i <= BlockSamples - 2; ++i) {
        const Pair current = next;
        next = loadPair(x + i + 1);
        storePair(x + i, current - next);
    }
    x[BlockSamples - 1] = x[BlockSamples - 2];
}

} // namespace sa
