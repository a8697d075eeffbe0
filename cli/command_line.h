// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's command line, read before the application object is made: --help and --version
// and a usage error are answered on stdout or stderr without a window and without a display.
// parse() turns the arguments into a Request; answer() gives the texts and the exit status of a
// request that needs no window. A new mode is an option in the table in command_line.cpp, a
// Mode, and its values in Request. The plain forms of a measurement's call are also read without
// Qt (cli/measure_request.h), to the same request.

#include "answer.h"
#include "measure_request.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace cli {

enum class Mode {
    Window,  // the normal start: the main window
    Help,    // the options, on stdout
    Version, // name and version, on stdout
    Error,   // something not understood: the message on stderr, status UsageError
    Measure, // the speed of the pass-by in a sound file, on stdout, without a window (cli/measure.h)
};

// What the command line asks for.
struct Request {
    Mode mode = Mode::Window;
    QString error; // with Mode::Error: what was not understood, in German, one line
    // With Mode::Measure, and with Mode::Window when a file is given:
    QString file = {};                       // the sound file
    QByteArray fileName = {};                // the same as the process was given it, byte for byte (empty: encode `file`)
    double temperature = DefaultTemperature; // air temperature, °C
    bool json = false;                       // the result as one JSON object
};

// Parses the arguments; arguments[0] is the program as it was called. The options of Qt's
// application object (-platform, -style, ...) are accepted and left to it. `bytes` (if given) are the
// same arguments as the process got them: a file's name is taken from them as it is, text in the
// locale's encoding or not (a Latin-1 "ä" in a UTF-8 locale).
Request parse(const QStringList& arguments, const QList<QByteArray>& bytes = {});

// What a Mode::Measure request asks cli::measure for; the file in the encoding of file names.
MeasureRequest measureRequest(const Request& request);

// The answer to a request: exit status and the texts for stdout and stderr. For Mode::Window
// both texts are empty and the status is 0; Mode::Measure is answered by cli::measure.
Answer answer(const Request& request, const QString& program = QStringLiteral("aurelix"));

// The program's name as called, for the texts: the file name of arguments[0].
QString programName(const QStringList& arguments);

// The process's arguments as strings, and as they are.
QStringList arguments(int argc, const char* const* argv);
QList<QByteArray> argumentBytes(int argc, const char* const* argv);

} // namespace cli
