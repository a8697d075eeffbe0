// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The window's controls with the behaviour the program relies on: click handlers that run after a
// state change, a vertical track bar with its minimum at the top that clamps assigned positions,
// labels that size themselves to their text, and a scroll box whose scroll bars can be switched
// off. Handlers are plain functions; an error they raise goes to the application's message box.

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>

#include <functional>

namespace platform {

using TNotifyEvent = std::function<void(QObject* Sender)>;

class TButton : public QPushButton {
    Q_OBJECT

public:
    explicit TButton(QWidget* parent = nullptr);
    TNotifyEvent OnClick;
};

// OnClick runs whenever the checked state changes, after the new state is set.
class TCheckBox : public QCheckBox {
    Q_OBJECT

public:
    explicit TCheckBox(QWidget* parent = nullptr);
    bool Checked() const { return isChecked(); }
    TNotifyEvent OnClick;
};

// A group box whose frame runs through the middle of its caption.
class TGroupBox : public QGroupBox {
    Q_OBJECT

public:
    explicit TGroupBox(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A label that keeps its left and top and takes the size of its text; with a wrap width it breaks
// its text into lines of at most that width and takes their height.
class TLabel : public QLabel {
    Q_OBJECT
    Q_PROPERTY(QString caption READ Caption WRITE setCaption)

public:
    explicit TLabel(QWidget* parent = nullptr);
    QString Caption() const { return text(); }
    void setCaption(const QString& caption);
    void setWrapWidth(int pixels); // 0: one line

protected:
    void changeEvent(QEvent* event) override;

private:
    void fitToText();

    int wrapWidth_ = 0;
};

// Vertical track bar: Min at the top, Max at the bottom, a tick at every position on the right.
class TTrackBar : public QSlider {
    Q_OBJECT

public:
    explicit TTrackBar(QWidget* parent = nullptr);
    int Min() const { return minimum(); }
    int Max() const { return maximum(); }
    int Position() const { return value(); }
    void setPosition(int position) { setValue(position); } // clamps to Min … Max
};

// A scroll box with a sunken two-pixel border; its client widget holds the child controls.
class TScrollBox : public QScrollArea {
    Q_OBJECT
    Q_PROPERTY(bool vertScrollBarVisible READ VertScrollBarVisible WRITE setVertScrollBarVisible)
    Q_PROPERTY(bool horzScrollBarVisible READ HorzScrollBarVisible WRITE setHorzScrollBarVisible)

public:
    explicit TScrollBox(QWidget* parent = nullptr);
    bool VertScrollBarVisible() const { return verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff; }
    bool HorzScrollBarVisible() const { return horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff; }
    void setVertScrollBarVisible(bool on);
    void setHorzScrollBarVisible(bool on);
};

} // namespace platform
