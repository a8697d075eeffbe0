// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The two frequency markers on the image: their columns, their lines and their texts.

#include "platform/canvas.h"
#include "platform/colors.h"

#include <QString>

#include <cstdint>

namespace measurement {

// Image columns of the green (left button) and the red (right button) marker; 0 = no marker.
extern std::int32_t MarkerLeft;
extern std::int32_t MarkerRight;

// The column's line over an image of height H in the pen's colour: top to bottom (rows 0 … H-1)
// or bottom to top (rows H-1 … 1; the end point is left out).
void drawMarkerLine(gui::TCanvas& canvas, int x, int H, gui::TColor colour, bool topDown);

// The marker's text with its top-left corner at (x, 0), in colour, on the canvas's brush.
void drawMarkerText(gui::TCanvas& canvas, int x, const QString& text, gui::TColor colour);

} // namespace measurement
