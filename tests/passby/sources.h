// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A table of pass-bys as real sources sound, shared by the tests and the many-seed bench.

#include "passby/passby.h"
#include "synthetic.h"

#include <string>
#include <vector>

namespace sources {

struct Source {
    std::string name;
    synthetic::PassBy p;
    bool measurable = true; // false: nothing ties the two sides, a refusal is right
    enum class Heard { Yes, No, Either };
    Heard heard = Heard::Yes; // whether the tones sound through the pass (Either: masked in part)
    bool ready = true;      // false: not read well enough yet (see notYet())
    bool ambiguous = false; // the pairing may stay ambiguous: a refusal then names the true speed as a candidate
    double clickHz = 0.0;   // clicked on this emitted frequency 1.5 s either side of the pass, 0: no clicks
    int clickColumns = 1;   // the clicks' error in spectrogram columns (signed)
};

// The speeds (km/h) an ambiguity refusal names as candidates; none for another reason.
std::vector<double> candidatesOf(const std::string& reason);

// The rows the analysis reads within max(1 km/h, 1.5 %) and 2.5 of its ±, or refuses rightly.
std::vector<Source> table();
// Rows it does not read well enough yet, each for the reason its comment gives: run on their own
// (disabled in the test run) to see where it stands.
std::vector<Source> notYet();

// The synthetic table's sources without a line: the vehicle's broadband noise only, near and far,
// cold and hot, clean and at 10 or 20 dB with a swelling level, one of them clicked.
std::vector<Source> noiseOnly();

// Two clicks as a user makes them: on the line of `hz` 1.5 s before and after the pass, `columns`
// columns off in frequency and a row off in time.
passby::Markers clicksOn(const synthetic::PassBy& p, double hz, int columns);

// The pass as the capture delivers it (8-bit blocks at 44100 Hz), or at another rate as a sound file
// holds it in 51 ms blocks; with `seed` in place of the row's own.
std::vector<passby::Frame> framesOf(const Source& k, unsigned seed);
// The options it is analysed with: its rate and temperature, and its clicks where it has them.
passby::Options optionsOf(const Source& k);
// Both, analysed.
passby::Result measure(const Source& k, unsigned seed);

// Middle (s, heard) of the longest stretch over a second in which no tone sounds; 0 for none.
double longestGapMiddle(const synthetic::PassBy& p);

} // namespace sources
