// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The two frequency markers on the image: their lines and their texts (the window keeps their
// columns).

#include "platform/canvas.h"
#include "platform/colors.h"

#include <QString>

#include <cstdint>

namespace measurement {

// The column's line over an image of height H in the pen's colour: top to bottom (rows 0 … H-1)
// or bottom to top (rows H-1 … 1; the end point is left out).
void drawMarkerLine(platform::TCanvas& canvas, int x, int H, platform::TColor colour, bool topDown);

// The marker's text with its top-left corner at (x, 0), in colour, on the canvas's brush.
void drawMarkerText(platform::TCanvas& canvas, int x, const QString& text, platform::TColor colour);

} // namespace measurement
