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
// The seconds a window moves on: a quarter of it, so that every moment lies in the middle half of
// two windows, with a quarter window of sound on either side of it.
inline constexpr double FinderHop = FinderWindow / 4.0;
// Passes heard closer together than this (s) in two windows are one pass: the scatter of the heard
// closest time of one pass between windows that hold different parts of it.
inline constexpr double SamePass = 3.0;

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
    std::vector<double> reported_; // heard times of the passes reported so far
};

} // namespace passby
