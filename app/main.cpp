// SPDX-License-Identifier: GPL-3.0-or-later
// Program entry: the command line, then the window from its module. The program itself links only
// Qt Core and the layers the command line needs; the window with Qt Widgets, Gui and Multimedia
// lives in aurelix-window.so, loaded only when the window is asked for, so that the dynamic
// loader does not map and relocate those libraries for --help, --version and --measure.

#include "cli/command_line.h"
#include "cli/measure.h"
#include "window_entry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>

namespace {

// Where the window module may be: next to the program (the build tree), then at its installed
// place relative to the installed program.
QStringList windowModulePaths()
{
    const QString folder = QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
    return {QDir(folder).filePath(QStringLiteral(AURELIX_WINDOW_MODULE)),
            QDir::cleanPath(QDir(folder).filePath(QStringLiteral(AURELIX_WINDOW_MODULE_FROM_BINDIR "/" AURELIX_WINDOW_MODULE)))};
}

// Loads the window module and runs the window; if the module cannot be loaded, says why and
// returns 1.
int runWindow(int argc, char** argv, const cli::Request& request, const QString& program)
{
    QString error;
    for (const QString& path : windowModulePaths()) {
        void* module = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            error = QString::fromLocal8Bit(dlerror());
            // A module that is there but does not load is the one meant: its error is the answer.
            if (QFileInfo::exists(path))
                break;
            continue;
        }
        if (const auto entry = reinterpret_cast<AurelixWindowMain>(dlsym(module, AurelixWindowMainName)))
            return entry(argc, argv, request.file.toLocal8Bit().constData());
        error = QString::fromLocal8Bit(dlerror());
        break;
    }
    return cli::respond({1, {}, QStringLiteral("%1: Das Fenster lässt sich nicht laden: %2\n").arg(program, error)});
}

} // namespace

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
    return runWindow(argc, argv, request, cli::programName(arguments));
}
