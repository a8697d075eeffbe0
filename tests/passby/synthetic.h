// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Synthetic pass-bys with known truth: a source on a straight line at constant speed, heard at the
// exact retarded time with 1/r spreading, plus background noise, captured as 8-bit blocks. The source
// may sound as real ones do: a chord in blasts with gaps, a two-tone siren, a horn honked once, over
// its own rolling noise; the ground adds a weaker, later copy, wind adds gusts, and a phone's gain
// control rides the level.

#include "passby/passby.h"

#include <vector>

namespace synthetic {

struct Resonance {
    double frequency = 0.0; // Hz, centre of a band of the source's noise
    double q = 10.0;        // centre / bandwidth
};

// A stretch of emission time (s) in which the tones sound.
struct Gate {
    double from = 0.0;
    double to = 0.0;
};

struct PassBy {
    double speedKmh = 50.0;
    double distance = 5.0;        // m, closest approach
    double temperature = 15.0;    // °C
    double passTime = 3.0;        // s, emission time of the closest approach
    double duration = 6.0;        // s recorded
    std::vector<double> tones;    // Hz, emitted; amplitudes fall as 1/(k+1) with the index k
    std::vector<double> levels;   // amplitude of each tone instead (a chord's tones alike)
    std::vector<Gate> blasts;     // the tones sound only within these (empty: all the time)
    double alternate = 0.0;       // s; > 0: a two-tone siren, tones 0 and 1 each for this long in turn
    std::vector<Resonance> bands; // source noise through these resonances (empty: no source noise)
    double bandsLevel = 1.0;      // RMS of the source noise relative to the first tone's amplitude
    double bandsFalloff = 1.0;    // the source noise falls as (d/r)^this: 2 for rolling noise that
                                  // masks the tones near the pass and fades fast after it
    double reflection = 0.0;      // amplitude of the ground's mirror copy relative to the direct sound
    double mirrorHeight = 1.0;    // m; the mirror path passes sqrt(d^2 + (2 h)^2) away
    double wind = 0.0;            // RMS of wind gusts (mostly below 300 Hz) relative to the first tone
    double rideDb = 0.0;          // the whole level rides up and down by this many dB
    double snrDb = 30.0;          // source power over background noise power at the closest approach
    double swell = 0.0;           // background noise grows by this factor at the pass (0: steady)
    double sampleRate = 44100.0;
    unsigned seed = 1;
};

// The sound at the microphone, without gaps, as a sound file holds it: p.duration s at
// p.sampleRate, its loudest sample at full scale (1).
std::vector<float> signal(const PassBy& p);

// What the capture would deliver: 2249-byte blocks with gaps of 0 … 5 ms between them.
std::vector<passby::Frame> capture(const PassBy& p);

// The frequency heard at t from a component emitted at f, found independently of the module by
// solving t = tau + r(tau)/c iteratively.
double heardAt(const PassBy& p, double f, double t);

// Time (s) at which the closest approach is heard.
double heardPass(const PassBy& p);

// Emission time (s) of the sound heard at t on the direct path.
double emittedAt(const PassBy& p, double t);

// Blasts of `length` s every `period` s of emission time from `from` to `to`.
std::vector<Gate> blastsEvery(double from, double to, double length, double period);

} // namespace synthetic
