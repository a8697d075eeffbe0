// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Colours as the window's drawing code uses them: TColor in the byte order 0x00BBGGRR (red in the
// low byte). The conversion to and from Qt's 0xAARRGGBB is written here once.

#include <QColor>
#include <QRgb>

#include <cstdint>

namespace platform {

using TColor = std::uint32_t;

constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clGreen = 0x008000;
constexpr TColor clRed = 0x0000FF;

constexpr QRgb toQRgb(TColor c)
{
    return 0xFF000000u | ((c & 0xFFu) << 16) | (c & 0xFF00u) | ((c >> 16) & 0xFFu);
}

constexpr TColor fromQRgb(QRgb rgb)
{
    return ((rgb >> 16) & 0xFFu) | (rgb & 0xFF00u) | ((rgb & 0xFFu) << 16);
}

inline QColor toQColor(TColor c) { return QColor::fromRgb(toQRgb(c)); }

} // namespace platform
