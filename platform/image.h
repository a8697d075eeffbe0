// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The image control: a widget showing a true-colour bitmap that is created white, in the control's
// size, at the first drawing, and never resized. Drawing goes through Canvas(); the widget
// repaints only the rectangles that changed, once per pass of the event loop.

#include "canvas.h"

#include <QImage>
#include <QList>
#include <QPolygon>
#include <QWidget>

#include <functional>
#include <memory>

class QPainter;
class QTimer;

namespace platform {

enum class TMouseButton { mbLeft, mbRight, mbMiddle };
using TMouseEvent = std::function<void(QObject* Sender, TMouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y)>;

class TImage : public QWidget {
    Q_OBJECT

public:
    explicit TImage(QWidget* parent = nullptr);
    ~TImage() override;

    // The canvas; creates the bitmap on first use.
    TCanvas& Canvas();
    bool HasPicture() const { return !bitmap_.isNull(); }
    const QImage& Picture() const { return bitmap_; }

    // The picture's size once there is one (the control sizes itself to it), else the control's.
    int Width() const;
    int Height() const;

    // Repaints what has changed now, without waiting for the event loop.
    void Update();

    // Lines painted over the picture in a colour of their own; the bitmap itself is not changed.
    void setOverlay(const QList<QPolygon>& lines, TColor colour);
    void clearOverlay();
    const QList<QPolygon>& Overlay() const { return overlay_; }

    // The picture as the control shows it: the bitmap with the overlay painted over it; a null
    // image while there is no picture.
    QImage Shown() const;

    TMouseEvent OnMouseDown;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void imageChanged(const QRect& r);
    void paintOverlay(QPainter& painter) const;

    QImage bitmap_;
    std::unique_ptr<TCanvas> canvas_;
    QRect pending_; // changed since the last repaint request
    // Asks for the repaint once the current handler is done. A zero timer on this thread, not a
    // posted call: that would wake the event loop through a system call for every row.
    QTimer* flush_ = nullptr;
    QList<QPolygon> overlay_;
    TColor overlayColour_ = 0;
};

} // namespace platform
