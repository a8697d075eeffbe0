// SPDX-License-Identifier: GPL-3.0-or-later
#include "canvas.h"

#include <algorithm>

#include <QFontMetrics>
#include <QPainter>

#include "round_div.h"

#include <cstdlib>

namespace platform {

// Draws straight into a QImage it holds only by reference, so the image must outlive the canvas,
// and reports the clipped rectangle of each change through changed(). The pixel operations cast
// scan lines to QRgb, so the image must stay in a 32-bit format. MoveTo, LineTo and TextOut share
// one pen position.
TCanvas::TCanvas(QImage& image, ChangeHandler onChange) : image_(image), onChange_(std::move(onChange))
{
}

TColor TCanvas::Pixel(int x, int y) const
{
    // A pixel inside the image cannot give this value, as fromQRgb leaves the top byte zero.
    if (x < 0 || y < 0 || x >= image_.width() || y >= image_.height())
        return 0xFFFFFFFFu;
    return fromQRgb(reinterpret_cast<const QRgb*>(image_.constScanLine(y))[x]);
}

void TCanvas::SetPixel(int x, int y, TColor color)
{
    if (x < 0 || y < 0 || x >= image_.width() || y >= image_.height())
        return;
    reinterpret_cast<QRgb*>(image_.scanLine(y))[x] = toQRgb(color);
    changed(QRect(x, y, 1, 1));
}

void TCanvas::SetPixels(int x, int y, std::span<const TColor> colors)
{
    if (y < 0 || y >= image_.height())
        return;
    const int first = std::max(x, 0);
    // The sum is taken in long long so that a large x cannot overflow. With x = -2 and five
    // colours on a wide enough image, first is 0 and end is 3, and column 0 takes colors[2].
    const int end = static_cast<int>(std::min<long long>(static_cast<long long>(x) + static_cast<long long>(colors.size()), image_.width()));
    if (first >= end)
        return;
    QRgb* line = reinterpret_cast<QRgb*>(image_.scanLine(y));
    for (int c = first; c < end; ++c)
        line[c] = toQRgb(colors[static_cast<std::size_t>(c - x)]);
    changed(QRect(first, y, end - first, 1));
}

void TCanvas::MoveTo(int x, int y)
{
    penPos_ = QPoint(x, y);
}

void TCanvas::LineTo(int x, int y)
{
    const int x0 = penPos_.x(), y0 = penPos_.y();
    const int dx = x - x0, dy = y - y0;
    const int steps = std::max(std::abs(dx), std::abs(dy));
    const QRgb rgb = toQRgb(Pen.Color);
    QRect touched;
    // Steps along the longer axis; equal points give no step and so no division by zero. From (0,
    // 0) to (4, 2), k = 2 gives (2, 1). Pixels outside are skipped one by one, so clipping does
    // not change the slope.
    for (int k = 0; k < steps; ++k) {
        const int px = x0 + static_cast<int>(roundDiv(k * dx, steps));
        const int py = y0 + static_cast<int>(roundDiv(k * dy, steps));
        if (px < 0 || py < 0 || px >= image_.width() || py >= image_.height())
            continue;
        reinterpret_cast<QRgb*>(image_.scanLine(py))[px] = rgb;
        touched |= QRect(px, py, 1, 1);
    }
    penPos_ = QPoint(x, y);
    if (!touched.isEmpty())
        changed(touched);
}

void TCanvas::FillRect(int left, int top, int right, int bottom)
{
    // QRect's corners are inclusive: 0, 0, 2, 3 becomes columns 0 to 1 and rows 0 to 2.
    FillRect(QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)));
}

void TCanvas::FillRect(const QRect& r)
{
    const QRect area = r.intersected(image_.rect());
    if (area.isEmpty())
        return;
    const QRgb rgb = toQRgb(Brush.Color);
    for (int y = area.top(); y <= area.bottom(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(image_.scanLine(y));
        std::fill(line + area.left(), line + area.right() + 1, rgb);
    }
    changed(area);
}

QSize TCanvas::TextExtent(const QString& text) const
{
    const QFontMetrics metrics(textFont_);
    return QSize(metrics.horizontalAdvance(text), metrics.height());
}

void TCanvas::TextOut(int x, int y, const QString& text)
{
    const QFontMetrics metrics(textFont_);
    const QRect box(QPoint(x, y), TextExtent(text));
    {
        // This scope ends the painter before the change is reported, so the handler finds none
        // active on the image.
        QPainter painter(&image_);
        painter.fillRect(box, toQColor(Brush.Color));
        painter.setFont(textFont_);
        painter.setPen(toQColor(Font.Color));
        painter.drawText(QPoint(x, y + metrics.ascent()), text);
    }
    penPos_ = QPoint(x + box.width(), y);
    changed(box.intersected(image_.rect()));
}

void TCanvas::setTextFont(const QFont& font)
{
    textFont_ = font;
    textFont_.setStyleStrategy(QFont::NoAntialias);
}

void TCanvas::changed(const QRect& r)
{
    if (onChange_ && !r.isEmpty())
        onChange_(r);
}

} // namespace platform
