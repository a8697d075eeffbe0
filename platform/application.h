#pragma once
// The application object. Every event goes through notify(); an exception that escapes any event
// handler is caught there and shown in the error message box, that event stops, and the program
// goes on. Tests replace the reporter to record messages instead of opening a modal box.

#include <QApplication>
#include <QString>

#include <exception>
#include <functional>

class TApplication : public QApplication {
public:
    using ErrorReporter = std::function<void(const QString& message)>;

    TApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // Shows the text of an error in the message box (or hands it to the installed reporter).
    static void ShowException(const std::exception& error);
    static void ShowMessage(const QString& message);

    // Replaces the message box; an empty reporter restores it. Returns the previous one.
    static ErrorReporter setErrorReporter(ErrorReporter reporter);
};

// Runs an event handler of the program; an error it raises is shown in the message box and the
// event ends there.
template <typename Handler>
void runHandler(Handler&& handler)
{
    try {
        handler();
    } catch (const std::exception& error) {
        TApplication::ShowException(error);
    }
}
