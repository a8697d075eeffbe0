#include "application.h"

#include <QMessageBox>
#include <QWidget>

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

} // namespace

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        ShowException(error);
    } catch (...) {
        ShowMessage(QStringLiteral("Unbekannter Fehler."));
    }
    return true; // the event stops here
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
