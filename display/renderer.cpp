#include "display/renderer.h"

#include "analysis/checked.h"
#include "analysis/state.h"
#include "app/tspec.h"

#include <algorithm>
#include <cmath>

using namespace sa;
using display::levelColour;

void TSpec::Grafik()
{
    gui::TCanvas& canvas = Image1->Canvas();
    const int W = Image1->Width();
    const int H = Image1->Height();

    RasterRow = checkedAdd(RasterRow, 1);
    if (RasterRow >= H || ClearRequest)
        RasterRow = 0;

    // A power of two, so the products below are exact.
    const double gain = std::ldexp(1.0, checkedSub(checkedSub(TrackBar1->Max(), TrackBar1->Position()), 10));

    if (ClearRequest) {
        ClearRequest = false;
        canvas.Brush.Color = clBlack;
        canvas.FillRect(0, 0, W, H);
    }

    const bool trace = DCheckBox->Checked();
    const bool wide = BCheckBox->Checked();
    const bool blackWhite = LimitCheckBox->Checked();
    const bool hard = HighCheckBox->Checked();

    if (trace) {
        canvas.Brush.Color = display::BandColour;
        canvas.FillRect(0, H - display::BandHeight, W, H);
        canvas.Brush.Color = clBlack;
    }

    double peak = 0.0;
    double levelSum = 0.0;
    const std::int32_t bins = checkedAdd(LastIndex, 1) / 2;
    for (std::int32_t i = 0; i < bins; ++i) {
        const double product = SpectrumA[i].re * gain;
        if (!(product > -2147483649.0 && product < 2147483648.0))
            throw ERangeError("Spektralwert außerhalb des Zahlenbereichs (Bin " + std::to_string(i) + ").");
        std::int32_t level = static_cast<std::int32_t>(product); // truncates towards zero
        peak = std::max(peak, static_cast<double>(level));
        if (level > 255)
            level = 255;
        levelSum += level;
        if (blackWhite)
            level = level >= display::BlackWhiteThreshold ? 255 : 0;
        if (hard && i < display::HardHighPassBins)
            level = 0;
        TColor colour = levelColour(level);

        if (trace) {
            const int y = H - level / 2 - 2;
            canvas.Pen.Color = clLime;
            if (i == 0)
                canvas.MoveTo(0, y);
            else
                canvas.LineTo(wide ? 2 * i : i, y);
        } else if (wide) {
            canvas.SetPixel(2 * i + 1, RasterRow, colour);
            if (i >= 1) {
                // The even column blends the drawn levels of bins i-1 and i.
                const int red = static_cast<int>(canvas.Pixel(2 * i - 1, RasterRow) % 256);
                colour = levelColour((red + level) / 2);
            }
            canvas.SetPixel(2 * i, RasterRow, colour);
        } else {
            canvas.SetPixel(i + 1, RasterRow, colour);
        }
    }

    if (AvrCheckBox->Checked()) {
        if (levelSum < 256) {
            TrackBar1->setPosition((TrackBar1->Max() - TrackBar1->Min()) / 5 * 4);
        } else {
            if (peak > 511)
                TrackBar1->setPosition(TrackBar1->Position() + (peak > 8191 ? 5 : 1));
            if (peak < 63)
                TrackBar1->setPosition(TrackBar1->Position() - 1);
        }
    }
}

void TSpec::DCheckBoxClick(QObject*)
{
    gui::TCanvas& canvas = Image1->Canvas();
    canvas.Brush.Color = clBlack;
    canvas.FillRect(0, 0, Image1->Width(), Image1->Height());
}
