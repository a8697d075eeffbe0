// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Long recordings with known truth: many pass-bys of real-sounding kinds at their own times, some
// overlapping, each rendered by the synthetic pass-by over a span around it, with sounds that do not
// move between and under them (an idling engine, a loudspeaker's steady tone, mains hum, birdsong,
// wind) over background noise. Rendered in chunks, so that an hour is written as a 16-bit WAV file
// with a few chunks in memory. And the score of a pass finder's lines against the truth.

#include "synthetic.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace longrecording {

// Half the span (s) rendered around each pass's closest approach: at 15 km/h the line has moved
// through 95 % of its shift within 15 s at 20 m (87 % at 35 m); at 250 km/h the source is 1 km away
// by then, 30 … 54 dB below its loudest.
constexpr double SpanHalfS = 15.0;
// Each span fades in and out over this much (s, raised cosine), so that its ends make no step.
constexpr double FadeS = 3.0;
// Passes whose closest approaches are heard closer than this (s) are "either": 3 s on each side is
// the least the random family's recordings give a pass, and closer than 6 s the 3 s after the first
// overlap the 3 s before the second, so neither has that stretch to itself; the finder may report
// them as one line not measurable.
constexpr double CloseS = 6.0;
// A found line is matched to the nearest true pass within this (s): the bound the end-to-end test
// holds the live finder's lines to.
constexpr double MatchS = 10.0;
// The chunk (s) rendered at a time: 3.5 MB of samples at 44.1 kHz, a third of a pass's span.
constexpr double ChunkS = 10.0;

// The kinds of pass, named as the random family of the trial names them.
enum class Kind {
    Tone,          // a tone with some harmonics
    Chord,         // 2 to 5 tones at musical intervals
    ChordAtFactor, // tones a Doppler factor apart: a pairing shifted by a tone fits the shape as well
    Siren,         // two tones in turn
    Blasts,        // a horn's chord in blasts, the pass inside a blast
    BlastsGap,     // the same, the pass in a gap between blasts
    Honk,          // a horn honked once around the pass
    ApproachOnly,  // a horn honked only while approaching: nothing ties the two sides
};
constexpr Kind Kinds[] = {Kind::Tone,   Kind::Chord,     Kind::ChordAtFactor, Kind::Siren,
                          Kind::Blasts, Kind::BlastsGap, Kind::Honk,          Kind::ApproachOnly};
std::string_view nameOf(Kind k);
std::optional<Kind> kindNamed(std::string_view name);

// What a finder must answer for a pass: a speed where its tones are heard for at least 0.8 s on
// each side (more than 0.3 s from the closest approach); a refusal where nothing is heard on one
// side; else either, if honest (a short honk, a gap at the pass with the chord's tones a Doppler
// factor apart, a pass closer than CloseS to another).
enum class Truth { Measurable, Refuse, Either };
std::string_view nameOf(Truth t);
std::optional<Truth> truthNamed(std::string_view name);

struct Pass {
    Kind kind = Kind::Tone;
    // The source as the synthetic pass-by renders it over its span (2 SpanHalfS long), on the span's
    // own clock: its speed, distance, tones, blasts, noise and ground reflection.
    synthetic::PassBy sound;
    double heardS = 0.0; // s on the recording's clock at which the closest approach is heard
    double level = 0.3;  // the span's loudest sample, full scale
    Truth truth = Truth::Measurable;
};

// An idling engine: a harmonic series on a low fundamental that wanders slowly.
struct Idling {
    double from = 0.0, to = 0.0; // s
    double fundamental = 30.0;   // Hz
    int harmonics = 12;          // the k-th at 1/sqrt(k) of the first
    double jitter = 0.01;        // the fundamental's slow wander, relative
    double level = 0.02;         // RMS of the whole series, full scale
    double phase = 0.0;          // of the wander, rad
};

// A loudspeaker's steady tone, or mains hum: a tone and its harmonics at 1/k of its level.
struct Steady {
    double from = 0.0, to = 0.0; // s
    double frequency = 1000.0;   // Hz
    int harmonics = 1;
    double level = 0.02; // amplitude, full scale
};

// A bird's chirp: a sweep with a smooth envelope.
struct Chirp {
    double at = 0.0;      // s, its start
    double length = 0.1;  // s
    double fromHz = 3000.0, toHz = 4000.0;
    double level = 0.05;  // peak amplitude, full scale
};

// Wind: gusts of low rumble (mostly below 150 Hz) swelling and dying down over seconds.
struct Wind {
    double from = 0.0, to = 0.0; // s
    double level = 0.02;         // RMS, full scale
};

// A long recording: its passes in time order and its stationary sounds, all on its own clock.
struct Recording {
    double rate = 44100.0;     // Hz
    double seconds = 180.0;    // length
    double temperature = 15.0; // °C, every pass's
    double noise = 0.001;      // RMS of the background noise, full scale
    unsigned seed = 1;         // of the background noise and the wind
    std::vector<Pass> passes;
    std::vector<Idling> idling;
    std::vector<Steady> steady; // loudspeakers and hum
    std::vector<Chirp> chirps;
    std::vector<Wind> wind;
};

// A recording drawn at random: passes at `perMinute` a minute on average (at least one), of every
// kind, at 15 … 250 km/h (log-uniform), 2 … 35 m, −20 … 40 °C, some overlapping, with stationary
// sounds between and under them. The same seed draws the same recording.
Recording draw(unsigned seed, double minutes, double perMinute, double rate = 44100.0);

// Three minutes at 44.1 kHz with five passes of different kinds and speeds, 35 s apart, each
// measurable, with an idling engine, a steady tone, hum, birdsong and wind between them.
Recording fiveInThreeMinutes();

// The passes' truth by their sound and by the passes heard near them (CloseS), as draw() sets it.
void setTruth(Recording& r);

// The recording's samples in order, ChunkS at a time or as asked, each pass rendered when its span
// is first reached and let go when it has passed.
class Renderer {
public:
    explicit Renderer(const Recording& r);
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    std::size_t total() const;     // samples of the whole recording
    std::size_t position() const;  // samples rendered so far
    // The next `count` samples (fewer at the end, none after it).
    std::vector<double> next(std::size_t count);

private:
    struct State;
    std::unique_ptr<State> s_;
};

// The whole recording at once (for short ones).
std::vector<double> render(const Recording& r);

enum class Format {
    Wav16,    // a mono 16-bit WAV file
    Feeder8,  // bare 8-bit unsigned mono bytes, 128 silence, as the test sound server's feeder plays them
};
struct Written {
    bool ok = false;
    std::string error;        // why not
    std::size_t clipped = 0;  // samples beyond full scale, cut to it
};
// Writes the recording ChunkS at a time.
Written write(const Recording& r, const std::string& path, Format format = Format::Wav16);

// The truth as CSV: a header line, then one pass a line:
// pass_s,kind,speed_kmh,distance_m,truth,temperature_c (the last the same on every line: the
// temperature a finder is told).
std::string truthCsv(const Recording& r);

// One pass of a truth, as the CSV holds it.
struct TruePass {
    double passS = 0.0;
    Kind kind = Kind::Tone;
    double speedKmh = 0.0;
    double distance = 0.0;
    Truth truth = Truth::Measurable;
    double temperature = 15.0; // °C
};
std::vector<TruePass> truthOf(const Recording& r);
// Reads truthCsv()'s text; nullopt with the line and the reason in `error` where it is not such.
std::optional<std::vector<TruePass>> readTruth(std::string_view csv, std::string* error = nullptr);

// A pass a finder reports: its time and its speed, or its refusal.
struct Found {
    double passS = 0.0;               // s on the recording's clock; NaN where the line gives none
    std::optional<double> speedKmh;   // none: refused
    double uncertaintyKmh = 0.0;
    std::string reason;               // of a refusal
};
// One line of the program's "--measure --json" output: "pass_s" (else "closest_s"), "speed_kmh" and
// "uncertainty_kmh", or a refusal's "error" (or "reason"). Nullopt with the reason in `error` where
// the line is no such object.
std::optional<Found> parseFound(std::string_view jsonLine, std::string* error = nullptr);

// The trial's verdict on one answer.
enum class Verdict {
    Right,                // within max(1 km/h, 1.5 %) and 2.5 times its ±, or refused where that is right
    Wide,                 // within 2.5 times its ± but beyond max(1 km/h, 1.5 %)
    Dishonest,            // the error beyond 2.5 times its ±
    RefusedMeasurable,    // refused where the pass was measurable
    AnsweredMustRefuse,   // a speed, wrong, where nothing ties the two sides
};
std::string_view nameOf(Verdict v);
Verdict verdict(const TruePass& truth, const Found& found);

struct Score {
    int passes = 0;         // true passes
    int foundOnce = 0;      // true passes with one line
    int foundTwice = 0;     // with more than one (a fault)
    int missed = 0;         // with none, though heard on both sides (a fault)
    int merged = 0;         // with none, where a pass within CloseS has its line: reported as one
    int missedRefuse = 0;   // with none, where nothing ties the two sides (not a fault)
    int invented = 0;       // lines matching no true pass (a fault)
    int right = 0, wide = 0, dishonest = 0, refusedMeasurable = 0, answeredMustRefuse = 0; // per line
    std::string table;      // true and found passes side by side, in time order

    // No fault: each pass heard on both sides found once, nothing invented, every answer right.
    bool clean() const;
    std::string summary() const;
};
// Each found line matched to the nearest true pass within `match` s.
Score score(const std::vector<TruePass>& truth, const std::vector<Found>& found, double match = MatchS);

} // namespace longrecording
