// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The top-level window base. Width() and Height() are the outer size, frame and title bar included,
// as the layout is designed; Qt's own width() and height() are the inner size without the frame. The layout is designed at 96 pixels per inch: once its controls are created,
// ScaleToScreen scales it to the screen's logical resolution, and ScaleBy scales the window and all
// its controls (positions, sizes and the font) by a ratio.

#include <QHash>
#include <QKeySequence>
#include <QStringList>
#include <QWidget>

#include <functional>

namespace platform {

using TCloseQueryEvent = std::function<void(QObject* Sender, bool& CanClose)>;
using TNotifyEvent = std::function<void(QObject* Sender)>;
// Files dropped on the window: their local paths, in the order of the drop.
// The files dropped, named as the file system names them (bytes, not necessarily text).
using TDropFilesEvent = std::function<void(QObject* Sender, const QList<QByteArray>& Files)>;

class TForm : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int pixelsPerInch READ PixelsPerInch WRITE setPixelsPerInch)
    Q_PROPERTY(int textHeight READ TextHeight WRITE setTextHeight)

public:
    explicit TForm(QWidget* parent = nullptr);

    // Outer size, frame included (Qt's width() and height() give the inner size).
    int Width() const;
    int Height() const;
    void setWidth(int w);  // outer width
    void setHeight(int h); // outer height
    int Left() const { return frameGeometry().left(); }
    int Top() const { return frameGeometry().top(); }
    void setLeftTop(int left, int top) { move(left, top); }

    // The resolution the layout was designed at, and the design text height.
    int PixelsPerInch() const { return pixelsPerInch_; }
    void setPixelsPerInch(int ppi) { pixelsPerInch_ = ppi; }
    int TextHeight() const { return textHeight_; }
    void setTextHeight(int h) { textHeight_ = h; }

    // Scales the window and every designed control by multiplier / divisor. Scales compose from
    // the layout as loaded, so scaling by r/96 and then by 96/r gives back that layout exactly.
    void ScaleBy(int multiplier, int divisor);
    // Scales the designed layout from PixelsPerInch to the screen's logical resolution.
    void ScaleToScreen();

    void Close() { close(); }

    TCloseQueryEvent OnCloseQuery;

    // A command of the window: its key combination runs `handler` anywhere in the window, and the
    // window's context menu (a right click beside the controls) lists it with its keys.
    void AddCommand(const QString& text, const QKeySequence& keys, TNotifyEvent handler);

    // Set, the window takes files dropped on it (local files only).
    TDropFilesEvent OnDropFiles;

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QSize frameExtra() const;
    void recordLoadedLayout();

    int pixelsPerInch_ = 96;
    int textHeight_ = 13;

    // The layout as loaded, and the scale applied to it so far (numerator / denominator).
    QHash<QWidget*, QRect> loadedGeometry_;
    QSize loadedSize_;
    int loadedFontPixels_ = 0;
    long long scaleNum_ = 1;
    long long scaleDen_ = 1;
};

// The primary screen's horizontal logical resolution in pixels per inch. Tests may override it.
int ScreenPixelsPerInch();
void setScreenPixelsPerInchOverride(int ppi); // 0 removes the override
// The primary screen's size in pixels.
QSize ScreenSize();

} // namespace platform
