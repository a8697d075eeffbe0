// SPDX-License-Identifier: GPL-3.0-or-later
#include "markers.h"

namespace measurement {

void drawMarkerLine(platform::TCanvas& canvas, int x, int H, platform::TColor colour, bool topDown)
{
    // The pen keeps this colour after the call.
    canvas.Pen.Color = colour;
    if (topDown) {
        canvas.MoveTo(x, 0);
        canvas.LineTo(x, H);
    } else {
        // Starting at H, one row below the image, still paints row H-1; row 0 is the excluded end
        // point.
        canvas.MoveTo(x, H);
        canvas.LineTo(x, 0);
    }
}

void drawMarkerText(platform::TCanvas& canvas, int x, const QString& text, platform::TColor colour)
{
    canvas.Font.Color = colour;
    canvas.TextOut(x, 0, text);
}

} // namespace measurement
