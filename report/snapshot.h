// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The picture to save: the image as shown, with a white strip below it holding lines of text
// (the readouts, the temperature, the source, the date).

#include <QFont>
#include <QImage>
#include <QStringList>

namespace report {

// `shown` on top, unchanged, and below it one text line per entry of `lines` in `font`, black on
// white, as wide as `shown` (lines too long for it are cut at the right edge).
QImage snapshot(const QImage& shown, const QStringList& lines, const QFont& font);

} // namespace report
