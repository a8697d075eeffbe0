// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Outer window widths and scroll box widths of the two views, in pixels.

namespace window_geometry {

constexpr int WideWindowWidth = 675;      // "breit" checked, also the width at start
constexpr int WideScrollBoxWidth = 520;
constexpr int NarrowWindowWidth = 419;    // "breit" unchecked
constexpr int NarrowScrollBoxWidth = 264;

} // namespace window_geometry
