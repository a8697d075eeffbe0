// SPDX-License-Identifier: GPL-3.0-or-later
#include "image.h"

#include "application.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>

namespace platform {

TImage::TImage(QWidget* parent) : QWidget(parent), flush_(new QTimer(this))
{
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setContextMenuPolicy(Qt::PreventContextMenu); // a right click sets a marker
    flush_->setSingleShot(true);
    flush_->setInterval(0);
    // The changes of one handler, gathered, are painted at once when it has returned: through
    // update() the request woke the event loop again (a write and a read of its wake-up
    // descriptor), which cost more than the row's painting, once per captured block.
    connect(flush_, &QTimer::timeout, this, &TImage::Update);
}

TImage::~TImage() = default;

TCanvas& TImage::Canvas()
{
    if (!canvas_) {
        bitmap_ = QImage(width(), height(), QImage::Format_RGB32);
        bitmap_.fill(Qt::white);
        canvas_ = std::make_unique<TCanvas>(bitmap_, [this](const QRect& r) { imageChanged(r); });
        canvas_->setTextFont(font());
        resize(bitmap_.size());
        // From now on the bitmap covers the whole widget: nothing behind it needs painting.
        setAttribute(Qt::WA_OpaquePaintEvent, true);
        imageChanged(bitmap_.rect());
    }
    return *canvas_;
}

int TImage::Width() const
{
    return bitmap_.isNull() ? width() : bitmap_.width();
}

int TImage::Height() const
{
    return bitmap_.isNull() ? height() : bitmap_.height();
}

void TImage::imageChanged(const QRect& r)
{
    if (pending_.isEmpty())
        flush_->start();
    pending_ |= r;
}

void TImage::Update()
{
    if (pending_.isEmpty())
        return;
    const QRect r = pending_;
    pending_ = QRect();
    repaint(r);
}

void TImage::paintEvent(QPaintEvent* event)
{
    if (bitmap_.isNull())
        return;
    QPainter painter(this);
    const QRect r = event->rect().intersected(bitmap_.rect());
    painter.drawImage(r.topLeft(), bitmap_, r);
    painter.setClipRect(r);
    paintOverlay(painter);
}

void TImage::paintOverlay(QPainter& painter) const
{
    if (overlay_.isEmpty())
        return;
    painter.setPen(QPen(toQColor(overlayColour_), 1));
    for (const QPolygon& line : overlay_)
        painter.drawPolyline(line);
}

QImage TImage::Shown() const
{
    QImage shown = bitmap_.copy();
    if (!shown.isNull()) {
        QPainter painter(&shown);
        paintOverlay(painter);
    }
    return shown;
}

void TImage::setOverlay(const QList<QPolygon>& lines, TColor colour)
{
    clearOverlay();
    overlay_ = lines;
    overlayColour_ = colour;
    for (const QPolygon& line : overlay_)
        update(line.boundingRect().adjusted(-1, -1, 1, 1));
}

void TImage::clearOverlay()
{
    for (const QPolygon& line : overlay_)
        update(line.boundingRect().adjusted(-1, -1, 1, 1));
    overlay_.clear();
}

void TImage::mousePressEvent(QMouseEvent* event)
{
    TMouseButton button;
    switch (event->button()) {
    case Qt::LeftButton: button = TMouseButton::mbLeft; break;
    case Qt::RightButton: button = TMouseButton::mbRight; break;
    case Qt::MiddleButton: button = TMouseButton::mbMiddle; break;
    default: return;
    }
    const QPoint p = event->position().toPoint();
    if (OnMouseDown)
        runHandler([&] { OnMouseDown(this, button, event->modifiers(), p.x(), p.y()); });
}

} // namespace platform
