// SPDX-License-Identifier: GPL-3.0-or-later
#include "controls.h"

#include "application.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>

namespace platform {

// Gives Qt widgets assignable click handlers and fixed looks and sizes. The button and check-box
// signals look up OnClick when they fire, so it can be set after construction, and run it through
// runHandler, which keeps exceptions out of Qt's signal code. A label refits itself in fitToText
// after a change of caption, font or wrap width.
TButton::TButton(QWidget* parent) : QPushButton(parent)
{
    connect(this, &QPushButton::clicked, this, [this] {
        if (OnClick)
            runHandler([this] { OnClick(this); });
    });
}

TCheckBox::TCheckBox(QWidget* parent) : QCheckBox(parent)
{
    // Unlike clicked, toggled also fires when code changes the state with setChecked, so OnClick
    // runs then too.
    connect(this, &QCheckBox::toggled, this, [this] {
        if (OnClick)
            runHandler([this] { OnClick(this); });
    });
}

TGroupBox::TGroupBox(QWidget* parent) : QGroupBox(parent) {}

void TGroupBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QFontMetrics metrics(font());
    const int frameTop = metrics.height() / 2;
    // drawRect with a one-pixel pen reaches one pixel past the rectangle's width and height. In a
    // box 100 wide the dark line spans columns 0 to 98 and the light one 1 to 99.
    const QRect frame = rect().adjusted(0, frameTop, -1, -1);
    // An etched frame: a dark line with a light one inside it.
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(frame.adjusted(0, 0, -1, -1));
    painter.setPen(palette().color(QPalette::Light));
    painter.drawRect(frame.adjusted(1, 1, 0, 0));
    if (!title().isEmpty()) {
        const QRect caption(8, 0, metrics.horizontalAdvance(title()) + 4, metrics.height());
        // Filled after the frame is drawn, so that the caption interrupts the line.
        painter.fillRect(caption, palette().color(QPalette::Window));
        painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
        painter.drawText(caption, Qt::AlignCenter, title());
    }
}

TLabel::TLabel(QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setMargin(0);
    setIndent(0);
}

void TLabel::setCaption(const QString& caption)
{
    setText(caption);
    fitToText();
}

void TLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        fitToText();
}

void TLabel::setWrapWidth(int pixels)
{
    wrapWidth_ = pixels;
    setWordWrap(pixels > 0);
    fitToText();
}

void TLabel::fitToText()
{
    const QFontMetrics metrics(font());
    if (wrapWidth_ > 0)
        resize(wrapWidth_, text().isEmpty() ? metrics.height() : heightForWidth(wrapWidth_));
    else
        resize(metrics.horizontalAdvance(text()), metrics.height());
}

TTrackBar::TTrackBar(QWidget* parent) : QSlider(Qt::Vertical, parent)
{
    setInvertedAppearance(true); // minimum at the top
    // Without this, Page Up would raise the value and so move the handle down.
    setInvertedControls(true);
    setTickPosition(QSlider::TicksRight);
    setTickInterval(1);
    setSingleStep(1);
    setPageStep(2);
}

TScrollBox::TScrollBox(QWidget* parent) : QScrollArea(parent)
{
    setFrameStyle(QFrame::WinPanel | QFrame::Sunken); // two pixels on every side
    setWidgetResizable(false);
}

void TScrollBox::setVertScrollBarVisible(bool on)
{
    setVerticalScrollBarPolicy(on ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
}

void TScrollBox::setHorzScrollBarVisible(bool on)
{
    setHorizontalScrollBarPolicy(on ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
}

} // namespace platform
