// SPDX-License-Identifier: GPL-3.0-or-later
// The window module's entry: the application object, the main window and the message loop.

#include "window_entry.h"

#include "app/tspec.h"
#include "platform/application.h"
#include "resources/version.h"

#include <QCoreApplication>
#include <QEvent>
#include <QString>

namespace {

int runWindow(int argc, char** argv, const QByteArray& file)
{
    platform::TApplication app(argc, argv);
    platform::TApplication::setOrganizationName(QStringLiteral(AURELIX_COMPANY_NAME));
    platform::TApplication::setApplicationName(QStringLiteral(AURELIX_INTERNAL_NAME));
    platform::TApplication::setApplicationVersion(QStringLiteral(AURELIX_FILE_VERSION));
    platform::TApplication::setDesktopFileName(QStringLiteral(AURELIX_APP_ID));
    app.setProperty("fileDescription", QStringLiteral(AURELIX_FILE_DESCRIPTION));
    app.setProperty("productVersion", QStringLiteral(AURELIX_PRODUCT_VERSION));

    Spec = new TSpec;
    Spec->show();
    if (!file.isEmpty())
        Spec->OpenRecordingFile(file);
    const int result = app.exec();
    delete Spec;
    Spec = nullptr;
    // The recorder leaves its closed sound sources to the event loop for deletion (they run events
    // while they go); the loop has ended, so they go now, while the sound layer is still complete,
    // not at the process's exit.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return result;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int aurelix_window_main(int argc, char** argv, const char* file)
{
    return runWindow(argc, argv, QByteArray(file ? file : ""));
}
