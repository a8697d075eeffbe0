#pragma once
// Fixed values of the spectrogram and trace renderer.

#include "platform/colors.h"

namespace display {

constexpr TColor BandColour = 0x404040;   // 1D band, red = green = blue = 64
constexpr int BandHeight = 130;           // bottom rows of the image the 1D band covers
constexpr int HardHighPassBins = 50;      // bins drawn at level 0 under "hart"
constexpr int BlackWhiteThreshold = 100;  // "SW": levels from here on are drawn white

// Level 0 … 254 runs from black through dark yellow (red = green = level); 255 is white.
constexpr TColor levelColour(int level)
{
    return level >= 255 ? clWhite : static_cast<TColor>(level) * 257u;
}

} // namespace display
