// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The spectrogram and trace renderer: one folded magnitude spectrum becomes one raster row of the
// image, or a trace over a dark band at its bottom, scaled by a power-of-two gain.

#include "analysis/state.h"
#include "platform/canvas.h"
#include "platform/colors.h"

#include <cstdint>
#include <span>

namespace display {

using platform::TColor;

constexpr TColor BandColour = 0x404040;   // 1D band, red = green = blue = 64
constexpr int BandHeight = 130;           // bottom rows of the image the 1D band covers
constexpr int HardHighPassBins = 50;      // bins drawn at level 0 under "hart"
constexpr int BlackWhiteThreshold = 100;  // "SW": levels from here on are drawn white

// Level 0 … 254 runs from black through dark yellow (red = green = level); 255 is white.
constexpr TColor levelColour(int level)
{
    return level >= 255 ? platform::clWhite : static_cast<TColor>(level) * 257u;
}

// The options that shape a line, as the window's check boxes give them.
struct LineOptions {
    bool trace = false;      // "1D": a trace over the band instead of a raster row
    bool wide = true;        // "breit": two image columns per bin, else one
    bool blackWhite = false; // "SW": levels 0 or 255 only
    bool hard = false;       // "hart": the lowest bins at level 0
};

// What automatic brightness decides on: the largest unclamped level of the line and the sum of
// its levels clamped to 255, both before "SW" and "hart".
struct LineLevels {
    double peak = 0.0;
    double levelSum = 0.0;
};

// The gain of a track bar position: 2^(max - position - 10), exact.
double trackBarGain(int max, int position);

// The raster of the image: which row the next line goes to, and whether the image is blanked first.
struct Raster {
    // Draws the next line of spectrum[i].re (i = 0 … bins-1) times gain into a W × H canvas:
    // advances RasterRow, blanks the image first when ClearRequest is set (and clears it), draws
    // the band in trace mode, then the row or the trace. Leaves the brush black after a fill and
    // the pen lime after a trace. Raises ERangeError for a level outside 32 bits.
    LineLevels drawSpectrumLine(platform::TCanvas& canvas, int W, int H, std::span<const sa::Complex> spectrum,
                                double gain, const LineOptions& options);

    // The image row of the last line drawn (0 … H-1; 0 when made, set to -1 at start-up so that
    // the first line lands on row 0).
    std::int32_t RasterRow = 0;
    // The image is to be blanked before the next line.
    bool ClearRequest = false;
};

// Fills the whole W × H image with black and leaves the brush black.
void blankImage(platform::TCanvas& canvas, int W, int H);

} // namespace display
