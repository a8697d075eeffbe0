#include "form.h"

#include "application.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>

#include <cstdlib>

namespace gui {

namespace {
int screenPpiOverride = 0;
}

int MulDiv(int a, int b, int c)
{
    const long long num = static_cast<long long>(a) * b;
    const long long q = (2 * std::llabs(num) + std::llabs(c)) / (2 * std::llabs(c));
    return static_cast<int>((num < 0) != (c < 0) ? -q : q);
}

int ScreenPixelsPerInch()
{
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
    resize(w - frameExtra().width(), height());
}

void TForm::setHeight(int h)
{
    resize(width(), h - frameExtra().height());
}

void TForm::ScaleBy(int multiplier, int divisor)
{
    if (multiplier == divisor)
        return;
    // Designed controls carry an object name; the internals of composite widgets do not
    // (or theirs start with "qt_").
    const auto children = findChildren<QWidget*>();
    for (QWidget* w : children) {
        const QString name = w->objectName();
        if (name.isEmpty() || name.startsWith(QLatin1String("qt_")))
            continue;
        const QRect g = w->geometry();
        w->setGeometry(MulDiv(g.x(), multiplier, divisor), MulDiv(g.y(), multiplier, divisor),
                       MulDiv(g.width(), multiplier, divisor), MulDiv(g.height(), multiplier, divisor));
    }
    QFont f = font();
    if (f.pixelSize() > 0)
        f.setPixelSize(MulDiv(f.pixelSize(), multiplier, divisor));
    setFont(f);
    const QSize outer(Width(), Height());
    const QSize extra = frameExtra();
    resize(MulDiv(outer.width(), multiplier, divisor) - extra.width(),
           MulDiv(outer.height(), multiplier, divisor) - extra.height());
}

void TForm::ScaleToScreen()
{
    const int screenPpi = ScreenPixelsPerInch();
    if (screenPpi != pixelsPerInch_)
        ScaleBy(screenPpi, pixelsPerInch_);
}

void TForm::closeEvent(QCloseEvent* event)
{
    bool canClose = true;
    if (OnCloseQuery)
        runHandler([&] { OnCloseQuery(this, canClose); });
    if (canClose)
        event->accept();
    else
        event->ignore();
}

} // namespace gui
