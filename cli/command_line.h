// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's command line, read by the program before anything else, without Qt: --help,
// --version, a usage error and a measurement are answered on stdout and stderr without a window
// and without loading the window module; a window call hands the module the file to open. The
// options of Qt's application object (-platform, -style, ...) are accepted and left to it: the
// module gives the application object the whole command line. A new option is a row in the table
// in command_line.cpp, where it asks for a mode of its own a Mode and a line in parse(), and its
// values in Request.

#include "answer.h"

#include <string>
#include <vector>

namespace cli {

// Air temperature (°C) of a measurement when none is given; the range accepted is the one of
// analysis/air.h.
inline constexpr double DefaultTemperature = 20.0;

enum class Mode {
    Window,  // the normal start: the main window
    Help,    // the options, on stdout
    Version, // name and version, on stdout
    Error,   // something not understood: the message on stderr, status UsageError
    Measure, // the speed of the pass-by in each sound file, on stdout, without a window (cli/measure.h)
    Listen,  // every pass heard at the default input, a line each, until stopped (cli/listen.h)
};

// What the command line asks for.
struct Request {
    Mode mode = Mode::Window;
    std::string error = {}; // with Mode::Error: what was not understood, in German, one line
    // With Mode::Measure the first sound file, with Mode::Window the one to open (empty: none): the
    // bytes the process was given, text in the locale's encoding or not (a Latin-1 "ä" in a UTF-8
    // locale).
    std::string file = {};
    // With Mode::Measure every sound file, in the order given: the value of --measure and the
    // arguments that are no option, wherever they stand. `file` is the first of them.
    std::vector<std::string> files = {};
    double temperature = DefaultTemperature; // with Mode::Measure and Mode::Listen: air temperature, °C
    bool json = false;                       // with Mode::Measure and Mode::Listen: each line one JSON object
};

// Parses the arguments; arguments[0] is the program as it was called.
Request parse(const std::vector<std::string>& arguments);
Request parse(int argc, const char* const* argv);

// The answer to a request: exit status and the texts for stdout and stderr. For Mode::Window
// both texts are empty and the status is 0; Mode::Measure is answered by cli::measure, Mode::Listen
// by cli::listen.
Answer answer(const Request& request, const std::string& program = "aurelix");

} // namespace cli
