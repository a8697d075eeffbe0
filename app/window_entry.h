// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The entry of the window module (aurelix-window.so): the program loads it with dlopen() only when
// the command line asks for the window, so that --help, --version and --measure start without
// Qt Widgets, Gui, Multimedia and the libraries below them.

// The application object, the main window and the message loop; argc and argv as main() got them
// (Qt's own options among them), file the sound file to open as the source (local 8-bit encoding)
// or empty. Returns the exit status.
extern "C" int aurelix_window_main(int argc, char** argv, const char* file);

using AurelixWindowMain = decltype(&aurelix_window_main);
inline constexpr char AurelixWindowMainName[] = "aurelix_window_main";
