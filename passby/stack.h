// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The search for the path: every frame's whitened log-frequency spectrum moved by the Doppler factor
// a trial path gives it, onto the axis of emitted frequencies, and added up. The true path turns every
// tone of the source into a sharp line of that stack, at a fixed frequency; a wrong one smears them.

#include "model.h"
#include "spectrum.h"

#include <optional>
#include <vector>

namespace passby {

// A trial path: speed v (m/s), closest distance d (m), emission time of the closest point t0 (s).
// Its Doppler factor at heard time t is heard(Curve{1, v, d, t0}, c, t); a negative v is the same
// path run backwards, frequencies rising through the pass, which no source does.
struct Path {
    double v = 0.0;
    double d = 0.0;
    double t0 = 0.0;
};

// The slowest source searched for (m/s): a walker's pace is 5 km/h, a cyclist's 15. A fit slower than
// it is an engine's or a tone's drift that the search ran down to its edge, not a pass.
inline constexpr double LowestSpeed = 10.0 / 3.6;

// The medians of x[max(0, j - half) … min(n, j + half + 1)) at j = 0, every, 2 every, … below n into
// `out` (the value of rank size / 2 of each window), with the processor's widest vector unit.
void runningMedians(const float* x, int n, int half, int every, float* out);
// The same of `count` rows of n values each (row r at rows + r n) into out (row r's medians at
// out + r ((n - 1) / every + 1)), RowLanes rows at a time side by side in the vector unit.
inline constexpr int RowLanes = 8;
void runningMediansOfRows(const float* rows, int count, int n, int half, int every, float* out);

// The search's frames: blocks joined to frames of about SearchFrame s every SearchHop s.
inline constexpr double SearchFrame = 0.3; // s: long enough to resolve a slow car's swing at 250 Hz
                                           // (1.2 % at 15 km/h is 3 Hz, a bin of 0.3 s)
inline constexpr double SearchHop = 0.1;   // s: a tenth of a second, three frames overlap
// Each frame joins whole blocks, with the gaps between them (a live capture loses a few per cent)
// filled with silence: then a tone's phase runs on through the frame as it did in the air, and its
// peak stays sharp (joined without them, its phase would jump at each gap, and the jumps put lines
// beside it at the blocks' rate). Described by the parts of the blocks they join, not copied: their
// spectra read the blocks themselves.
std::vector<JoinedFrame> searchFrames(std::span<const Frame> blocks, double sampleRate);
// The samples of a search frame of blocks of `blockSamples`: the same whether the blocks have gaps
// between them or none, so that one transform size and one window serve all.
std::size_t searchLength(std::size_t blockSamples, double sampleRate);

// The whitened, standardised spectra of the search frames on a log-frequency grid, with what does not
// move taken out, and the gain of a trial path.
class Stack {
public:
    // `spectra` of the search frames, at `sampleRate`; sound speed c (m/s). Shares its work with the
    // second core of the spectra's context.
    Stack(const Spectra& spectra, double sampleRate, double c);

    bool empty() const { return bins_ < 2 || frames_ < 4; }
    int frames() const { return frames_; }
    int bins() const { return bins_; }
    double step() const { return Step; }
    // The frames' own sum of squares: the stack's sum of squares where no two frames have anything
    // in common.
    double own() const { return own_; }
    double frequencyOf(double bin) const; // Hz of a (fractional) bin of the grid
    double binOf(double hz) const;

    // How much sharper the path makes the stack than no movement at all: the sum of squares of the
    // stack moved by the path (by fractional bins) less that of the stack not moved.
    double gain(const Path& path) const;

    // The fine stack on the emitted-frequency axis for a path: bin e of the result is emitted bin
    // e - offset, `offset` set to where bin 0 of the observed grid lies.
    std::vector<float> stacked(const Path& path, int& offset) const;

    // Each frame's own shift (fine bins) against the stack of all the other frames moved by `path`:
    // the lag within `reach` bins of the path's shift where the frame correlates best with that
    // stack, to a fraction of a bin, and how far that correlation stands above its spread at the
    // lags around (robust sigmas). The frame left out of the stack it is measured against, so that
    // it does not find itself where the path put it.
    struct Shift {
        double centre = 0.0;   // s
        double duration = 0.0; // s
        double shift = 0.0;    // fine bins: the frame heard at emitted × exp(shift × Step)
        double sigmas = 0.0;
    };
    std::vector<Shift> frameShifts(const Path& path, double reach) const;
    // How alike the stacks of the frames before `pass` (s) and after it are, both moved by `path`:
    // their correlation at no lag (within a bin) over its spread at the lags around, in robust
    // sigmas. One source heard on both sides makes the two one spectrum; a sound heard on one side
    // alone, and noise on the other, leave them unrelated.
    double sidesAlike(const Path& path, double pass) const;

    // The best paths of the search, falling (v > 0) and rising (v < 0): each a local best, the
    // highest first, refined.
    struct Found {
        Path path;
        double gain = 0.0;
        double timeStep = 0.0; // s between the pass times the search tried
        int scale = 1;         // fine bins in a bin of the resolution it was found at
    };
    // `bounds` restricts the search (clicks): speeds within [vLow, vHigh] m/s and t0 within [tLow, tHigh].
    struct Bounds {
        double vLow = 0.0, vHigh = 0.0, tLow = 0.0, tHigh = 0.0;
    };
    std::vector<Found> search(bool rising, int keep, const std::optional<Bounds>& bounds = std::nullopt) const;
    Found refine(const Found& start) const;
    // Whether two paths are one to the refinement's resolution: within its least steps of the
    // swing, the pass time and the log of the distance.
    bool samePath(const Path& a, const Path& b) const;

    static constexpr double Step = 0.002;       // ln Hz per bin: a fifth of a per cent
    static constexpr int Coarse = 4;            // fine bins of the refinement's first step in the fall
    static constexpr int Coarsest = 8;          // fine bins per bin of the wide search at its coarsest

private:
    // The shift (in bins) of each frame for a path.
    void shifts(const Path& path, std::vector<double>& out) const;

    concurrency::Helper* helper_; // the spectra's second core, for the search
    double c_;
    int frames_ = 0;
    int bins_ = 0;
    double lowLn_ = 0.0;                  // ln Hz of bin 0
    std::vector<double> centres_, durations_;
    std::vector<int> firstCounted_;       // per frame, where its bins above zero begin in the two below
    std::vector<int> countedBin_;
    std::vector<float> countedValue_;
    // The wide search's view at one resolution: `scale` fine bins to a bin, the sums of the frames
    // up to each (frames + 1 rows of `bins`, `gap` zeros before, between and after them: wider than
    // twice the most bins a path at this resolution moves a frame, so that a row moved by any shift
    // reads zeros where it has no bins), the sum of squares of the stack not moved.
    struct Level {
        int scale;
        int bins;
        int gap;
        std::vector<float> prefix;
        double still;
        const float* row(int frame) const { return prefix.data() + gap + static_cast<std::size_t>(frame) * (bins + gap); }
    };
    std::vector<Level> levels_;
    double stillFine_ = 0.0;              // fine sum of squares of the stack not moved
    double own_ = 0.0;                    // the frames' own sum of squares
};

} // namespace passby
