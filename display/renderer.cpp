// SPDX-License-Identifier: GPL-3.0-or-later
#include "renderer.h"

#include "analysis/checked.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace display {

double trackBarGain(int max, int position)
{
    return std::ldexp(1.0, sa::checkedSub(sa::checkedSub(max, position), 10));
}

void blankImage(platform::TCanvas& canvas, int W, int H)
{
    canvas.Brush.Color = platform::clBlack;
    canvas.FillRect(0, 0, W, H);
}

LineLevels Raster::drawSpectrumLine(platform::TCanvas& canvas, int W, int H, std::span<const sa::Complex> spectrum,
                                    double gain, const LineOptions& options)
{
    RasterRow = sa::checkedAdd(RasterRow, 1);
    if (RasterRow >= H || ClearRequest)
        RasterRow = 0;

    if (ClearRequest) {
        ClearRequest = false;
        blankImage(canvas, W, H);
    }

    if (options.trace) {
        canvas.Brush.Color = BandColour;
        canvas.FillRect(0, H - BandHeight, W, H);
        canvas.Brush.Color = platform::clBlack;
    }

    LineLevels levels;
    const auto bins = static_cast<std::int32_t>(spectrum.size());
    // A raster row is put together here and written in one run: the wide view's odd column i
    // holds bin i's level, the even one before it the mean of the drawn levels of bins i-1 and i.
    const bool raster = !options.trace;
    const int firstColumn = options.wide ? 0 : 1;
    std::vector<TColor> row(static_cast<std::size_t>(options.wide ? 2 * bins : bins));
    // The red part of what the row holds at column x, 255 where it lies outside the image, as a
    // read of the image gives it.
    const auto drawnRed = [&](int x) { return x < W ? static_cast<int>(row[static_cast<std::size_t>(x)] % 256) : 255; };
    // Columns done so far are written also when a bin's value is out of range.
    std::size_t done = 0;
    const auto writeRow = [&] {
        if (raster && done > 0)
            canvas.SetPixels(firstColumn, RasterRow, std::span<const TColor>(row.data(), done));
    };
    for (std::int32_t i = 0; i < bins; ++i) {
        // Exact: the gain is a power of two.
        const double product = spectrum[i].re * gain;
        if (!(product > -2147483649.0 && product < 2147483648.0)) {
            writeRow();
            throw sa::ERangeError("Spektralwert außerhalb des Zahlenbereichs (Bin " + std::to_string(i) + ").");
        }
        std::int32_t level = static_cast<std::int32_t>(product); // truncates towards zero
        levels.peak = std::max(levels.peak, static_cast<double>(level));
        if (level > 255)
            level = 255;
        levels.levelSum += level;
        if (options.blackWhite)
            level = level >= BlackWhiteThreshold ? 255 : 0;
        if (options.hard && i < HardHighPassBins)
            level = 0;
        TColor colour = levelColour(level);
        if (options.trace) {
            const int y = H - level / 2 - 2;
            canvas.Pen.Color = platform::clLime;
            if (i == 0)
                canvas.MoveTo(0, y);
            else
                canvas.LineTo(options.wide ? 2 * i : i, y);
        } else if (options.wide) {
            row[static_cast<std::size_t>(2 * i + 1)] = colour;
            if (i >= 1)
                colour = levelColour((drawnRed(2 * i - 1) + level) / 2);
            row[static_cast<std::size_t>(2 * i)] = colour;
            done = static_cast<std::size_t>(2 * i + 2);
        } else {
            row[static_cast<std::size_t>(i)] = colour;
            done = static_cast<std::size_t>(i + 1);
        }
    }
    writeRow();
    return levels;
}

} // namespace display
