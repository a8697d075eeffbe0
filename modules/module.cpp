// SPDX-License-Identifier: GPL-3.0-or-later
#include "module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <system_error>

namespace modules {

namespace fs = std::filesystem;

std::vector<fs::path> placesOf(const std::string& fileName, const std::string& fromBinDir, const std::string& built,
                               const std::string& buildTree)
{
    std::error_code failure;
    const fs::path program = fs::read_symlink("/proc/self/exe", failure);
    // The empty list makes load() answer NoPlace without calling dlopen.
    if (failure || !program.is_absolute())
        return {};
    const fs::path folder = program.parent_path();
    std::vector<fs::path> places;
    // The slash belongs to the comparison: with /a/build as the tree, a program in /a/build2 does
    // not match.
    if (!built.empty() && !buildTree.empty() && program.string().compare(0, buildTree.size() + 1, buildTree + "/") == 0)
        places.push_back(built);
    places.push_back(folder / fileName);
    // The .. parts are folded in the text alone, without following symbolic links: /opt/x/bin with
    // ../lib gives /opt/x/lib.
    places.push_back((folder / fromBinDir / fileName).lexically_normal());
    return places;
}

Loaded load(const std::vector<fs::path>& places, const char* entry)
{
    Loaded found;
    for (const fs::path& path : places) {
        // RTLD_NOW makes an unresolved function fail here and not at its first call; RTLD_LOCAL
        // keeps the module's symbols from libraries loaded later.
        void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            const char* why = dlerror();
            found.error = why ? why : path.string();
            // A module that exists but lacks a library it depends on also fails in dlopen; only
            // the file's presence tells it from an absent one.
            found.outcome = access(path.c_str(), F_OK) == 0 ? Loaded::Outcome::Broken : Loaded::Outcome::NotFound;
            if (found.outcome == Loaded::Outcome::Broken)
                return found;
            continue;
        }
        if ((found.entry = dlsym(module, entry))) {
            found.outcome = Loaded::Outcome::Loaded;
            // Drops the message an earlier place may have left.
            found.error.clear();
            return found;
        }
        const char* why = dlerror();
        found.error = why ? why : path.string();
        found.outcome = Loaded::Outcome::Broken;
        return found;
    }
    // Reached with no places (still NoPlace) or with all absent (NotFound, the last one's
    // message).
    return found;
}

} // namespace modules
