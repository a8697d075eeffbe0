// SPDX-License-Identifier: GPL-3.0-or-later
#include "form.h"

#include "application.h"
#include "dialogs.h"
#include "round_div.h"

#include <QAction>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QScreen>
#include <QUrl>

#include <QLabel>

#include <numeric>

namespace platform {

namespace {
// Scales a top-level window and its named controls to the screen's resolution, and passes close,
// command and drop events to handlers through runHandler. The first effective ScaleBy records the
// loaded layout; each scaling is then worked out from that record with the accumulated ratio, so
// rounding errors do not add up. The sizes that Width, Height and their setters deal in include
// the window frame.
int screenPpiOverride = 0;
}

int ScreenPixelsPerInch()
{
    // Zero or less switches the override off; without a screen the result is 96.
    if (screenPpiOverride > 0)
        return screenPpiOverride;
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? qRound(screen->logicalDotsPerInchX()) : 96;
}

void setScreenPixelsPerInchOverride(int ppi)
{
    screenPpiOverride = ppi;
}

QSize ScreenSize()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().size() : QSize(0, 0);
}

TForm::TForm(QWidget* parent) : QWidget(parent, Qt::Window) {}

QSize TForm::frameExtra() const
{
    return frameGeometry().size() - geometry().size();
}

int TForm::Width() const
{
    return frameGeometry().width();
}

int TForm::Height() const
{
    return frameGeometry().height();
}

void TForm::setWidth(int w)
{
    // resize() takes the size inside the frame: if the frame adds 2 pixels, setWidth(300) asks for
    // 298.
    resize(w - frameExtra().width(), height());
}

void TForm::setHeight(int h)
{
    resize(width(), h - frameExtra().height());
}

void TForm::recordLoadedLayout()
{
    // Designed controls carry an object name; the internals of composite widgets do not
    // (or theirs start with "qt_").
    const auto children = findChildren<QWidget*>();
    for (QWidget* w : children) {
        const QString name = w->objectName();
        if (!name.isEmpty() && !name.startsWith(QLatin1String("qt_")))
            loadedGeometry_.insert(w, w->geometry());
    }
    loadedSize_ = QSize(Width(), Height());
    loadedFontPixels_ = font().pixelSize();
}

void TForm::ScaleBy(int multiplier, int divisor)
{
    if (multiplier == divisor || multiplier <= 0 || divisor <= 0)
        return;
    // Must come before anything moves. Named controls added after the record is made are not in it
    // and are not scaled.
    if (loadedGeometry_.isEmpty())
        recordLoadedLayout();
    // From a ratio of 1/1, 144 over 96 reduces to 3/2 and a control 80 wide becomes 120; a later 2
    // over 3 returns to 1/1 and exactly 80.
    scaleNum_ *= multiplier;
    scaleDen_ *= divisor;
    const long long g = std::gcd(scaleNum_, scaleDen_);
    scaleNum_ /= g;
    scaleDen_ /= g;
    const auto scale = [this](int v) { return static_cast<int>(roundDiv(v * scaleNum_, scaleDen_)); };

    // pixelSize() is -1 for a font set in points, and such a font is left as it is.
    if (loadedFontPixels_ > 0) {
        QFont f = font();
        f.setPixelSize(scale(loadedFontPixels_));
        setFont(f);
    }
    for (auto it = loadedGeometry_.cbegin(); it != loadedGeometry_.cend(); ++it) {
        QWidget* w = it.key();
        const QRect& g0 = it.value();
        if (qobject_cast<QLabel*>(w)) // labels keep the size of their text
            w->move(scale(g0.x()), scale(g0.y()));
        else
            w->setGeometry(scale(g0.x()), scale(g0.y()), scale(g0.width()), scale(g0.height()));
    }
    const QSize extra = frameExtra();
    resize(scale(loadedSize_.width()) - extra.width(), scale(loadedSize_.height()) - extra.height());
}

void TForm::ScaleToScreen()
{
    const int screenPpi = ScreenPixelsPerInch();
    // pixelsPerInch_ is not updated here, so a second call would apply the factor again.
    if (screenPpi != pixelsPerInch_)
        ScaleBy(screenPpi, pixelsPerInch_);
}

void TForm::closeEvent(QCloseEvent* event)
{
    bool canClose = true;
    // If the handler raises an error, canClose keeps the value it had by then, so the window still
    // closes unless it was already false.
    if (OnCloseQuery)
        runHandler([&] { OnCloseQuery(this, canClose); });
    if (canClose)
        event->accept();
    else
        event->ignore();
}

void TForm::AddCommand(const QString& text, const QKeySequence& keys, TNotifyEvent handler)
{
    auto* action = new QAction(text, this);
    action->setShortcut(keys);
    action->setShortcutContext(Qt::WindowShortcut);
    connect(action, &QAction::triggered, this, [this, handler = std::move(handler)] { runHandler([&] { handler(this); }); });
    addAction(action);
    setContextMenuPolicy(Qt::ActionsContextMenu);
}

namespace {
// The dropped files as the file system names them.
QList<QByteArray> localFiles(const QMimeData* mime)
{
    QList<QByteArray> files;
    if (mime && mime->hasUrls())
        for (const QUrl& url : mime->urls())
            if (url.isLocalFile())
                files << LocalFileName(url);
    return files;
}
} // namespace

void TForm::dragEnterEvent(QDragEnterEvent* event)
{
    // Without acceptance here Qt delivers no drop. One local file among other URLs is enough, and
    // localFiles leaves the others out.
    if (OnDropFiles && !localFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void TForm::dropEvent(QDropEvent* event)
{
    const QList<QByteArray> files = localFiles(event->mimeData());
    if (!OnDropFiles || files.isEmpty())
        return;
    event->acceptProposedAction();
    runHandler([&] { OnDropFiles(this, files); });
}

} // namespace platform
