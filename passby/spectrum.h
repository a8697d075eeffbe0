// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Windowed, zero-padded power spectra of whole frames and the sub-bin peak estimate on them.

#include "passby.h"

#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace passby {

// Frames worth a second core (concurrency::inTwoHalves): with fewer, handing them over costs more
// than it saves.
inline constexpr int FramesForTwo = 32;

// The natural log of each of the n values in place, each a normal float (infinity reads as the
// largest float). std::log takes a call per value; this loop goes through the vector unit, five
// times as fast, within 4e-6 of the exact log (within the float's own step at logs above 8, a few
// steps near zero): x = m 2^e with m in [sqrt(1/2), sqrt(2)), ln m = 2 atanh((m - 1) / (m + 1)) by
// its series to the ninth power, e ln 2 in two parts so that its rounding stays below the series'.
void naturalLogs(float* x, int n);

// A transform size of at least 2 * n that FFTW handles fast (a product of 2, 3 and 5).
int paddedSize(int n);

// A frame made of parts of given blocks, without their samples copied: `length` samples from `time`
// (s), each part `count` samples of block `block` from its first one on, at sample `at` of the frame;
// silence between them.
struct JoinedFrame {
    struct Part {
        std::size_t block = 0;
        std::size_t count = 0;
        std::size_t at = 0;
    };
    double time = 0.0;
    std::size_t length = 0;
    std::vector<Part> parts;
};
// Its samples, as one frame.
Frame joinedSamples(std::span<const Frame> blocks, const JoinedFrame& frame);

// Log power spectra (natural log) of every frame: Hann window over the whole frame, zero-padded to
// one common size, bins 0 … size/2. With `segments` > 1 the mean power of that many Hann pieces that
// overlap by half: coarser bins, less scatter. `longest` (samples, when larger than every frame's) sets
// the transform size as for frames of that length, so that spectra of a few frames match those of all.
// `topHz` (when positive) ends the bins worked out a little above it; the rest stay at the floor.
class Spectra {
public:
    // `context` plans the transform and shares the frames with its second core; it is kept (context()).
    Spectra(const Context& context, std::span<const Frame> frames, double sampleRate, int segments = 1,
            std::size_t longest = 0, double topHz = 0.0);
    // The same of frames joined from `blocks`, read from the blocks themselves: what the spectra of
    // their samples (joinedSamples()) are, to the bit, without a copy of them.
    Spectra(const Context& context, std::span<const Frame> blocks, std::span<const JoinedFrame> frames, double sampleRate,
            std::size_t longest = 0);
    // Sine-multitaper spectra of whole frames whose resolution is a fixed share of the frequency: at
    // f, the tapers span f · (1 ± share), at least one. The log's mean offset for the number of tapers
    // is taken out, so that the level does not step where that number changes. With `topHz` the bins end
    // a little above it.
    struct Share {
        double share = 0.0;
    };
    Spectra(const Context& context, std::span<const Frame> frames, double sampleRate, Share share,
            std::size_t longest = 0, double topHz = 0.0);

    // Plans ahead the transform that spectra of frames of up to `longest` samples use (planning costs
    // as much as a hundred runs of it): with `segments` as above, or with a share.
    static void prepare(Planner& planner, std::size_t longest, int segments = 1);
    static void prepare(Planner& planner, Share share, std::size_t longest);

    const Context& context() const { return *context_; } // what made them, for what works on them
    int frames() const { return count_; }
    int bins() const { return bins_; }
    double binHz() const { return binHz_; }
    const float* row(int frame) const { return logPower_.get() + static_cast<std::size_t>(frame) * bins_; }
    double centre(int frame) const { return centres_[frame]; }     // s, middle of the frame
    double duration(int frame) const { return durations_[frame]; } // s
    double level(int frame) const { return levels_[frame]; }       // mean square of the samples

    // Interpolated frequency (Hz) of the local maximum at bin k (0 < k < bins - 1).
    double peakFrequency(int frame, int k) const;
    // Height (natural log) of bin k above the median of the bins within ±halfWidth.
    double prominence(int frame, int k, int halfWidth) const;
    // Whether that height is at least ClearPeak, as prominence() would tell, without the median.
    bool clear(int frame, int k, int halfWidth) const;
    // A peak's weight in a fit of its frequency: its power over the noise around it (the frequency's
    // variance falls with that ratio), up to 30 dB, beyond which the spectrum's own limits take over.
    double peakWeight(int frame, double frequency) const;
    // The clear peak (prominence ≥ minProminence) within [low, high] Hz nearest `expected` Hz, or
    // with `strongest` the most prominent one; its interpolated frequency in Hz.
    std::optional<double> clearPeak(int frame, double low, double high, double expected,
                                    bool strongest = false) const;

private:
    static int transformSize(std::size_t longest, int segments);
    static int shareTransformSize(std::size_t longest);
    void describe(int i, const Frame& frame, double sampleRate); // centre, duration and level of frame i
    void describe(int i, std::span<const Frame> blocks, const JoinedFrame& frame, double sampleRate);
    void allocate(std::size_t longest, int segments, double sampleRate);

    const Context* context_;
    int count_ = 0;
    int size_ = 0;
    int bins_ = 0;
    double binHz_ = 0.0;
    // Every frame's row is written by the constructor: left uninitialised until then, so that the
    // halves of the work touch their own rows' memory first, side by side.
    std::unique_ptr<float[]> logPower_;
    std::vector<double> centres_, durations_, levels_;
};

// Frequency (Hz) of the strongest peak within [low, high] Hz of one block, by the same transform
// and interpolation as Spectra; nullopt when there is no peak inside.
std::optional<double> estimateFrequency(const Context& context, std::span<const float> samples, double sampleRate,
                                        double low, double high);

constexpr double ClearPeak = 2.302585; // natural-log power, 10 dB above the local median

} // namespace passby
