// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's private modules (the window's aurelix-window.so, FFmpeg's aurelix-ffmpeg.so): where
// one may be and its loading, the same for each. Standard library and the dynamic loader only.

#include <filesystem>
#include <string>
#include <vector>

namespace modules {

// The places a module of the program may be, in the order tried: for a program in the build tree
// `built` (the module's path there, where it differs from the program's folder), then beside the
// program, then at its installed place, `fromBinDir` relative to the program's folder. None where
// the program's own place is not known (a bare name would be looked for in the system's library
// folders).
std::vector<std::filesystem::path> placesOf(const std::string& fileName, const std::string& fromBinDir,
                                            const std::string& built = {}, const std::string& buildTree = {});

struct Loaded {
    enum class Outcome { Loaded, NoPlace, NotFound, Broken };
    Outcome outcome = Outcome::NoPlace;
    void* entry = nullptr; // where Loaded
    std::string error;     // the dynamic loader's words where NotFound (of the last place) or Broken
};

// Loads the module from the first of `places` where it is and looks up its function `entry`. A
// module that is there but does not load, or lacks the entry, is the one meant: its error is the
// answer (Broken). The module stays loaded for the process's life.
Loaded load(const std::vector<std::filesystem::path>& places, const char* entry);

} // namespace modules
