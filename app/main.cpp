// SPDX-License-Identifier: GPL-3.0-or-later
// Program entry. The whole command line is read and answered here, without Qt: help, version, a
// usage error, the measurement of sound files and listening at the default input. Only a window call loads the window module,
// aurelix-window.so, and hands it the file to open. The program itself links no Qt, so that the
// dynamic loader maps and relocates none of it (nor its Unicode tables) for an answer.

#include "cli/answer.h"
#include "cli/listen.h"
#include "cli/measure.h"
#include "cli/command_line.h"
#include "modules/module.h"
#include "passby/passby.h"
#include "window_entry.h"

#if defined(__SANITIZE_ADDRESS__)
#define AURELIX_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define AURELIX_LEAK_CHECK 1
#endif
#endif
#ifdef AURELIX_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Ends the process once the window has closed: the window, its sound sources and the application
// object are gone, what was written is flushed. Qt's sound layer stops its PulseAudio thread only
// in its library's exit-time destructors, while that thread may still be handling the server's last
// messages; now and then libpulse then fails an assertion there and aborts the process (seen on
// PipeWire). So the process ends here, without the libraries' exit handlers.
[[noreturn]] void endWithoutLibraryTeardown(int status)
{
    std::fflush(nullptr);
#ifdef AURELIX_LEAK_CHECK
    __lsan_do_leak_check(); // the leak check would otherwise run in the exit handlers skipped
#endif
    std::_Exit(status);
}

// Loads the window module and hands it the call and the file to open, and ends the process with
// the window's status; if the module cannot be loaded, says why and returns 1.
int runWindow(int argc, char** argv, const std::string& file)
{
    const modules::Loaded loaded =
        modules::load(modules::placesOf(AURELIX_WINDOW_MODULE, AURELIX_WINDOW_MODULE_FROM_BINDIR), AurelixWindowMainName);
    if (loaded.outcome == modules::Loaded::Outcome::Loaded)
        endWithoutLibraryTeardown(reinterpret_cast<AurelixWindowMain>(loaded.entry)(argc, argv, file.c_str()));
    const std::string error = loaded.outcome == modules::Loaded::Outcome::NoPlace
                                  ? "Der Ordner des Programms ist nicht bekannt (/proc/self/exe)."
                                  : loaded.error;
    const std::string program = cli::programName(argc > 0 ? argv[0] : nullptr);
    return cli::respond({1, {}, program + ": Das Fenster lässt sich nicht laden: " + error + "\n"}, program);
}

} // namespace

int main(int argc, char** argv)
{
    const bool stdoutOpen = cli::holdStandardStreams();
    const std::string program = cli::programName(argc > 0 ? argv[0] : nullptr);
    // Memory too short to read the call or to put an answer together (the measurement says so
    // itself), or another fault: a message and the status of a bad call, never an abort.
    try {
        const cli::Request request = cli::parse(argc, argv);
        switch (request.mode) {
        case cli::Mode::Window:
            return runWindow(argc, argv, request.file);
        case cli::Mode::Measure: {
            // The analyses' planner and second core, made once for all the files of the call.
            const passby::Context analyses;
            return cli::measureFiles(request, program, stdoutOpen, analyses);
        }
        case cli::Mode::Listen:
            return cli::listen(request, program, stdoutOpen);
        case cli::Mode::Help:
        case cli::Mode::Version:
        case cli::Mode::Error:
            break;
        }
        return cli::respond(cli::answer(request, program), program, stdoutOpen);
    } catch (...) {
        return cli::respond(cli::failedCall(program), program, stdoutOpen);
    }
}
