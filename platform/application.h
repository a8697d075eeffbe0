// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The application object and the one guarded path for the program's event handlers. Every
// handler the controls, the form, the image and the recorder call runs through runHandler: an
// error it raises ends that handler, is shown in the error message box, and the program goes on.
// Tests replace the reporter to record messages instead of opening a modal box.

#include <QApplication>
#include <QString>

#include <exception>
#include <functional>
#include <optional>

namespace platform {

class TApplication : public QApplication {
public:
    using ErrorReporter = std::function<void(const QString& message)>;

    // Under a German locale also Qt's own texts (the standard dialogs, the context menus) in German.
    TApplication(int& argc, char** argv);

    // A last resort for errors raised outside runHandler: shown like the others.
    bool notify(QObject* receiver, QEvent* event) override;

    // Shows the text of an error in the message box (or hands it to the installed reporter).
    static void ShowException(const std::exception& error);
    static void ShowMessage(const QString& message);

    // Replaces the message box; an empty reporter restores it. Returns the previous one.
    static ErrorReporter setErrorReporter(ErrorReporter reporter);
};

// The message of an error that is not a std::exception.
QString unknownErrorMessage();

// Runs an event handler and returns the message of the error it raised, if any, without showing
// it: for callers that put their own state in order before the message box opens.
template <typename Handler>
std::optional<QString> runGuarded(Handler&& handler)
{
    try {
        handler();
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return unknownErrorMessage();
    }
    return std::nullopt;
}

// Runs an event handler of the program; an error it raises is shown in the message box and the
// event ends there. Returns whether the handler ran to its end.
template <typename Handler>
bool runHandler(Handler&& handler)
{
    const std::optional<QString> failure = runGuarded(std::forward<Handler>(handler));
    if (failure)
        TApplication::ShowMessage(*failure);
    return !failure;
}

} // namespace platform
