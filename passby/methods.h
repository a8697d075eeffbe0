// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The two ways to a Doppler curve: a tonal ridge and the scaling of the whole spectrum.

#include "model.h"
#include "passby.h"
#include "spectrum.h"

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

// Plans ahead the transforms the broadband scaling's search uses at `sampleRate` and the speed of
// sound c (m/s).
void prepareBroadband(double sampleRate, double c);

// The mean share of the fitted frames' whitened spectra that the broadband scaling's reference does
// not explain (1 - rho^2 of each frame's correlation with it): 0 for frames that are the reference
// moved, near 1 for frames of background only.
double unexplained(const Outcome& broadband);

// Starting points of the fit for a curve falling from fa (Hz) to fr (Hz) around time tPass (s).
std::vector<Curve> startsFor(double fa, double fr, double tPass, double c);

// The broadband scaling over time, measured on `coarse` (spectra of several pieces per frame), whose
// frames' times and levels also place the pass. `markers` seed it; without them the loudness peak does. On
// success also `approachTime`, `recedeTime` (s) and `drop` (ln of the frequency ratio between them)
// for seeding a tonal line.
struct Broadband {
    Outcome outcome;
    double approachTime = 0.0;
    double recedeTime = 0.0;
    double drop = 0.0;
};
// After the first fit, `refine` (when given) is shown the rough result and says whether the slower
// refinement against an aligned reference is worth running; `finer` (when given) makes the spectra of
// fewer pieces per frame that the refinement measures on.
Broadband broadband(const Spectra& coarse, double sampleRate, double c, const std::optional<Markers>& markers,
                    const std::function<bool(const Broadband&)>& refine = {},
                    const std::function<Spectra()>& finer = {});

// The tonal ridge from two clicks, followed in time order and fitted.
Outcome tonal(const Spectra& spectra, double c, const Markers& seeds);

// A stretch of one tonal line: clear peaks followed from frame to frame.
struct Segment {
    std::vector<std::pair<int, double>> points; // frame, Hz
    double begin = 0.0, end = 0.0;              // s, centres of the first and the last frame
    double level = 0.0;                         // ln Hz, the median
    bool through = false;                       // the approach side of a line followed through the pass:
                                                // the next segment is its recede side
};

// The segments of the tonal lines in whole-frame spectra at `sampleRate`; one that falls by a pass's
// factor within itself comes as its two sides.
std::vector<Segment> segmentsOf(const Spectra& spectra, double sampleRate);

// Seeds for the tonal ridge without clicks: a point on each side of each line followed through the
// pass that is the strongest before it, the longest first (none where no line below `high` Hz was).
std::vector<Markers> throughLines(const Spectra& spectra, const std::vector<Segment>& segments, double high);

// Whether the pattern of the segments supports `fall` (ln of the factor by which a source's lines
// fall through the pass) best, with no other factor nearly as well: where a chord's intervals lie
// near the factor, a line followed through the pass may have been joined to the next tone.
bool patternAgrees(const std::vector<Segment>& segments, double fall);

// A source of several tonal lines heard in segments (a chord in blasts, a siren's two tones) on one
// path: the segments of the lines in the spectra, the two sides of the pass tied by the common factor
// by which the lines fall (or by the clicks, which name one line on both sides), all fitted together.
// Observations carry their line; the fit has an emitted frequency per line.
Outcome lines(const Spectra& spectra, const std::vector<Segment>& segments, double c, const std::optional<Markers>& seeds);

// A fit of one or more lines widened by the segments of other lines that follow its path.
Outcome widen(const Spectra& spectra, const std::vector<Segment>& segments, double c, Outcome found);

struct Path;
class Stack;

// The emitted frequencies (Hz) of the lines the stack of `path` shows, the strongest first.
std::vector<double> linesOf(const Stack& stack, const Path& path);

// The points of each line of emitted frequency f0s[l] near its curve on `path`, and the fit of all of
// them on one path: read in the search frames' `spectra`, and in the `blocks`' where a line moves
// across a bin of the search frames within one. Lines with too few points are left out; line 0 of
// the fit is the one with the most points.
Outcome fitAlongPath(const Spectra& spectra, const Spectra& blocks, const Path& path, std::vector<double> f0s, double c);

// The strongest clear tonal line around time t (s): its frequency (Hz).
std::optional<double> strongestLine(const Spectra& spectra, double t, double low, double high);

} // namespace passby
