// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The two ways to a Doppler curve: the tonal lines on the path found by the stack, and the scaling
// of the whole spectrum.

#include "model.h"
#include "passby.h"
#include "spectrum.h"

#include "fftw.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace passby {

// What one method reached: a fit of its observations, or the German reason why not.
struct Outcome {
    std::optional<Fit> fit;
    std::vector<Observation> observations;
    std::string reason;
};

// Reasons shared by the methods and the checks of a result.
namespace reason {
inline const char* const TooShort = "Die Aufnahme ist zu kurz";
inline const char* const TooFew = "Zu wenige Punkte auf der Spur";
inline const char* const NoTurnover = "Die Frequenz fällt nicht: keine Vorbeifahrt in der Aufnahme";
inline const char* const TooSlow = "Die Frequenz fällt kaum: langsamer als 10 km/h wird nicht gemessen";
inline const char* const SameSide = "Beide Marken liegen auf derselben Seite der Vorbeifahrt";
inline const char* const NoConvergence = "Die Anpassung der Dopplerkurve konvergiert nicht";
inline const char* const NoDistance = "Die Anpassung ergibt keinen positiven Abstand";
inline const char* const Supersonic = "Die Anpassung ergibt keine Geschwindigkeit unter der Schallgeschwindigkeit";
inline const char* const Uncertain = "Die Kurve bestimmt die Geschwindigkeit nicht: Unsicherheit zu groß";
inline const char* const NotACurve = "Die Punkte der Spur folgen keiner Dopplerkurve";
inline const char* const NoStructure = "Das Spektrum hat keine Struktur, die sich verfolgen lässt";
inline const char* const Ambiguous = "Die Zuordnung der Töne vor und nach der Vorbeifahrt ist mehrdeutig";
} // namespace reason

// The highest frequency (Hz) the broadband scaling looks at, at `sampleRate`: its spectra need no bins above.
double broadbandTop(double sampleRate);

// Plans ahead with `planner` the transforms the broadband scaling's search uses at `sampleRate` and
// the speed of sound c (m/s).
void prepareBroadband(Planner& planner, double sampleRate, double c);

// The mean share of the fitted frames' whitened spectra that the broadband scaling's reference does
// not explain (1 - rho^2 of each frame's correlation with it): 0 for frames that are the reference
// moved, near 1 for frames of background only.
double unexplained(const Outcome& broadband);

// Starting points of the fit for a curve falling from fa (Hz) to fr (Hz) around time tPass (s).
std::vector<Curve> startsFor(double fa, double fr, double tPass, double c);

// The broadband scaling over time, measured on `coarse` (spectra of several pieces per frame), whose
// frames' times and levels also place the pass. `markers` seed it; without them the loudness peak does.
struct Broadband {
    Outcome outcome;
};
// After the first fit, the refinement against an aligned reference; `finer` (when given) makes the
// spectra of fewer pieces per frame that it measures on.
Broadband broadband(const Spectra& coarse, double sampleRate, double c, const std::optional<Markers>& markers,
                    const std::function<Spectra()>& finer = {});

struct Path;
class Stack;

// The emitted frequencies (Hz) of the lines the stack of `path` shows, the strongest first.
std::vector<double> linesOf(const Stack& stack, const Path& path);

// The points of each line of emitted frequency f0s[l] near its curve on `path`, and the fit of all of
// them on one path: read in the search frames' `spectra` where `joinedWhole` (the blocks follow each
// other without a gap, as a file's do) and a line moves across less than a bin of them within one,
// in the `blocks`' elsewhere. A capture's blocks have gaps between them; where they are not known
// to the sample (a file played at real-time pace is timed by the clock), the search frames joined
// from them have phase jumps that move a peak. Lines with too few points are left out; line 0 of
// the fit is the one with the most points, or with `firstFirst` f0s[0] where it has points enough
// (the clicked line, on which the window draws the curve).
Outcome fitAlongPath(const Spectra& spectra, const Spectra& blocks, const Path& path, std::vector<double> f0s, double c,
                     bool joinedWhole, bool firstFirst = false);

// The whole spectrum's Doppler factor in each search frame, as `stack` reads it: the frame's shift
// against the stack of the others moved by `path`, where it stands clearly above its spread, as a
// point of a line of emitted frequency `f0`; and their fit on one path. For a source whose lines are
// too weak in any one frame to be picked (a chord under the vehicle's noise), which all lines and
// the bands of its noise fix together.
Outcome fitByShifts(const Stack& stack, const Path& path, double f0, double c, concurrency::Helper* helper);

} // namespace passby
