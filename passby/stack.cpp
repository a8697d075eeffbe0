// SPDX-License-Identifier: GPL-3.0-or-later
#include "stack.h"

#include "analysis/capture_format.h"
#include "concurrency/two_halves.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <numeric>
#include <type_traits>

namespace passby {

namespace {

constexpr double LowestTone = 80.0;    // Hz: below it a frame of 0.3 s resolves no swing of a slow car
constexpr double HighestTone = 10000.0; // Hz: horns', sirens' and engines' lines and their overtones
                                       // worth following lie below; above, lossy codecs cut and
                                       // shape the band frame by frame
constexpr double Whitening = 0.03;     // ln Hz, half the width of the running median that whitens a
                                       // spectrum: wider than a line smeared over a frame near the
                                       // pass, narrower than the vehicle's resonances
constexpr double HoleDepth = 2.3;      // natural-log power, 10 dB: how far below its median a frame's
                                       // spectrum counts as a hole
constexpr int MedianEvery = 4;         // bins between the medians worked out; linear between them
constexpr int StillRank = 1;           // the level of a bin in all frames but this many is what does not move
constexpr double SoftThreshold = 2.0;  // robust sigmas a bin must stand above that level to count
constexpr double RobustSigma = 1.4826; // sigma of a normal distribution per median absolute deviation
constexpr double NoiseSpread = 0.05;   // natural-log power: the least robust spread a frame's whitened log
                                       // spectrum is given; below it (recordings' frames spread by 0.07
                                       // to 0.7) a frame holds no noise at all, a clean tone and its 8-bit
                                       // capture's harmonics with nothing between
constexpr double HighestSpeed = 400.0 / 3.6; // m/s: the fastest trains in service run 350 km/h
constexpr double NearestPath = 1.0;   // m: a microphone beside the kerb
constexpr double FarthestPath = 100.0; // m: beyond it the pass is a slow sweep the search's widths still cover
constexpr double Widths[] = {0.05, 0.135, 0.37, 1.0, 2.7}; // s, d / v: how long the fall through the pass lasts
constexpr int DistanceScan = 4;        // distances tried either side of the wide search's …
constexpr double DistanceStep = 0.35;  // … a factor 1.4 apart, over a factor 4 each way
constexpr double LeastSteps = 16.0;    // steps of the wide search's resolution the fall must span: slower
                                       // sources are searched at finer ones
constexpr double TimeStep = 0.3;       // s between the pass times of the wide search …
constexpr double MostPassTimes = 100.0; // … or the recording's length over this many: a long one is searched
                                       // at as many pass times as 30 s are, its cost bounded; the
                                       // refinement finds the pass between them
constexpr double Apart = 1.0;          // s between the pass times of two local bests of one speed and width
// The refinement's least steps, where it ends: of the swing, of the pass time (s) and of the log of
// the distance.
constexpr double LeastSwing = passby::Stack::Step / 8;
constexpr double LeastPassTime = 0.01;
constexpr double LeastLogDistance = 0.05;
constexpr int ApartSpeeds = 2;         // speed steps between two local bests
constexpr std::size_t FewestRanked = 256; // cells of a resolution put in order at first, four times
                                          // as many each time the taking needs more: the cells near
                                          // one local best (speeds and pass times within the above,
                                          // five widths) are 175 at most

double swingOf(double v, double c) { return std::log((c + v) / (c - v)); }
double speedOfSwing(double swing, double c) { return c * std::tanh(0.5 * swing); }

// The heard time after t0 (s) at which a path of speed v and distance d has the Doppler factor
// exp(s): from the angle whose cosine c (1 - exp(-s)) / v gives that factor.
std::optional<double> timeOfShift(double s, double v, double d, double c)
{
    const double cosine = c / v * (1.0 - std::exp(-s));
    if (!(cosine > -1.0 && cosine < 1.0))
        return std::nullopt;
    const double x = -d * cosine / std::sqrt(1.0 - cosine * cosine);
    return x / v + std::hypot(x, d) / c;
}

// The sum of squares of n floats in double, in Lanes sums side by side (each of every Lanes-th
// value, added in their order at the end), which the vector unit keeps apart; a single running sum
// would wait for each addition before the next.
constexpr int Lanes = 8;
double squares(const float* x, int n)
{
    double lane[Lanes] = {};
    int k = 0;
    for (; k + Lanes <= n; k += Lanes)
        for (int l = 0; l < Lanes; ++l)
            lane[l] += static_cast<double>(x[k + l]) * x[k + l];
    for (int l = 0; k + l < n; ++l)
        lane[l] += static_cast<double>(x[k + l]) * x[k + l];
    double sum = 0.0;
    for (const double s : lane)
        sum += s;
    return sum;
}

// The median of x and its robust sigma (from the median absolute deviation), x reordered.
std::pair<double, double> robustSpread(std::vector<double>& x)
{
    const auto mid = x.begin() + static_cast<std::ptrdiff_t>(x.size() / 2);
    std::nth_element(x.begin(), mid, x.end());
    const double median = *mid;
    for (double& v : x)
        v = std::abs(v - median);
    std::nth_element(x.begin(), mid, x.end());
    return {median, RobustSigma * *mid};
}

// One part of the frames moved by one level: the sums up to its last frame and up to the frame
// before its first, each from where bin 0 of the stack reads it.
struct Segment {
    const float* to;
    const float* from;
};

// Lanes floats or doubles in one or two values of the vector unit (GCC's and Clang's vector
// extension).
typedef float Floats2 __attribute__((vector_size(2 * sizeof(float))));
typedef float Floats4 __attribute__((vector_size(4 * sizeof(float))));
typedef float Floats8 __attribute__((vector_size(8 * sizeof(float))));
typedef double Doubles2 __attribute__((vector_size(2 * sizeof(double))));
typedef double Doubles4 __attribute__((vector_size(4 * sizeof(double))));

// The sum of squares of bins 0 … length (a multiple of Groups × Lanes) of the stack of the
// segments: each bin the segments' differences added in their order, in float, then squared in
// double into Lanes sums side by side, added in their order at the end. Groups of Lanes bins at a
// time, so that each segment's place is read once for them; `Width` floats at a time: 4 (SSE) or 8
// (AVX), the same arithmetic in the same order either way.
constexpr int Groups = 4;
template <int Width>
[[gnu::always_inline]] inline double stackSquaresOf(const Segment* segments, int count, int length)
{
    using Floats = std::conditional_t<Width == 4, Floats4, Floats8>;
    using Half = std::conditional_t<Width == 4, Floats2, Floats4>;
    using Doubles = std::conditional_t<Width == 4, Doubles2, Doubles4>;
    constexpr int Vectors = Lanes / Width;
    Doubles lanes[2 * Vectors] = {};
    for (int o = 0; o < length; o += Groups * Lanes) {
        Floats sum[Groups * Vectors] = {};
        for (int k = 0; k < count; ++k) {
            const float* to = segments[k].to + o;
            const float* from = segments[k].from + o;
            for (int v = 0; v < Groups * Vectors; ++v) {
                Floats a, b;
                std::memcpy(&a, to + v * Width, sizeof a);
                std::memcpy(&b, from + v * Width, sizeof b);
                sum[v] += a - b;
            }
        }
        for (int v = 0; v < Groups * Vectors; ++v) {
            Half low, high;
            std::memcpy(&low, &sum[v], sizeof low);
            std::memcpy(&high, reinterpret_cast<const char*>(&sum[v]) + sizeof low, sizeof high);
            const Doubles l = __builtin_convertvector(low, Doubles), h = __builtin_convertvector(high, Doubles);
            lanes[2 * (v % Vectors)] += l * l;
            lanes[2 * (v % Vectors) + 1] += h * h;
        }
    }
    double total = 0.0;
    for (const Doubles& d : lanes)
        for (int k = 0; k < Width / 2; ++k)
            total += d[k];
    return total;
}

double stackSquaresSse(const Segment* segments, int count, int length)
{
    return stackSquaresOf<4>(segments, count, length);
}

__attribute__((target("avx"))) double stackSquaresAvx(const Segment* segments, int count, int length)
{
    return stackSquaresOf<8>(segments, count, length);
}

float medianOf(std::vector<float>& v)
{
    const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
}

// The same value of a whole row (x[0 … n), n large), x left as it is: the values counted by the
// top bits of their order (a float's bits with the sign turned into order), RadixBits of them, then
// those in the part that holds the median by the next RadixBits, and only the few in that part of
// it ordered, in `part`. Three passes over the row instead of a selection's many.
constexpr int RadixBits = 11;
float rowMedian(const float* x, int n, std::vector<float>& part)
{
    if (n <= 0)
        return 0.0f;
    const auto key = [](float v) {
        const std::uint32_t bits = std::bit_cast<std::uint32_t>(v);
        return bits & 0x80000000u ? ~bits : bits | 0x80000000u;
    };
    constexpr int Top = 32 - RadixBits, Next = Top - RadixBits;
    constexpr std::uint32_t Mask = (1u << RadixBits) - 1;
    std::array<int, 1 << RadixBits> count{}, next{};
    for (int j = 0; j < n; ++j)
        ++count[key(x[j]) >> Top];
    int rank = n / 2;
    std::uint32_t bucket = 0;
    while (rank >= count[bucket])
        rank -= count[bucket++];
    part.clear();
    for (int j = 0; j < n; ++j)
        if (const std::uint32_t k = key(x[j]); k >> Top == bucket) {
            part.push_back(x[j]);
            ++next[(k >> Next) & Mask];
        }
    std::uint32_t within = 0;
    while (rank >= next[within])
        rank -= next[within++];
    std::size_t kept = 0;
    for (const float v : part)
        if (((key(v) >> Next) & Mask) == within)
            part[kept++] = v;
    part.resize(kept);
    std::nth_element(part.begin(), part.begin() + rank, part.end());
    return part[static_cast<std::size_t>(rank)];
}

// A window of up to Capacity values kept in order as it slides along a row: v[1 … size] its values
// in order, v[0] below all and the places past its size above all, so that every step runs over
// all Capacity places without a branch on the values (a binary search's branches would go wrong
// half the time) and the vector unit does it.
class SortedWindow {
public:
    static constexpr int Capacity = 32;

    int size() const { return size_; }
    float operator[](int k) const { return v_[k + 1]; }

    // Filled anew with x[0 … n), n ≤ Capacity.
    [[gnu::always_inline]] void fill(const float* x, int n)
    {
        float* w = v_ + 1;
        std::copy(x, x + n, w);
        std::sort(w, w + n);
        size_ = n;
        std::fill(w + n, w + Capacity + 1, std::numeric_limits<float>::infinity());
        v_[0] = -std::numeric_limits<float>::infinity();
    }

    // `out`, a value of the window, replaced by `in`: the values between their places move by one.
    [[gnu::always_inline]] void replace(float out, float in)
    {
        const float* w = v_ + 1;
        int p = 0, q = 0;
        for (int i = 0; i < Capacity; ++i) {
            p += w[i] < out; // the first place holding `out`
            q += w[i] < in;
        }
        q -= out < in;       // where `in` goes once `out` is gone
        float* __restrict t = other() + 1;
        for (int i = 0; i < Capacity; ++i) {
            const float left = w[i - 1], here = w[i], right = w[i + 1];
            const float kept = i < p ? here : right;     // place i without `out`
            const float before = i - 1 < p ? left : here; // place i - 1 without it
            t[i] = i < q ? kept : (i == q ? in : before);
        }
        t[-1] = w[-1];
        t[Capacity] = w[Capacity];
        flip();
    }

    // `out` taken out, or `in` put in, where the window shrinks or grows.
    [[gnu::always_inline]] void remove(float out)
    {
        float* w = v_ + 1;
        int p = 0;
        for (int i = 0; i < Capacity; ++i)
            p += w[i] < out;
        p = std::min(p, size_ - 1); // (a NaN, which no log power is, would leave the order wrong, never the memory)
        std::copy(w + p + 1, w + size_, w + p);
        w[--size_] = std::numeric_limits<float>::infinity();
    }
    [[gnu::always_inline]] void insert(float in)
    {
        float* w = v_ + 1;
        int q = 0;
        for (int i = 0; i < Capacity; ++i)
            q += w[i] < in;
        q = std::min(q, size_);
        std::copy_backward(w + q, w + size_, w + size_ + 1);
        w[q] = in;
        ++size_;
    }

private:
    float* other() { return v_ == a_.data() ? b_.data() : a_.data(); }
    void flip() { v_ = other(); }

    std::array<float, Capacity + 2> a_{}, b_{};
    float* v_ = a_.data();
    int size_ = 0;
};

// The medians of x[max(0, j - half) … min(n, j + half + 1)) at j = 0, every, 2 every, … below n into
// `out`: each the value of rank size / 2 of its window, as medianOf() gives it. The window is kept
// in order as it slides, the values that leave it replaced by those that come in: a few moves of
// a short array per median instead of a selection over the whole window. Built for SSE and for AVX
// (the same comparisons and moves either way).
[[gnu::always_inline]] inline void runningMediansOf(const float* x, int n, int half, int every, float* out)
{
    if (2 * half + 1 > SortedWindow::Capacity) {
        std::vector<float> window;
        for (int j = 0, m = 0; j < n; j += every, ++m) {
            window.assign(x + std::max(0, j - half), x + std::min(n, j + half + 1));
            out[m] = medianOf(window);
        }
        return;
    }
    SortedWindow w;
    int a = 0, b = 0; // w holds x[a … b)
    for (int j = 0, m = 0; j < n; j += every, ++m) {
        const int from = std::max(0, j - half), to = std::min(n, j + half + 1);
        if (from >= b) {
            w.fill(x + from, to - from); // no overlap with the window before
        } else if (from - a == to - b) {
            for (int k = 0; k < from - a; ++k)
                w.replace(x[a + k], x[b + k]);
        } else {
            for (int k = a; k < from; ++k)
                w.remove(x[k]);
            for (int k = b; k < to; ++k)
                w.insert(x[k]);
        }
        a = from;
        b = to;
        out[m] = w[w.size() / 2];
    }
}

void runningMediansSse(const float* x, int n, int half, int every, float* out)
{
    runningMediansOf(x, n, half, every, out);
}

__attribute__((target("avx"))) void runningMediansAvx(const float* x, int n, int half, int every, float* out)
{
    runningMediansOf(x, n, half, every, out);
}

// Rows side by side: the sorted windows of RowLanes rows that slide along them together, one lane
// of the vector unit each. All rows have the same length, so every window has the same size at
// each step and every step is the same for all lanes: SortedWindow's replacement without a branch,
// its places the lanes' vectors (each place a vector of its own, written and read whole, so that a
// step's reading of the one before's places never waits for memory).
typedef int Ints8 __attribute__((vector_size(RowLanes * sizeof(int))));
typedef float Lanes8 __attribute__((vector_size(RowLanes * sizeof(float))));
static_assert(RowLanes == 8);

class SortedWindows {
public:
    static constexpr int Capacity = SortedWindow::Capacity;

    int size() const { return size_; }
    const Lanes8& at(int k) const { return v_[k + 1]; }

    // Filled anew with the values x[0 … n) of each lane, n ≤ Capacity (x at stride RowLanes).
    [[gnu::always_inline]] void fill(const float* x, int n)
    {
        for (int l = 0; l < RowLanes; ++l) {
            float sorted[Capacity];
            for (int k = 0; k < n; ++k)
                sorted[k] = x[k * RowLanes + l];
            std::sort(sorted, sorted + n);
            for (int k = 0; k < n; ++k)
                v_[k + 1][l] = sorted[k];
        }
        size_ = n;
        for (int k = n + 1; k <= Capacity + 1; ++k)
            v_[k] = Lanes8{} + std::numeric_limits<float>::infinity();
        v_[0] = Lanes8{} - std::numeric_limits<float>::infinity();
    }

    // In each lane, `out`, a value of its window, replaced by `in` (SortedWindow::replace()).
    [[gnu::always_inline]] void replace(const Lanes8& out, const Lanes8& in)
    {
        const Lanes8* w = v_ + 1;
        Ints8 p = {}, q = {};
        for (int i = 0; i < Capacity; ++i) {
            p -= w[i] < out; // a comparison is -1 where it holds
            q -= w[i] < in;
        }
        q += out < in;
        Lanes8* __restrict t = other() + 1;
        for (int i = 0; i < Capacity; ++i) {
            const Ints8 place = Ints8{} + i;
            const Lanes8 left = w[i - 1], here = w[i], right = w[i + 1];
            const Lanes8 kept = place < p ? here : right;
            const Lanes8 before = place - 1 < p ? left : here;
            t[i] = place < q ? kept : (place == q ? in : before);
        }
        t[-1] = w[-1];
        t[Capacity] = w[Capacity];
        flip();
    }

    // In each lane, `out` taken out or `in` put in, where the windows shrink or grow.
    [[gnu::always_inline]] void remove(const Lanes8& out)
    {
        for (int l = 0; l < RowLanes; ++l) {
            int p = 0;
            for (int i = 1; i <= size_; ++i)
                p += v_[i][l] < out[l];
            p = std::min(p, size_ - 1);
            for (int i = p + 1; i < size_; ++i)
                v_[i][l] = v_[i + 1][l];
            v_[size_][l] = std::numeric_limits<float>::infinity();
        }
        --size_;
    }
    [[gnu::always_inline]] void insert(const Lanes8& in)
    {
        for (int l = 0; l < RowLanes; ++l) {
            int q = 0;
            for (int i = 1; i <= size_; ++i)
                q += v_[i][l] < in[l];
            for (int i = size_; i > q; --i)
                v_[i + 1][l] = v_[i][l];
            v_[q + 1][l] = in[l];
        }
        ++size_;
    }

private:
    Lanes8* other() { return v_ == a_ ? b_ : a_; }
    void flip() { v_ = other(); }

    alignas(sizeof(Lanes8)) Lanes8 a_[Capacity + 2] = {}, b_[Capacity + 2] = {};
    Lanes8* v_ = a_;
    int size_ = 0;
};

// runningMediansOf() of RowLanes rows at once: x the rows' values side by side (value j of row l at
// j * RowLanes + l), out their medians alike.
[[gnu::always_inline]] inline void runningMediansOfLanes(const float* x, int n, int half, int every, float* out)
{
    // Value j of every row, read into `v`.
    const auto read = [&](int j, Lanes8& v) { std::memcpy(&v, x + static_cast<std::size_t>(j) * RowLanes, sizeof v); };
    SortedWindows w;
    Lanes8 leaving, coming;
    int a = 0, b = 0; // w holds x[a … b)
    for (int j = 0, m = 0; j < n; j += every, ++m) {
        const int from = std::max(0, j - half), to = std::min(n, j + half + 1);
        if (from >= b) {
            w.fill(x + static_cast<std::size_t>(from) * RowLanes, to - from);
        } else if (from - a == to - b) {
            for (int k = 0; k < from - a; ++k) {
                read(a + k, leaving);
                read(b + k, coming);
                w.replace(leaving, coming);
            }
        } else {
            for (int k = a; k < from; ++k) {
                read(k, leaving);
                w.remove(leaving);
            }
            for (int k = b; k < to; ++k) {
                read(k, coming);
                w.insert(coming);
            }
        }
        a = from;
        b = to;
        std::memcpy(out + static_cast<std::size_t>(m) * RowLanes, &w.at(w.size() / 2), sizeof(Lanes8));
    }
}

void runningMediansOfLanesSse(const float* x, int n, int half, int every, float* out)
{
    runningMediansOfLanes(x, n, half, every, out);
}

__attribute__((target("avx2"))) void runningMediansOfLanesAvx2(const float* x, int n, int half, int every, float* out)
{
    runningMediansOfLanes(x, n, half, every, out);
}

} // namespace

void runningMediansOfRows(const float* rows, int count, int n, int half, int every, float* out)
{
    const int medians = n > 0 ? (n - 1) / std::max(every, 1) + 1 : 0;
    if (count <= 0 || n <= 0)
        return;
    if (2 * half + 1 > SortedWindow::Capacity || every < 1) {
        for (int r = 0; r < count; ++r)
            runningMedians(rows + static_cast<std::size_t>(r) * n, n, half, every, out + static_cast<std::size_t>(r) * medians);
        return;
    }
    static const auto lanes = __builtin_cpu_supports("avx2") ? runningMediansOfLanesAvx2 : runningMediansOfLanesSse;
    std::vector<float> x(static_cast<std::size_t>(n) * RowLanes), m(static_cast<std::size_t>(medians) * RowLanes);
    for (int first = 0; first < count; first += RowLanes) {
        // Lanes past the last row repeat it; their medians are not kept.
        for (int l = 0; l < RowLanes; ++l) {
            const float* row = rows + static_cast<std::size_t>(std::min(first + l, count - 1)) * n;
            for (int j = 0; j < n; ++j)
                x[static_cast<std::size_t>(j) * RowLanes + l] = row[j];
        }
        lanes(x.data(), n, half, every, m.data());
        for (int l = 0; l < RowLanes && first + l < count; ++l) {
            float* to = out + static_cast<std::size_t>(first + l) * medians;
            for (int k = 0; k < medians; ++k)
                to[k] = m[static_cast<std::size_t>(k) * RowLanes + l];
        }
    }
}

void runningMedians(const float* x, int n, int half, int every, float* out)
{
    static const auto medians = __builtin_cpu_supports("avx") ? runningMediansAvx : runningMediansSse;
    medians(x, n, half, every, out);
}

namespace {

std::size_t blocksPerFrame(std::size_t blockSamples, double sampleRate)
{
    return std::max<long>(1, std::lround(SearchFrame * sampleRate / static_cast<double>(std::max<std::size_t>(blockSamples, 1))));
}

} // namespace

std::size_t searchLength(std::size_t blockSamples, double sampleRate)
{
    return blocksPerFrame(blockSamples, sampleRate) * blockSamples;
}

std::vector<JoinedFrame> searchFrames(std::span<const Frame> blocks, double sampleRate)
{
    std::vector<JoinedFrame> out;
    if (blocks.empty() || !(sampleRate > 0.0))
        return out;
    const double block = static_cast<double>(blocks.front().samples.size()) / sampleRate;
    const std::size_t join = blocksPerFrame(blocks.front().samples.size(), sampleRate);
    const std::size_t length = searchLength(blocks.front().samples.size(), sampleRate);
    const std::size_t hop = std::max<long>(1, std::lround(SearchHop / block));
    for (std::size_t at = 0; at + join <= blocks.size(); at += hop) {
        JoinedFrame f{blocks[at].time, 0, {}};
        for (std::size_t k = at; k < at + join; ++k) {
            const double gap = (blocks[k].time - f.time) * sampleRate - static_cast<double>(f.length);
            if (gap >= 0.5)
                f.length += static_cast<std::size_t>(std::lround(gap));
            f.parts.push_back({k, blocks[k].samples.size(), f.length});
            f.length += blocks[k].samples.size();
        }
        // All of one length, the blocks' joined without gaps: what the gaps added at the end is
        // left for the next frames.
        f.length = std::min(f.length, length);
        while (!f.parts.empty() && f.parts.back().at >= f.length)
            f.parts.pop_back();
        if (!f.parts.empty())
            f.parts.back().count = std::min(f.parts.back().count, f.length - f.parts.back().at);
        out.push_back(std::move(f));
    }
    return out;
}

Stack::Stack(const Spectra& spectra, double sampleRate, double c) : helper_(&spectra.context().helper()), c_(c)
{
    const double top = std::min({sa::UsableBandTop * sampleRate, HighestTone, spectra.binHz() * (spectra.bins() - 2)});
    if (!(top > LowestTone * 1.2) || spectra.frames() < 4)
        return;
    frames_ = spectra.frames();
    lowLn_ = std::log(LowestTone);
    bins_ = static_cast<int>(std::floor((std::log(top) - lowLn_) / Step));
    bins_ = bins_ / Coarsest * Coarsest;
    centres_.resize(frames_);
    durations_.resize(frames_);
    // The whitened spectra, frames × bins, needed only here: every row written by its half of the
    // frames, which touch its memory first side by side.
    const std::size_t cells = static_cast<std::size_t>(frames_) * bins_;
    const std::unique_ptr<float[]> whitened = std::make_unique_for_overwrite<float[]>(cells);
    float* const rows = whitened.get();
    const int half = static_cast<int>(std::lround(Whitening / Step));
    const double binHz = spectra.binHz();
    // Where each grid bin reads the spectrum: the highest bin within a grid step where bins are
    // narrower than it (a line keeps its height), else between two bins.
    struct Tap {
        int first, last; // bins first … last, or (last < first) between first and first + 1
        float weight;    // of first + 1
    };
    std::vector<Tap> taps(bins_);
    for (int j = 0; j < bins_; ++j) {
        const double f = std::exp(lowLn_ + j * Step);
        const double lo = f * std::exp(-0.5 * Step) / binHz, hi = f * std::exp(0.5 * Step) / binHz;
        const int a = static_cast<int>(std::ceil(lo)), b = static_cast<int>(std::floor(hi));
        const double x = f / binHz;
        taps[j] = b >= a ? Tap{a, b, 0.0f} : Tap{static_cast<int>(x), static_cast<int>(x) - 1, static_cast<float>(x - std::floor(x))};
    }
    // Each frame on its own, RowLanes frames at a time side by side in the vector unit for their
    // running medians, the frames in two halves side by side.
    const int count = (bins_ - 1) / MedianEvery + 1; // medians worked out per frame
    const int groups = (frames_ + RowLanes - 1) / RowLanes;
    concurrency::inTwoHalves(*helper_, groups, (FramesForTwo + RowLanes - 1) / RowLanes, [&](int fromGroup, int toGroup) {
    std::vector<float> grids(static_cast<std::size_t>(RowLanes) * bins_), window,
        medians(static_cast<std::size_t>(RowLanes) * count), deviations(bins_);
    for (int group = fromGroup; group < toGroup; ++group) {
        const int first = group * RowLanes, lanes = std::min(RowLanes, frames_ - first);
        for (int l = 0; l < lanes; ++l) {
            const int i = first + l;
            centres_[i] = spectra.centre(i);
            durations_[i] = spectra.duration(i);
            const float* row = spectra.row(i);
            float* grid = grids.data() + static_cast<std::size_t>(l) * bins_;
            // The log power on the grid (see `taps` above).
            for (int j = 0; j < bins_; ++j) {
                const Tap& t = taps[j];
                if (t.last >= t.first) {
                    float m = row[t.first];
                    for (int k = t.first + 1; k <= t.last; ++k)
                        m = std::max(m, row[k]);
                    grid[j] = m;
                } else {
                    grid[j] = (1.0f - t.weight) * row[t.first] + t.weight * row[t.first + 1];
                }
            }
            // Holes a lossy codec leaves in the spectrum (bands it spent no bits on, beside a loud
            // tone) filled up to a little below the frame's median level: their edges would stand
            // out of the running median as lines.
            const float filled = rowMedian(grid, bins_, window) - static_cast<float>(HoleDepth);
            for (int j = 0; j < bins_; ++j)
                grid[j] = std::max(grid[j], filled);
        }
        // Whitened by the running median, every few bins and linear between.
        runningMediansOfRows(grids.data(), lanes, bins_, half, MedianEvery, medians.data());
        for (int l = 0; l < lanes; ++l) {
            const float* grid = grids.data() + static_cast<std::size_t>(l) * bins_;
            const float* median = medians.data() + static_cast<std::size_t>(l) * count;
            float* z = rows + static_cast<std::size_t>(first + l) * bins_;
            for (int j = 0; j < bins_; ++j) {
                const int m = j / MedianEvery;
                const float w = static_cast<float>(j - m * MedianEvery) / MedianEvery;
                const float med = m + 1 < count ? (1.0f - w) * median[m] + w * median[m + 1] : median[m];
                z[j] = grid[j] - med;
            }
            // Standardised by the frame's own robust spread, so that a loud frame weighs as a quiet
            // one; a frame with no noise in it (a clean tone, its 8-bit capture's harmonics and
            // nothing between) by the spread of noise's.
            for (int j = 0; j < bins_; ++j)
                deviations[j] = std::abs(z[j]);
            const float spread = std::max(static_cast<float>(RobustSigma) * rowMedian(deviations.data(), bins_, window),
                                          static_cast<float>(NoiseSpread));
            // Only what stands clearly above the rest counts, by how much it does.
            for (int j = 0; j < bins_; ++j)
                z[j] = std::max(0.0f, z[j] / spread - static_cast<float>(SoftThreshold));
        }
    }
    });
    // What does not move (a hum, a recorder's whine) taken out: the level a bin keeps in every frame
    // but one. It would stand sharp in the stack not moved and be smeared by every moving path, and
    // could meet a moving line under a wrong one. A line that falls through the pass onto the
    // frequency another one held before it (a chord whose intervals are the factor) leaves that bin
    // while it falls, and so stays.
    // The level of each bin in every frame but one is the second lowest of its column: the two
    // lowest kept bin by bin as the frames go by.
    static_assert(StillRank == 1);
    std::vector<float> lowest(bins_, std::numeric_limits<float>::infinity()), still(bins_, std::numeric_limits<float>::infinity());
    for (int i = 0; i < frames_; ++i) {
        const float* z = rows + static_cast<std::size_t>(i) * bins_;
        for (int j = 0; j < bins_; ++j) {
            still[j] = std::min(still[j], std::max(lowest[j], z[j]));
            lowest[j] = std::min(lowest[j], z[j]);
        }
    }
    // (Where that level is zero, taking it away leaves every bin as it is.)
    for (int i = 0; i < frames_; ++i) {
        float* z = rows + static_cast<std::size_t>(i) * bins_;
        for (int j = 0; j < bins_; ++j)
            z[j] = std::max(0.0f, z[j] - still[j]);
    }
    // Prefix sums over time at each of the wide search's resolutions, the finest and the bins that
    // count on one core, the three coarser ones with the rest on the other.
    const double fastest = speedOfSwing(swingOf(HighestSpeed, c_) + 1e-9, c_);
    const int scales[] = {1, 2, 4, 8};
    levels_.resize(std::size(scales));
    const auto prefixSums = [&](int k) {
        const int scale = scales[k];
        const int most = static_cast<int>(std::lround(std::log(c_ / (c_ - fastest)) / (scale * Step))) + 1;
        Level level{scale, bins_ / scale, 2 * most + Groups * Lanes, {}, 0.0};
        level.prefix.assign(static_cast<std::size_t>(level.gap) + static_cast<std::size_t>(frames_ + 1) * (level.bins + level.gap), 0.0f);
        for (int i = 0; i < frames_; ++i) {
            const float* z = rows + static_cast<std::size_t>(i) * bins_;
            const float* before = level.row(i);
            float* after = const_cast<float*>(level.row(i + 1));
            for (int u = 0; u < level.bins; ++u) {
                float sum = 0.0f;
                for (int q = 0; q < scale; ++q)
                    sum += z[u * scale + q];
                after[u] = before[u] + sum;
            }
        }
        level.still = squares(level.row(frames_), level.bins);
        levels_[k] = std::move(level);
    };
    concurrency::inTwoHalves(*helper_, 2, 2, [&](int first, int last) {
        for (int half = first; half < last; ++half) {
            if (half == 0) {
                prefixSums(0);
                // The bins that count, frame by frame: a few per cent of them, all the fine stack
                // needs.
                firstCounted_.assign(frames_ + 1, 0);
                for (int i = 0; i < frames_; ++i) {
                    const float* z = rows + static_cast<std::size_t>(i) * bins_;
                    for (int j = 0; j < bins_; ++j)
                        if (z[j] > 0.0f) {
                            countedBin_.push_back(j);
                            countedValue_.push_back(z[j]);
                        }
                    firstCounted_[i + 1] = static_cast<int>(countedBin_.size());
                }
                continue;
            }
            for (int k = 1; k < static_cast<int>(std::size(scales)); ++k)
                prefixSums(k);
            std::vector<double> fine(bins_, 0.0);
            for (int i = 0; i < frames_; ++i)
                for (int j = 0; j < bins_; ++j)
                    fine[j] += rows[static_cast<std::size_t>(i) * bins_ + j];
            for (const double s : fine)
                stillFine_ += s * s;
            own_ = squares(rows, static_cast<int>(cells));
        }
    });
}

double Stack::frequencyOf(double bin) const { return std::exp(lowLn_ + bin * Step); }
double Stack::binOf(double hz) const { return (std::log(hz) - lowLn_) / Step; }

void Stack::shifts(const Path& path, std::vector<double>& out) const
{
    out.resize(frames_);
    const Curve unit{1.0, std::abs(path.v), path.d, path.t0};
    for (int i = 0; i < frames_; ++i) {
        const double s = std::log(heard(unit, c_, centres_[i])) / Step;
        out[i] = path.v < 0.0 ? -s : s;
    }
}

double Stack::gain(const Path& path) const
{
    if (empty())
        return 0.0;
    int offset = 0;
    const std::vector<float> S = stacked(path, offset);
    return squares(S.data(), static_cast<int>(S.size())) - stillFine_;
}

std::vector<float> Stack::stacked(const Path& path, int& offset) const
{
    std::vector<double> s;
    shifts(path, s);
    double most = 0.0;
    for (const double x : s)
        most = std::max(most, std::abs(x));
    offset = static_cast<int>(std::ceil(most)) + 1;
    std::vector<float> S(bins_ + 2 * offset + 1, 0.0f);
    for (int i = 0; i < frames_; ++i) {
        const double floorShift = std::floor(s[i]);
        const int n = static_cast<int>(floorShift);
        const float f = static_cast<float>(s[i] - floorShift), g = 1.0f - f;
        // emitted position o - s: (1 - f) at o - n, f at o - n - 1
        float* at = S.data() + offset - n;
        float* below = at - 1;
        for (int k = firstCounted_[i]; k < firstCounted_[i + 1]; ++k) {
            const int o = countedBin_[k];
            const float x = countedValue_[k];
            at[o] += g * x;
            below[o] += f * x;
        }
    }
    return S;
}

double Stack::sidesAlike(const Path& path, double pass) const
{
    constexpr int Around = 50; // fine bins either side over which the spread is taken, as for a frame's shift
    constexpr int Misplaced = 1; // fine bins either side of no lag that still count as it
    if (empty())
        return 0.0;
    std::vector<double> s;
    shifts(path, s);
    double most = 0.0;
    for (const double x : s)
        most = std::max(most, std::abs(x));
    const int offset = static_cast<int>(std::ceil(most)) + 1;
    const std::size_t size = static_cast<std::size_t>(bins_ + 2 * offset + 1);
    std::vector<float> side[2] = {std::vector<float>(size, 0.0f), std::vector<float>(size, 0.0f)};
    for (int i = 0; i < frames_; ++i) {
        const double floorShift = std::floor(s[i]);
        const int n = static_cast<int>(floorShift);
        const float f = static_cast<float>(s[i] - floorShift), g = 1.0f - f;
        float* at = side[centres_[i] < pass ? 0 : 1].data() + offset - n;
        float* below = at - 1;
        for (int k = firstCounted_[i]; k < firstCounted_[i + 1]; ++k) {
            at[countedBin_[k]] += g * countedValue_[k];
            below[countedBin_[k]] += f * countedValue_[k];
        }
    }
    std::vector<double> C(2 * Around + 1, 0.0);
    const int n = static_cast<int>(size);
    for (int m = -Around; m <= Around; ++m) {
        double sum = 0.0;
        for (int e = std::max(0, -m); e < std::min(n, n - m); ++e)
            sum += static_cast<double>(side[0][e]) * side[1][e + m];
        C[m + Around] = sum;
    }
    std::vector<double> spread;
    for (int m = -Around; m <= Around; ++m)
        if (std::abs(m) > Misplaced + 2)
            spread.push_back(C[m + Around]);
    const auto [median, sigma] = robustSpread(spread);
    double atNone = C[Around];
    for (int m = -Misplaced; m <= Misplaced; ++m)
        atNone = std::max(atNone, C[m + Around]);
    return sigma > 0.0 ? (atNone - median) / sigma : 0.0;
}

std::vector<Stack::Shift> Stack::frameShifts(const Path& path, double reach) const
{
    // The spread of a frame's correlation with the stack is taken over the lags up to this many
    // fine bins either side (a tenth either way, beyond any path's error), away from the peak's.
    constexpr int Around = 50;
    std::vector<Shift> out;
    if (empty())
        return out;
    int offset = 0;
    const std::vector<float> S = stacked(path, offset);
    const int size = static_cast<int>(S.size());
    std::vector<double> s;
    shifts(path, s);
    const int span = static_cast<int>(std::ceil(reach)) + 1;
    const int lags = std::max(Around, span + 8);
    std::vector<float> own(static_cast<std::size_t>(bins_) + 2, 0.0f); // the frame's values, bin b at b + 1
    std::vector<double> C(2 * static_cast<std::size_t>(lags) + 1), spread;
    for (int i = 0; i < frames_; ++i) {
        const int first = firstCounted_[i], last = firstCounted_[i + 1];
        if (last - first < 1)
            continue;
        const double floorShift = std::floor(s[i]);
        const int n = static_cast<int>(floorShift);
        const double f = s[i] - floorShift, g = 1.0 - f;
        for (int k = first; k < last; ++k)
            own[countedBin_[k] + 1] = countedValue_[k];
        const auto ownAt = [&](int b) { return b >= 0 && b < bins_ ? static_cast<double>(own[b + 1]) : 0.0; };
        // At lag m the frame moved by n + m: its bin o meets emitted bin o - n - m, which holds
        // the frame's own bin o - m at g and o - m + 1 at f; those taken out.
        for (int m = -lags; m <= lags; ++m) {
            double sum = 0.0, self = 0.0;
            for (int k = first; k < last; ++k) {
                const int o = countedBin_[k];
                const double x = countedValue_[k];
                const int e = offset + o - n - m;
                if (e >= 0 && e < size)
                    sum += x * S[e];
                self += x * (g * ownAt(o - m) + f * ownAt(o - m + 1));
            }
            C[m + lags] = sum - self;
        }
        for (int k = first; k < last; ++k)
            own[countedBin_[k] + 1] = 0.0f;
        // The best lag within the reach of the path's own shift, f bins above n.
        int best = 0;
        bool found = false;
        for (int m = static_cast<int>(std::ceil(f - reach)); m <= static_cast<int>(std::floor(f + reach)); ++m)
            if (m > -lags && m < lags && (!found || C[m + lags] > C[best + lags])) {
                best = m;
                found = true;
            }
        // A shift is where the correlation peaks: at the reach's edge it rises on beyond it.
        if (!found || best <= -lags + 1 || best >= lags - 1 || !(C[best + lags] > C[best - 1 + lags])
            || !(C[best + lags] >= C[best + 1 + lags]))
            continue;
        spread.clear();
        for (int m = -lags; m <= lags; ++m)
            if (std::abs(m - f) > reach + 2.0)
                spread.push_back(C[m + lags]);
        if (spread.size() < 16)
            continue;
        const auto [median, sigma] = robustSpread(spread);
        if (!(sigma > 0.0))
            continue;
        const double a = C[best - 1 + lags], b = C[best + lags], c = C[best + 1 + lags];
        const double den = a - 2.0 * b + c;
        const double vertex = den < 0.0 ? std::clamp(0.5 * (a - c) / den, -0.5, 0.5) : 0.0;
        out.push_back({centres_[i], durations_[i], n + best + vertex, (b - median) / sigma});
    }
    return out;
}

std::vector<Stack::Found> Stack::search(bool rising, int keep, const std::optional<Bounds>& bounds) const
{
    std::vector<Found> found;
    if (empty())
        return found;
    const double vLow = bounds ? std::max(bounds->vLow, LowestSpeed) : LowestSpeed;
    const double vHigh = bounds ? std::min(bounds->vHigh, HighestSpeed) : HighestSpeed;
    const double tLow = bounds ? std::max(bounds->tLow, centres_.front()) : centres_.front();
    const double tHigh = bounds ? std::min(bounds->tHigh, centres_.back()) : centres_.back();
    const double timeStep = std::max(TimeStep, (tHigh - tLow) / MostPassTimes);
    // A trial path and its gain: its speed (in `speeds`), pass time and width (in Widths); its
    // path is worked out again for the few taken.
    struct Cell {
        double gain;
        double t0;
        int speed;
        int width;
    };
    // The speeds, each at the coarsest resolution at which its fall spans LeastSteps of it (a rising
    // path, which only tells what noise and chords make of any path, at the coarser half of them).
    const double firstSwing = swingOf(vLow, c_), lastSwing = swingOf(vHigh, c_);
    std::vector<std::pair<double, const Level*>> speeds;
    for (double swing = firstSwing; swing <= lastSwing + 1e-12;) {
        const Level* level = &levels_.front();
        for (const Level& l : levels_)
            if (swing >= LeastSteps * l.scale * Step || (rising && l.scale <= Coarse))
                level = &l;
        speeds.emplace_back(swing, level);
        swing += level->scale * Step;
    }
    // The speeds in two halves side by side, every other one to each, so that both hold fast and
    // slow ones alike.
    std::vector<Cell> halves[2];
    const int count = static_cast<int>(speeds.size());
    const auto stackSquares = __builtin_cpu_supports("avx") ? stackSquaresAvx : stackSquaresSse;
    concurrency::inTwoHalves(*helper_, 2, 2, [&](int first, int last) {
        for (int half = first; half < last; ++half) {
            std::vector<Cell>& cells = halves[half];
            int passTimes = 0;
            for (double t0 = tLow; t0 <= tHigh + 1e-9; t0 += timeStep)
                ++passTimes;
            cells.reserve(static_cast<std::size_t>((count + 1) / 2) * std::size(Widths) * static_cast<std::size_t>(passTimes));
            std::vector<std::pair<double, int>> boundaries; // heard time after t0, level from there on
            std::vector<int> at;                             // the first frame at or after each boundary
            std::vector<Segment> segments;
            for (int k = half; k < count; k += 2) {
                const Level* level = speeds[k].second;
                const double step = level->scale * Step;
                const double v = speedOfSwing(speeds[k].first, c_);
                const int levelBefore = static_cast<int>(std::lround(std::log(c_ / (c_ - v)) / step));
                const int levelAfter = static_cast<int>(std::lround(std::log(c_ / (c_ + v)) / step));
                const int most = std::max(std::abs(levelBefore), std::abs(levelAfter));
                const int bins = level->bins;
                // The stack's bins (bins + 2 most + 1), in whole groups: those past its end read the
                // zeros of the gap.
                const int length = (bins + 2 * most + Groups * Lanes) / (Groups * Lanes) * (Groups * Lanes);
                for (int w = 0; w < static_cast<int>(std::size(Widths)); ++w) {
                    const double width = Widths[w];
                    const double d = width * v;
                    if (d < NearestPath || d > FarthestPath)
                        continue;
                    // Where the path's factor steps from one level to the next.
                    boundaries.clear();
                    for (int lv = levelBefore; lv > levelAfter; --lv)
                        if (const auto t = timeOfShift((lv - 0.5) * step, v, d, c_))
                            boundaries.emplace_back(*t, lv - 1);
                    at.assign(boundaries.size(), 0);
                    for (double t0 = tLow; t0 <= tHigh + 1e-9; t0 += timeStep) {
                        // The frames of each level, in order: each segment moved by its level. Bin
                        // o of the stack reads bin o - most + shift of each segment's sums.
                        segments.clear();
                        int from = 0, lv = levelBefore;
                        const auto add = [&](int to, int n) {
                            if (to <= from)
                                return;
                            const int shift = rising ? -n : n;
                            segments.push_back({level->row(to) + shift - most, level->row(from) + shift - most});
                            from = to;
                        };
                        for (std::size_t b = 0; b < boundaries.size(); ++b) {
                            // As t0 grows, each boundary's first frame only moves on.
                            const double when = t0 + boundaries[b].first;
                            while (at[b] < frames_ && centres_[at[b]] < when)
                                ++at[b];
                            add(at[b], lv);
                            lv = boundaries[b].second;
                        }
                        add(frames_, lv);
                        const double squared = stackSquares(segments.data(), static_cast<int>(segments.size()), length);
                        cells.push_back({squared - level->still, t0, k, w});
                    }
                }
            }
        }
    });
    // The local bests at each resolution (their gains are of different scales), the highest first:
    // at each, the cells in the order of their gains, each taken that is not near one taken before,
    // until `keep` are. The cells are those of both halves, the first's first.
    const std::size_t first = halves[0].size(), all = first + halves[1].size();
    const auto cellAt = [&](int k) -> const Cell& {
        return static_cast<std::size_t>(k) < first ? halves[0][static_cast<std::size_t>(k)] : halves[1][static_cast<std::size_t>(k) - first];
    };
    struct Ranked {
        double gain;
        int cell;
    };
    const auto higher = [](const Ranked& a, const Ranked& b) { return a.gain > b.gain; };
    std::vector<const Cell*> taken;
    // The cells in order up to the keep-th taken: the count of them looked at, and whether `keep`
    // were taken.
    const auto take = [&](const std::vector<Ranked>& order, std::size_t end) {
        int kept = 0;
        std::size_t looked = 0;
        for (; looked < end && kept < keep; ++looked) {
            const Cell& cell = cellAt(order[looked].cell);
            const bool near = std::any_of(taken.begin(), taken.end(), [&](const Cell* t) {
                return std::abs(t->speed - cell.speed) <= ApartSpeeds && std::abs(t->t0 - cell.t0) < Apart && t->width == cell.width;
            });
            if (!near) {
                taken.push_back(&cell);
                ++kept;
            }
        }
        return std::pair{looked, kept >= keep};
    };
    // Only the highest few of each resolution are put in order, as many as the taking looks at
    // (a sort of all of them took as long as the search of the rising paths). Where gains among
    // those are equal, their order is the one all cells sorted together give: then all are.
    std::vector<std::vector<Ranked>> byLevel(levels_.size());
    for (std::size_t k = 0; k < all; ++k) {
        const Cell& cell = cellAt(static_cast<int>(k));
        for (std::size_t l = 0; l < levels_.size(); ++l)
            if (levels_[l].scale == speeds[cell.speed].second->scale)
                byLevel[l].push_back({cell.gain, static_cast<int>(k)});
    }
    bool distinct = true;
    for (std::vector<Ranked>& level : byLevel) {
        const std::size_t n = level.size();
        std::size_t sorted = std::min(n, FewestRanked);
        for (;;) {
            std::partial_sort(level.begin(), level.begin() + static_cast<std::ptrdiff_t>(sorted), level.end(), higher);
            const std::size_t before = taken.size();
            const auto [looked, full] = take(level, sorted);
            if (!full && sorted < n) {
                taken.resize(before);
                sorted = std::min(n, 4 * sorted);
                continue;
            }
            // The cells looked at come in one order only: their gains all differ, and the last is
            // above every cell not looked at (the sorted ones' next, or the highest of the rest).
            for (std::size_t k = 1; k < looked && distinct; ++k)
                distinct = level[k - 1].gain > level[k].gain;
            if (distinct && looked > 0 && looked < n) {
                double rest = -std::numeric_limits<double>::infinity();
                if (looked < sorted)
                    rest = level[looked].gain;
                else
                    for (std::size_t k = sorted; k < n; ++k)
                        rest = std::max(rest, level[k].gain);
                distinct = level[looked - 1].gain > rest;
            }
            break;
        }
        if (!distinct)
            break;
    }
    if (!distinct) {
        taken.clear();
        std::vector<Ranked> ranked(all);
        for (std::size_t k = 0; k < all; ++k)
            ranked[k] = {cellAt(static_cast<int>(k)).gain, static_cast<int>(k)};
        std::sort(ranked.begin(), ranked.end(), higher);
        for (std::vector<Ranked>& level : byLevel)
            level.clear();
        for (const Ranked& r : ranked) {
            const Cell& cell = cellAt(r.cell);
            for (std::size_t l = 0; l < levels_.size(); ++l)
                if (levels_[l].scale == speeds[cell.speed].second->scale)
                    byLevel[l].push_back(r);
        }
        for (const std::vector<Ranked>& level : byLevel)
            take(level, level.size());
    }
    for (const Cell* t : taken) {
        // The speed and the distance as the search worked them out.
        const double v = speedOfSwing(speeds[t->speed].first, c_);
        const double d = Widths[t->width] * v;
        found.push_back({{rising ? -v : v, d, t->t0}, t->gain, timeStep, speeds[t->speed].second->scale});
    }
    return found;
}

bool Stack::samePath(const Path& a, const Path& b) const
{
    return (a.v < 0.0) == (b.v < 0.0) && std::abs(swingOf(std::abs(a.v), c_) - swingOf(std::abs(b.v), c_)) <= LeastSwing
           && std::abs(a.t0 - b.t0) <= LeastPassTime && std::abs(std::log(a.d / b.d)) <= LeastLogDistance;
}

Stack::Found Stack::refine(const Found& start) const
{
    // A pattern search over the swing, the pass time and the log of the distance, in fine bins with
    // fractional shifts (whole steps leave the gain flat between them).
    const bool rising = start.path.v < 0.0;
    const double least[3] = {LeastSwing, LeastPassTime, LeastLogDistance};
    const double lowest = swingOf(0.5 * LowestSpeed, c_), highest = swingOf(0.9 * c_, c_);
    const auto pathOf = [&](const double* p) {
        const double v = speedOfSwing(std::clamp(p[0], lowest, highest), c_);
        return Path{rising ? -v : v, std::clamp(std::exp(p[2]), 0.3 * NearestPath, 3.0 * FarthestPath),
                    std::clamp(p[1], centres_.front() - 1.0, centres_.back() + 1.0)};
    };
    // The search comes back to points it has tried (a step back where it came from, the distance
    // scan's middle): their gains are kept, by the points' exact values.
    std::vector<std::pair<std::array<double, 3>, double>> tried;
    const auto gainAt = [&](const double* p) {
        const std::array<double, 3> point{p[0], p[1], p[2]};
        for (const auto& [at, g] : tried)
            if (at == point)
                return g;
        const double g = gain(pathOf(p));
        tried.emplace_back(point, g);
        return g;
    };
    const auto climb = [&](double* x, double best) {
        double steps[3] = {Coarse * Step, 0.5 * std::max(start.timeStep, TimeStep), 0.7};
        // The distance first, over a wide range: the wide search's few widths leave it rough.
        const double around = x[2];
        for (int k = -DistanceScan; k <= DistanceScan; ++k) {
            double y[3] = {x[0], x[1], around + k * DistanceStep};
            const double g = gainAt(y);
            if (g > best) {
                best = g;
                x[2] = y[2];
            }
        }
        for (int round = 0; round < 60; ++round) {
            bool moved = false;
            for (int k = 0; k < 3; ++k)
                for (const double sign : {1.0, -1.0}) {
                    double y[3] = {x[0], x[1], x[2]};
                    y[k] += sign * steps[k];
                    const double g = gainAt(y);
                    if (g > best) {
                        best = g;
                        std::copy(y, y + 3, x);
                        moved = true;
                        break;
                    }
                }
            if (!moved) {
                bool small = true;
                for (int k = 0; k < 3; ++k) {
                    steps[k] *= 0.5;
                    small = small && steps[k] < least[k];
                }
                if (small)
                    break;
            }
        }
        return best;
    };
    double x[3] = {swingOf(std::abs(start.path.v), c_), start.path.t0, std::log(start.path.d)};
    const double first = gainAt(x);
    // Also from the best swing in half fine bins over a step either way of the resolution the path was
    // found at: a path a step off its speed may have been the best of its neighbours there, and in
    // fine bins the gain is flat away from the true swing (a line adds to itself only within a bin),
    // where the pattern search finds no way up. Beyond the climb's own first step, the higher of the
    // two climbs is taken.
    double scanned[3] = {x[0], x[1], x[2]};
    const double x0 = x[0];
    double atScanned = first;
    for (int k = -2 * start.scale; k <= 2 * start.scale; ++k) {
        const double y[3] = {x[0] + 0.5 * k * Step, x[1], x[2]};
        const double g = gainAt(y);
        if (g > atScanned) {
            atScanned = g;
            scanned[0] = y[0];
        }
    }
    double best = climb(x, first);
    if (std::abs(scanned[0] - x0) > Coarse * Step) {
        const double other = climb(scanned, atScanned);
        if (other > best) {
            best = other;
            std::copy(scanned, scanned + 3, x);
        }
    }
    return {pathOf(x), best};
}

} // namespace passby
