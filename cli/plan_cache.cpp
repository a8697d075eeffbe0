// SPDX-License-Identifier: GPL-3.0-or-later
#include "plan_cache.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

namespace cli {

namespace {

namespace fs = std::filesystem;

// The processor's instruction sets as the kernel lists them ("flags" on x86, "Features" elsewhere).
std::string processorFeatures()
{
    std::ifstream info("/proc/cpuinfo");
    std::string line;
    while (std::getline(info, line))
        if (line.rfind("flags", 0) == 0 || line.rfind("Features", 0) == 0)
            return line;
    // Without /proc/cpuinfo or a matching line the result is empty, and planCacheFile() then names
    // no file, which turns both reading and writing off.
    return {};
}

// 64-bit FNV-1a: the same name for the same processor from one version of the program to the next.
std::uint64_t fingerprint(const std::string& text)
{
    std::uint64_t h = 14695981039346656037ull;
    for (const unsigned char c : text) {
        h ^= c;
        // The product wraps modulo 2^64, which unsigned arithmetic defines and the hash relies on.
        h *= 1099511628211ull;
    }
    return h;
}

fs::path cacheFolder()
{
    // An XDG_CACHE_HOME that is not absolute is to be ignored.
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && fs::path(xdg).is_absolute())
        return fs::path(xdg);
    if (const char* home = std::getenv("HOME"); home && fs::path(home).is_absolute())
        return fs::path(home) / ".cache";
    return {};
}

} // namespace

std::string planCacheFile()
{
    const fs::path folder = cacheFolder();
    const std::string features = processorFeatures();
    if (folder.empty() || features.empty())
        return {};
    char name[40];
    // 11 characters, 16 hex digits and the closing zero make 28, within the 40 of name.
    std::snprintf(name, sizeof name, "fftw-plans-%016llx", static_cast<unsigned long long>(fingerprint(features)));
    return (folder / "aurelix" / name).string();
}

std::string readPlanCache(const std::string& file)
{
    if (file.empty())
        return {};
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // A file that could not be opened leaves in failed; an empty one fails only the insertion into
    // text, and gives an empty string too.
    return in ? text.str() : std::string();
}

bool samePlans(const std::string& a, const std::string& b)
{
    const auto lines = [](const std::string& text) {
        std::vector<std::string> all;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            all.push_back(line);
        std::sort(all.begin(), all.end());
        return all;
    };
    // Different sizes settle it without sorting. Sorting keeps repeated lines, so that a, a, b and
    // a, b, b differ.
    return a.size() == b.size() && lines(a) == lines(b);
}

void writePlanCache(const std::string& file, const std::string& plans)
{
    if (file.empty() || plans.empty())
        return;
    std::error_code ec;
    fs::create_directories(fs::path(file).parent_path(), ec);
    if (ec)
        return;
    // The process id keeps two processes writing at once off each other's temporary; the same
    // folder lets the rename replace the file in one step.
    const std::string temporary = file + "." + std::to_string(getpid()) + ".neu";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << plans;
        // Closing flushes what is still buffered, so that a full disk shows in out before the
        // rename, not after it.
        out.close();
        if (!out) {
            fs::remove(temporary, ec);
            return;
        }
    }
    fs::rename(temporary, file, ec);
    if (ec)
        fs::remove(temporary, ec);
}

} // namespace cli
