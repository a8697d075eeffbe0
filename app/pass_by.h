// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The speed from the whole Doppler curve, beside the marker readout: the sizes of what the window
// keeps of each row of the image (TSpec::Frames) and the colour of the curve.

#include "analysis/capture_format.h"
#include "passby/frame_history.h"
#include "passby/passby.h"
#include "platform/colors.h"

#include <cstddef>
#include <optional>

namespace app {

constexpr int ImageRows = sa::PictureRows;                // rows of the image, one block each
constexpr std::size_t MaxHistoryBytes = 2 * 1024 * 1024;  // the blocks behind the picture, at most
constexpr platform::TColor CurveColour = 0xFFFF00;            // cyan: no level or marker colour

} // namespace app
