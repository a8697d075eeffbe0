// SPDX-License-Identifier: GPL-3.0-or-later
#include "snapshot.h"

#include <QFontMetrics>
#include <QPainter>

namespace report {

namespace {
constexpr int Margin = 4; // pixels around the text
}

QImage snapshot(const QImage& shown, const QStringList& lines, const QFont& font)
{
    const QFontMetrics metrics(font);
    const int lineHeight = metrics.height();
    // One line height per entry plus a margin above and below: 3 lines of height 15 give 8 + 45 =
    // 53 pixels, and an empty list still adds 8.
    const int strip = 2 * Margin + lineHeight * static_cast<int>(lines.size());
    QImage out(shown.width(), shown.height() + strip, QImage::Format_RGB32);
    out.fill(Qt::white);
    QPainter painter(&out);
    painter.drawImage(0, 0, shown);
    painter.setPen(Qt::black);
    painter.setFont(font);
    // drawText takes the baseline, not the top, hence the ascent; without it the first line would
    // reach up into the image.
    int y = shown.height() + Margin + metrics.ascent();
    for (const QString& text : lines) {
        painter.drawText(Margin, y, text);
        y += lineHeight;
    }
    return out;
}

} // namespace report
