// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Every pass of a signal of any length, found by itself: the frames are analysed in windows that
// slide over the signal as it comes (a capture, a file read from its start), and each pass is
// reported once, some seconds after it was heard, when a window holds enough of both its sides.
// Used the same way for a file and live. Not thread-safe: one finder, one feeding thread.

#include "passby/passby.h"

#include <span>
#include <utility>
#include <vector>

namespace passby {

// One pass found: when it was heard closest (s, the frames' clock; the model's where the pass fell
// in a gap), and its analysis (ok == false with the reason where the pass is found but not
// measured).
struct FoundPass {
    double time = 0.0;
    Result result;
};

// The seconds of signal one window holds: the window's picture of 401 blocks of 51 ms, what a
// measurement of a file analyses around its pass.
inline constexpr double FinderWindow = 20.45;
// The seconds a window moves on: half of it, so that the windows' middle halves follow each other
// and every moment lies in one, with a quarter window of sound on either side of it.
inline constexpr double FinderHop = FinderWindow / 2.0;
// Passes heard closer together than this (s) in two windows are one pass: the scatter of the heard
// closest time of one pass between windows that hold different parts of it.
inline constexpr double SamePass = 3.0;
// A window also claims a pass this far (s) beyond its middle half, where it has at least 2.1 s on
// its shorter side: one placed at the border by both windows is not lost (the heard closest time of
// one pass moves by 0.1 s between windows, a honk's or a gap's by more), nor one that the window
// holding it in its middle half does not find, its neighbour does (of six drawn ten minutes, a
// siren at 71 km/h and a honk at 111 km/h, both read right).
inline constexpr double ClaimSlack = 3.0;
// The least seconds around a path's pass that later looks at a window leave out (as far as the
// path's fast fall, 2 d / v, reaches where that is more): the pass's own points, so that the next
// look finds what else the window holds.
inline constexpr double MaskS = 2.0;
// Looks at one window at most: its passes and the paths found to be none, one after the other. A
// middle half of 10 s holds two passes 6 s apart (closer, neither has a stretch to itself), each
// of which may come after a path that is none.
inline constexpr int Looks = 4;

// How a path's loudness follows its distance: on each side of the pass (0 before, 1 after), the
// spreading the path gives between its nearer and its farther third of points (dB, 20 log10 of the
// distances' ratio) and the level the points' lines lose between them (dB). A source heard along a
// path is louder near it; two sources joined by a step, a tone that does not move read as a slow
// pass, are no louder where the path says they are near.
struct PathLoudness {
    double geometric[2] = {0.0, 0.0};
    double observed[2] = {0.0, 0.0};
    bool followsPath() const;
};
// The loudness of a result's ridge points in `frames` (the frames it was analysed from).
PathLoudness loudness(std::span<const Frame> frames, double sampleRate, const Result& result);

// The lines of a path found: its emitted tones (Hz) on the path of speed v (m/s), closest distance d
// (m), emission time of the closest point t0 (s), with the speed of sound c (m/s); each line where
// its points were heard (s, the first and the last).
struct PathLines {
    std::vector<double> tones;
    std::vector<std::pair<double, double>> heard;
    double v = 0.0, d = 0.0, t0 = 0.0, c = 0.0;
};
PathLines linesOf(const Result& r);

// The finder: each window (FinderWindow s, every FinderHop s) is looked at until it shows nothing
// more. A look analyses the window's frames, less the stretches around the passes found so far
// (MaskS, or the path's fast fall) and with their lines taken out where they were heard; where the
// whole's best path failed its fit, its middle half alone (a honk of two seconds is a small share of
// a whole window, which a sound that barely moves can outweigh). A path is a pass where its lines are louder where it says the source is near
// (PathLoudness) and it is not a step of one line across a gap; a pass is reported where it lies in
// the window's middle half (ClaimSlack beyond it), not reported before. A refusal of a pass heard on
// both sides (passby.h: the uncertainty too large, the pairing ambiguous) is reported as well: a pass
// is there. Two passes closer than 6 s may give one line.
class PassFinder {
public:
    // markers in `options` are not used; the rest as analyse() takes it.
    explicit PassFinder(const Options& options);

    // The next frame of the signal, later than every frame before; returns the passes that are
    // complete with it, in time order (mostly none). A frame at a time that is no number or not
    // after the one before is left out, as is every frame where options.sampleRate is no rate.
    std::vector<FoundPass> push(Frame frame);
    // At the end of the signal: the passes not reported yet, in time order.
    std::vector<FoundPass> finish();

private:
    std::vector<FoundPass> analyseWindow(bool last);

    Options options_;
    std::vector<Frame> frames_;
    double nextWindowEnd_ = 0.0; // s: when the window in hand ends, once the first frame is there
    bool started_ = false;
    double signalStart_ = 0.0;
    struct Masked {
        double from = 0.0, to = 0.0; // s, left out of the later looks
        double time = 0.0;           // s, the pass heard closest
        PathLines lines;             // taken out of the frames of the later looks
        double uncertainty = 0.0;    // km/h, of its speed
    };
    std::vector<Masked> reported_; // the passes reported so far, still within reach of a window
};

} // namespace passby
