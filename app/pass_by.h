// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The speed from the whole Doppler curve, beside the marker readout: what each row of the image
// was drawn from, and the image rows of the two marker clicks.

#include "passby/frame_history.h"
#include "passby/passby.h"
#include "platform/colors.h"

#include <cstddef>
#include <optional>

namespace pass_by {

constexpr int ImageRows = 401;                            // rows of the image, one block each
constexpr std::size_t MaxHistoryBytes = 2 * 1024 * 1024;  // the blocks behind the picture, at most
constexpr gui::TColor CurveColour = 0xFFFF00;            // cyan: no level or marker colour

// The block behind each row, with its time on the sound stream's clock.
extern passby::FrameHistory Frames;

// Image rows of the green and the red marker's clicks (the time of the click), -1 for none.
extern int MarkerLeftRow;
extern int MarkerRightRow;

// The curve drawn over the image and the temperature it was fitted at, while there is one.
extern std::optional<passby::Result> Curve;
extern double CurveTemperature;

} // namespace pass_by
