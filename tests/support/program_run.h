// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Runs a program to its end and keeps its exit status and output: the real binary and the tools
// the install and package tests call. withoutDisplay() is the environment without any display or
// Qt platform, as a terminal without a desktop has it. runWindowFor() starts the window offscreen.

#include "support/qstring_print.h"

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>

struct ProgramRun {
    bool finished = false; // ended by itself within the time allowed
    bool crashed = false;
    int status = -1;
    QByteArray out;
    QByteArray err;

    bool succeeded() const { return finished && !crashed && status == 0; }
    // For failure messages: how it ended and what it wrote.
    QString describe() const
    {
        return QStringLiteral("finished=%1 crashed=%2 status=%3\nstdout:\n%4\nstderr:\n%5")
            .arg(finished).arg(crashed).arg(status)
            .arg(QString::fromUtf8(out), QString::fromUtf8(err));
    }
};

inline QProcessEnvironment withoutDisplay()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LD_LIBRARY_PATH"})
        environment.remove(QString::fromLatin1(name));
    return environment;
}

// `setUp` (if given) prepares the process before it starts: its stdout led to a file, a change made
// in the child before the program runs (a resource limit, a closed stream).
inline ProgramRun runProgram(const QString& program, const QStringList& arguments,
                             const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
                             int timeoutMs = 60000, const std::function<void(QProcess&)>& setUp = {})
{
    ProgramRun run;
    QProcess process;
    process.setProcessEnvironment(environment);
    if (setUp)
        setUp(process);
    process.start(program, arguments);
    if (!process.waitForStarted()) {
        run.err = process.errorString().toUtf8();
        return run;
    }
    run.finished = process.waitForFinished(timeoutMs);
    if (!run.finished) {
        process.kill();
        process.waitForFinished();
    }
    run.crashed = process.exitStatus() == QProcess::CrashExit;
    run.status = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// The program started for its window, offscreen, and ended after the given time if it still runs:
// a window that was loaded keeps running (finished is false), a program that cannot load it ends
// at once with its message.
inline ProgramRun runWindowFor(const QString& program, int milliseconds)
{
    QProcessEnvironment environment = withoutDisplay();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return runProgram(program, {}, environment, milliseconds);
}