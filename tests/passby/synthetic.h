// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Synthetic pass-bys with known truth: a source on a straight line at constant speed, heard at the
// exact retarded time with 1/r spreading, plus background noise, captured as 8-bit blocks.

#include "passby/passby.h"

#include <vector>

namespace synthetic {

struct Resonance {
    double frequency = 0.0; // Hz, centre of a band of the source's noise
    double q = 10.0;        // centre / bandwidth
};

struct PassBy {
    double speedKmh = 50.0;
    double distance = 5.0;        // m, closest approach
    double temperature = 15.0;    // °C
    double passTime = 3.0;        // s, emission time of the closest approach
    double duration = 6.0;        // s recorded
    std::vector<double> tones;    // Hz, emitted; amplitudes fall as 1/(k+1) with the index k
    std::vector<Resonance> bands; // source noise through these resonances (empty: no source noise)
    double bandsLevel = 1.0;      // RMS of the source noise relative to the first tone's amplitude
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

} // namespace synthetic
