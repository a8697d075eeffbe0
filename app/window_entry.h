// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The entry of the window module (aurelix-window.so): the program loads it with dlopen() for every
// call but a plainly written measurement (cli/measure_request.h), so that the measurement starts
// without Qt and the libraries below it.

// The whole command line with Qt's parser: help, version, a usage error and a measurement written
// otherwise are answered on stdout and stderr; a window call gets the application object, the main
// window (with the sound file given as its source) and the message loop. argc and argv as main()
// got them, Qt's own options among them. Returns the exit status.
extern "C" int aurelix_module_main(int argc, char** argv);

using AurelixModuleMain = decltype(&aurelix_module_main);
inline constexpr char AurelixModuleMainName[] = "aurelix_module_main";
