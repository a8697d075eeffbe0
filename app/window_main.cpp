// SPDX-License-Identifier: GPL-3.0-or-later
// The window module's entry: the whole command line, then the application object, the main
// window and the message loop.

#include "window_entry.h"

#include "app/tspec.h"
#include "cli/command_line.h"
#include "cli/measure.h"
#include "platform/application.h"
#include "resources/version.h"

#include <QCoreApplication>
#include <QEvent>
#include <QString>

namespace {

int runWindow(int argc, char** argv, const QByteArray& file)
{
    gui::TApplication app(argc, argv);
    gui::TApplication::setOrganizationName(QStringLiteral(AURELIX_COMPANY_NAME));
    gui::TApplication::setApplicationName(QStringLiteral(AURELIX_INTERNAL_NAME));
    gui::TApplication::setApplicationVersion(QStringLiteral(AURELIX_FILE_VERSION));
    gui::TApplication::setDesktopFileName(QStringLiteral(AURELIX_APP_ID));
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

extern "C" __attribute__((visibility("default"))) int aurelix_module_main(int argc, char** argv)
{
    // The command line is read before the application object exists: help, version, a usage
    // error and a measurement are answered without a window and without a display.
    const bool stdoutOpen = cli::holdStandardStreams();
    const QStringList arguments = cli::arguments(argc, argv);
    const cli::Request request = cli::parse(arguments, cli::argumentBytes(argc, argv));
    const QString program = cli::programName(arguments);
    if (request.mode == cli::Mode::Measure)
        return cli::respond(cli::measure(cli::measureRequest(request), program.toStdString()), program.toStdString(), stdoutOpen);
    if (request.mode != cli::Mode::Window)
        return cli::respond(cli::answer(request, program), program.toStdString(), stdoutOpen);
    return runWindow(argc, argv, request.fileName);
}
