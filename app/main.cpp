// SPDX-License-Identifier: GPL-3.0-or-later
// Program entry. A plainly written measurement of a sound file is answered here, without Qt; every
// other call goes to the window module, aurelix-window.so, which reads the whole command line with
// Qt's parser and answers it or opens the window. The program itself links no Qt, so that the
// dynamic loader maps and relocates none of it (nor its Unicode tables) for a measurement.

#include "cli/answer.h"
#include "cli/measure.h"
#include "cli/measure_request.h"
#include "window_entry.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace {

// Where the window module may be: next to the program (the build tree), then at its installed
// place relative to the installed program. None where the program's own place is not known (a
// bare name would be looked for in the system's library folders).
std::vector<std::filesystem::path> windowModulePaths()
{
    std::error_code failure;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", failure);
    if (failure || !program.is_absolute())
        return {};
    const std::filesystem::path folder = program.parent_path();
    return {folder / AURELIX_WINDOW_MODULE, (folder / AURELIX_WINDOW_MODULE_FROM_BINDIR / AURELIX_WINDOW_MODULE).lexically_normal()};
}

// Loads the window module and hands it the call; if the module cannot be loaded, says why and
// returns 1.
int runModule(int argc, char** argv)
{
    std::string error = "Der Ordner des Programms ist nicht bekannt (/proc/self/exe).";
    for (const std::filesystem::path& path : windowModulePaths()) {
        void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            const char* why = dlerror();
            error = why ? why : path.string();
            // A module that is there but does not load is the one meant: its error is the answer.
            if (access(path.c_str(), F_OK) == 0)
                break;
            continue;
        }
        if (const auto entry = reinterpret_cast<AurelixModuleMain>(dlsym(module, AurelixModuleMainName)))
            return entry(argc, argv);
        const char* why = dlerror();
        error = why ? why : path.string();
        break;
    }
    const std::string program = cli::programName(argc > 0 ? argv[0] : nullptr);
    return cli::respond({1, {}, program + ": Das Fenster lässt sich nicht laden: " + error + "\n"}, program);
}

} // namespace

int main(int argc, char** argv)
{
    if (const auto request = cli::plainMeasureRequest(argc, argv)) {
        const bool stdoutOpen = cli::holdStandardStreams();
        const std::string program = cli::programName(argc > 0 ? argv[0] : nullptr);
        return cli::respond(cli::measure(*request, program), program, stdoutOpen);
    }
    return runModule(argc, argv);
}
