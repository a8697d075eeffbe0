// SPDX-License-Identifier: GPL-3.0-or-later
// Program entry: the command line, then the application object, the main window, the message loop.

#include "app/tspec.h"
#include "cli/command_line.h"
#include "cli/measure.h"
#include "platform/application.h"
#include "resources/version.h"

int main(int argc, char** argv)
{
    // The command line is read before the application object exists: help, version, a usage
    // error and the measurement of a sound file are answered without a window and without a display.
    const QStringList arguments = cli::arguments(argc, argv);
    const cli::Request request = cli::parse(arguments);
    if (request.mode == cli::Mode::Measure)
        return cli::respond(cli::measure(request, cli::programName(arguments)));
    if (request.mode != cli::Mode::Window)
        return cli::respond(cli::answer(request, cli::programName(arguments)));

    gui::TApplication app(argc, argv);
    gui::TApplication::setOrganizationName(QStringLiteral(AURELIX_COMPANY_NAME));
    gui::TApplication::setApplicationName(QStringLiteral(AURELIX_INTERNAL_NAME));
    gui::TApplication::setApplicationVersion(QStringLiteral(AURELIX_FILE_VERSION));
    gui::TApplication::setDesktopFileName(QStringLiteral(AURELIX_APP_ID));
    app.setProperty("fileDescription", QStringLiteral(AURELIX_FILE_DESCRIPTION));
    app.setProperty("productVersion", QStringLiteral(AURELIX_PRODUCT_VERSION));

    Spec = new TSpec;
    Spec->show();
    if (!request.file.isEmpty())
        Spec->OpenRecording(request.file);
    const int result = app.exec();
    delete Spec;
    Spec = nullptr;
    return result;
}
