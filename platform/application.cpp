// SPDX-License-Identifier: GPL-3.0-or-later
#include "application.h"

#include "sound_identity.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QTranslator>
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

// Qt's own texts (the file dialogs' buttons and labels, the context menus of text fields) in
// German where the locale is German, from the catalogues of Debian's qt6-translations-l10n; our
// own texts are German anyway. Under another locale Qt's own English stays, as before. Without the
// catalogues the dialogs stay English too: nothing to report.
void loadGermanQtTexts(QApplication& app)
{
    const QLocale locale;
    if (locale.language() != QLocale::German)
        return;
    auto* texts = new QTranslator(&app);
    // qt_de.qm names the catalogues of Qt's modules (qtbase_de.qm, qtmultimedia_de.qm, ...).
    if (texts->load(locale, QStringLiteral("qt"), QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(texts);
    else
        delete texts;
}

} // namespace

TApplication::TApplication(int& argc, char** argv) : QApplication(announcedToSoundServer(argc), argv)
{
    setStyle(new CompactStyle);
    loadGermanQtTexts(*this);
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
