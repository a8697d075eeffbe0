// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A drawing surface over a 32-bit image with the operations the window's drawing code uses:
// pixel read and write, pen lines (end point excluded), rectangle fill (right and bottom edges
// excluded) and opaque text. Pixels are read and written directly in the image memory. Every
// operation reports the rectangle it changed, so the owning widget repaints only that.

#include "colors.h"

#include <QFont>
#include <QImage>
#include <QRect>
#include <QString>

#include <functional>
#include <span>

namespace platform {

struct TPen {
    TColor Color = clBlack;
};
struct TBrush {
    TColor Color = clWhite;
};
struct TFont {
    TColor Color = clBlack;
};

class TCanvas {
public:
    using ChangeHandler = std::function<void(const QRect& changed)>;

    TCanvas(QImage& image, ChangeHandler onChange);

    TPen Pen;
    TBrush Brush;
    TFont Font;

    // Reading outside the image gives 0xFFFFFFFF; writing outside does nothing.
    TColor Pixel(int x, int y) const;
    void SetPixel(int x, int y, TColor color);
    // Writes colours[0 …] to row y from column x rightwards, as SetPixel would one by one, with
    // one change reported for the run.
    void SetPixels(int x, int y, std::span<const TColor> colors);

    // Moves the pen position without drawing.
    void MoveTo(int x, int y);
    // Draws with the pen from its position to (x, y), excluding (x, y), which becomes the new position.
    void LineTo(int x, int y);
    QPoint PenPos() const { return penPos_; }

    // Fills columns left … right-1 and rows top … bottom-1 with the brush colour.
    void FillRect(const QRect& r);
    void FillRect(int left, int top, int right, int bottom);

    // Writes text in the font colour with its top-left corner at (x, y), on a background filled
    // with the brush colour.
    void TextOut(int x, int y, const QString& text);
    QSize TextExtent(const QString& text) const;

    void setTextFont(const QFont& font);

private:
    void changed(const QRect& r);

    QImage& image_;
    ChangeHandler onChange_;
    QPoint penPos_;
    QFont textFont_;
};

} // namespace platform
