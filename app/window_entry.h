// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The entry of the window module (aurelix-window.so): the program reads the whole command line
// itself (cli/command_line.h) and loads the module with dlopen() only for a window call, so that
// every answer without a window starts without Qt and the libraries below it.

// The application object, the main window (with the sound file `file` as its source; none where it
// is empty) and the message loop. argc and argv as main() got them, for the application object,
// which takes Qt's own options from them. Returns the exit status.
extern "C" int aurelix_window_main(int argc, char** argv, const char* file);

using AurelixWindowMain = decltype(&aurelix_window_main);
inline constexpr char AurelixWindowMainName[] = "aurelix_window_main";
