// SPDX-License-Identifier: GPL-3.0-or-later
#include "application.h"

#include "sound_identity.h"

#include <QMessageBox>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QWidget>

namespace platform {

namespace {

TApplication::ErrorReporter& reporter()
{
    static TApplication::ErrorReporter instance;
    return instance;
}

void showBox(const QString& message)
{
    QMessageBox box(QMessageBox::Critical, QApplication::applicationDisplayName(), message, QMessageBox::Ok,
                    QApplication::activeWindow());
    box.exec();
}

// The standard look with the compact check-box spacing the designed control widths assume.
class CompactStyle : public QProxyStyle {
public:
    CompactStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
    {
        if (metric == PM_CheckBoxLabelSpacing || metric == PM_RadioButtonLabelSpacing)
            return 4;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

// Runs before QApplication is built: its threads may read the environment, which is changed here.
int& announcedToSoundServer(int& argc)
{
    announceToSoundServer();
    return argc;
}

} // namespace

TApplication::TApplication(int& argc, char** argv) : QApplication(announcedToSoundServer(argc), argv)
{
    setStyle(new CompactStyle);
}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        ShowException(error);
    } catch (...) {
        ShowMessage(unknownErrorMessage());
    }
    return true; // the event stops here
}

QString unknownErrorMessage()
{
    return QStringLiteral("Unbekannter Fehler.");
}

void TApplication::ShowException(const std::exception& error)
{
    ShowMessage(QString::fromUtf8(error.what()));
}

void TApplication::ShowMessage(const QString& message)
{
    if (reporter())
        reporter()(message);
    else
        showBox(message);
}

TApplication::ErrorReporter TApplication::setErrorReporter(ErrorReporter replacement)
{
    ErrorReporter previous = std::move(reporter());
    reporter() = std::move(replacement);
    return previous;
}

} // namespace platform
