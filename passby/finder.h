// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Every pass of a signal of any length, found by itself: the frames are analysed in windows that
// slide over the signal as it comes (a capture, a file read from its start), and each pass is
// reported once, some seconds after it was heard, when a window holds enough of both its sides.
// Used the same way for a file and live. Not thread-safe: one finder, one feeding thread.

#include "passby/passby.h"

#include <span>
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
// closest time of one pass between windows that hold different parts of it. A window also claims a
// pass this far beyond its middle half, so that one placed at the border by both is not lost.
inline constexpr double SamePass = 3.0;
// The least seconds around a path's pass that later looks at a window leave out (as far as the
// path's fast fall, 2 d / v, reaches where that is more): the pass's own points, so that the next
// look finds what else the window holds.
inline constexpr double MaskS = 2.0;
// Looks at one window at most: its passes and the paths found to be none, one after the other.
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

class PassFinder {
public:
    // markers in `options` are not used; the rest as analyse() takes it.
    explicit PassFinder(const Options& options);

    // The next frame of the signal, later than every frame before; returns the passes that are
    // complete with it, in time order (mostly none).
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
    };
    std::vector<Masked> reported_; // the passes reported so far, still within reach of a window
};

} // namespace passby
