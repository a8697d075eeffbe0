// SPDX-License-Identifier: GPL-3.0-or-later
// FFTW's plans kept in a file between runs (FFTW calls it wisdom): planning the transforms of an
// analysis costs milliseconds each, taking them from what was planned before a fraction of that.
#include "passby.h"

#include <fftw3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <unistd.h>

namespace passby {

namespace {

struct FftwFree {
    void operator()(char* p) const { fftw_free(p); }
};

std::string plansSoFar()
{
    const std::unique_ptr<char, FftwFree> text(fftw_export_wisdom_to_string());
    return text ? std::string(text.get()) : std::string();
}

// The plans as they were after the last readPlans(): writePlans() leaves the file alone when
// nothing was planned since.
std::string& plansRead()
{
    static std::string text;
    return text;
}

} // namespace

bool readPlans(const std::string& path)
{
    // A file FFTW cannot take (another version, damaged) changes nothing: FFTW keeps what it had.
    const bool taken = fftw_import_wisdom_from_filename(path.c_str()) != 0;
    plansRead() = plansSoFar();
    return taken;
}

bool writePlans(const std::string& path)
{
    const std::string now = plansSoFar();
    if (now.empty() || now == plansRead())
        return false;
    // Written beside it and renamed over it: a reader never sees half a file, and two writers leave
    // one whole file.
    std::string temporary = path + ".XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0)
        return false;
    FILE* file = fdopen(fd, "w");
    if (!file) {
        close(fd);
        std::remove(temporary.c_str());
        return false;
    }
    fftw_export_wisdom_to_file(file);
    const bool written = std::ferror(file) == 0;
    if (std::fclose(file) != 0 || !written || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    plansRead() = now;
    return true;
}

} // namespace passby
