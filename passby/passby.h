// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Speed of a passing sound source from the whole Doppler curve of its pass-by.
// Standard library, FFTW and GSL only; no window code. Reentrant: analyse() and prepare() may run
// on several threads at once, each on data of its own, with one Context or several (FFTW's planner
// is the process's: every planning call holds one lock; GSL's error handler is switched off once for
// the process; tests/passby/concurrent_test.cpp).

#include "analysis/capture_format.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace concurrency {
class Helper;
}

namespace passby {

class Planner;

// What analyses work with besides their data: the planner of their transforms, which owns the plans
// made (fftw.h), and the worker of the second core (concurrency::Helper). Made once by its owner, the
// program's entry point (the window, the command line's measurement), handed to each analysis in
// Options::context and destroyed after the last; several threads may use one at once.
class Context {
public:
    Context();
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    Planner& planner() const { return *planner_; }
    concurrency::Helper& helper() const { return *helper_; }

private:
    std::unique_ptr<Planner> planner_;
    std::unique_ptr<concurrency::Helper> helper_;
};

// The context of callers that hand none: one for the process, made at its first use.
Context& sharedContext();

constexpr double DefaultSampleRate = sa::CaptureRate; // Hz, the live capture's rate

// One captured block: the time of its first sample (s, any common clock) and its samples
// (zero is silence; the scale does not matter).
struct Frame {
    double time = 0.0;
    std::vector<float> samples;
};

// A block of 8-bit unsigned bytes as the capture delivers it (128 is silence): samples = byte - 128.
Frame frameFromBytes(double time, std::span<const std::uint8_t> bytes);

// Consecutive blocks of `blockSize` samples (the last partial block dropped) of one continuous
// signal that starts at `startTime` s, e.g. a sound file.
std::vector<Frame> framesFromSignal(std::span<const float> samples, double sampleRate,
                                    std::size_t blockSize, double startTime = 0.0);

// A marker click on the spectrogram: a frequency (Hz) on a row at a time (s).
struct Click {
    double frequency = 0.0;
    double time = 0.0;
};

// The two marker clicks: one while the source approaches, one after it has passed.
struct Markers {
    Click approach;
    Click recede;
};

struct Options {
    double sampleRate = DefaultSampleRate; // Hz of the frames' samples
    double temperature = 15.0;             // air temperature, °C, within sa::MinAirTemperature … sa::MaxAirTemperature
    std::optional<Markers> markers;        // seeds; without them the module finds the pass itself
    const Context* context = nullptr;      // the planner and the worker to use; none: sharedContext()
    // Whether the frames are consecutive pieces of one signal, no sample lost or added between them
    // (a file read straight through). Then frames joined from them are that signal too, and a tone's
    // peak in them is sharp. A capture loses sound between blocks, and the sound it keeps is joined
    // over those losses: frames joined from its blocks carry phase jumps, which move a peak.
    bool oneSignal = false;
};

enum class Method {
    None,      // no result
    Tonal,     // fit to the ridge of one tonal line
    Broadband, // fit to the frequency scaling of the whole spectrum
};

// One point of the curve the fit used: the frame's centre time (s), its frequency (Hz) and the tonal
// line it lies on (the index into Result::tones).
struct RidgePoint {
    double time = 0.0;
    double frequency = 0.0;
    int line = 0;
};

// A refusal of a pass heard on both sides, which the curve alone does not measure (the uncertainty
// too large, two pairings of the tones alike), keeps the fit it refused: its path, points and lines
// say where the pass is (ok stays false: the speed is no answer).
struct Result {
    bool ok = false;
    std::string reason;               // why there is no speed, in German; empty when ok
    Method method = Method::None;
    double speed = 0.0;               // km/h
    double speedUncertainty = 0.0;    // km/h, standard uncertainty from the fit
    double sourceFrequency = 0.0;     // f0, Hz: the emitted frequency of the fitted line
    double distance = 0.0;            // d, m: closest distance of the path to the microphone
    double closestTime = 0.0;         // t0, s: when the source is closest (emission time, frames' clock)
    double soundSpeed = 0.0;          // c, m/s, from the temperature
    std::vector<RidgePoint> ridge;    // the points the fit used, in time order
    std::vector<double> tones;        // Hz, the emitted frequency of each line fitted; the first is sourceFrequency
    // Whether points show the line(s) through the pass. Where the pass fell in a gap (a horn between
    // blasts) the speed still holds, but distance and closestTime are not known.
    bool passHeard = false;

    // The fitted curve of line `line`: frequency (Hz) heard at time t (s); 0 when there is no result.
    // For the broadband method it is the line through the reference frequency (sourceFrequency).
    double frequencyAt(double t, int line = 0) const;
    // Whether points the fit used lie around time t (s): there the curve was heard, elsewhere (a gap
    // between blasts) it is only the model's.
    bool heardAround(double t) const;
    // When the source is heard closest (s, the frames' clock): the sound of the closest point arrives
    // distance / c after it was sent. Not a number where the pass was not heard.
    double closestHeard() const;
};

// The model: frequency heard at time t (s) from a source of frequency f0 (Hz) moving at v (m/s) on a
// straight line whose closest point is d (m) from the microphone, reached at emission time t0 (s);
// the sound heard at t left the source at the retarded time tau with t = tau + r(tau)/c.
double dopplerFrequency(double t, double f0, double v, double d, double t0, double c);

// Samples a frame needs for a spectrum.
constexpr std::size_t MinFrameSamples = 256;

// The whole analysis. Frames too short for a spectrum (under 256 samples, such as the last partly
// recorded block of a capture) are left out. Never throws for bad data: a result with ok == false
// says why, also for a temperature outside the air's (-50 … 60 °C, analysis/air.h).
Result analyse(std::span<const Frame> frames, const Options& options = {});

// Plans ahead, with the planner of options.context, the transforms analyse() uses on frames of
// `frameLength` samples with these options, for a caller that knows the frames' length before it has them: the planning (milliseconds) can
// then run beside the reading, and on into the analysis, which makes any plan not yet made itself.
// Plans nothing for options analyse() refuses. Safe beside analyse() and other prepare() calls.
void prepare(const Options& options, std::size_t frameLength);

// The plans made so far in this process as text (FFTW's wisdom, one for the process): what prepare()
// and analyse() have planned, in any context. Safe beside analyse() and prepare().
std::string plansMade();

} // namespace passby
