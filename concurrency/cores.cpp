// SPDX-License-Identifier: GPL-3.0-or-later
#include "cores.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace concurrency {

namespace detail {

// Works out a core count as the smaller of two limits: the CPUs in the affinity mask and the
// cgroup CPU quota. usableCores() asks for both once; quotaCores() reads the process's cgroup
// paths and passes the quota text found at each level to coresOfCpuMax(), which turns it into
// whole cores. Throughout, 0 stands for no known limit, so a missing file or an unreadable value
// drops out of the comparison instead of lowering the result.
unsigned coresOfCpuMax(std::string_view text)
{
    const auto word = [&]() -> std::string_view {
        const std::size_t from = text.find_first_not_of(" \t\n");
        if (from == std::string_view::npos)
            return {};
        const std::size_t to = std::min(text.find_first_of(" \t\n", from), text.size());
        const std::string_view w = text.substr(from, to - from);
        text.remove_prefix(to);
        return w;
    };
    const auto number = [](std::string_view w) -> std::int64_t {
        std::int64_t v = 0;
        const auto [end, error] = std::from_chars(w.data(), w.data() + w.size(), v);
        // The whole word has to be a number: "max", an empty word or "5x" gives 0, which ends
        // below as no limit.
        return error == std::errc() && end == w.data() + w.size() ? v : 0;
    };
    const std::int64_t quota = number(word());
    const std::string_view second = word();
    const std::int64_t period = second.empty() ? 100000 : number(second);
    if (quota <= 0 || period <= 0)
        return 0;
    // Rounds up: 150000 per 100000 gives 249999 / 100000 = 2 cores, and 50000 gives 1. The cap of
    // 65536 keeps the value within unsigned.
    return static_cast<unsigned>(std::min<std::int64_t>((quota + period - 1) / period, 1 << 16));
}

} // namespace detail

namespace {

std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return in ? text.str() : std::string();
}

// The cores of the affinity mask; 0 where it cannot be read.
unsigned affinityCores()
{
    // The kernel answers EINVAL where the mask is smaller than its own, so the size grows 1024,
    // 4096, 16384, 65536 until it fits; another error gives up.
    for (int cpus = 1024; cpus <= (1 << 16); cpus *= 4) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (!set)
            return 0;
        const std::size_t size = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(size, set);
        const int got = sched_getaffinity(0, size, set);
        const int count = got == 0 ? CPU_COUNT_S(size, set) : 0;
        CPU_FREE(set);
        if (got == 0)
            return static_cast<unsigned>(count);
        if (errno != EINVAL)
            return 0;
    }
    return 0;
}

// The smallest quota on the way from the process's cgroup up to the root; 0 where none is set.
unsigned quotaCores()
{
    unsigned least = 0;
    const auto take = [&least](unsigned cores) {
        if (cores > 0 && (least == 0 || cores < least))
            least = cores;
    };
    std::istringstream groups(readFile("/proc/self/cgroup"));
    for (std::string line; std::getline(groups, line);) {
        // "0::/path" for the unified hierarchy; "N:cpu,cpuacct:/path" for the first version.
        const std::size_t first = line.find(':'), second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos)
            continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        std::string path = line.substr(second + 1);
        const bool unified = controllers.empty();
        // The added commas make cpu match as a whole entry: "cpu,cpuacct" passes, "cpuset" does
        // not.
        const bool cpuV1 = ("," + controllers + ",").find(",cpu,") != std::string::npos;
        if (!unified && !cpuV1)
            continue;
        // A parent's quota binds its children too, so each level is read: /a/b, then /a, then /.
        for (;;) {
            if (unified) {
                take(detail::coresOfCpuMax(readFile("/sys/fs/cgroup" + path + "/cpu.max")));
            } else {
                for (const std::string& root : {std::string("/sys/fs/cgroup/cpu,cpuacct"), std::string("/sys/fs/cgroup/cpu")}) {
                    const std::string quota = readFile(root + path + "/cpu.cfs_quota_us");
                    if (quota.empty())
                        continue;
                    // A quota of -1 is not positive, so it counts as no limit.
                    take(detail::coresOfCpuMax(quota + " " + readFile(root + path + "/cpu.cfs_period_us")));
                    break;
                }
            }
            if (path.empty() || path == "/")
                break;
            const std::size_t slash = path.find_last_of('/');
            path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
        }
    }
    return least;
}

} // namespace

unsigned usableCores()
{
    // Initialised once even where several threads call first; later changes of mask or quota go
    // unnoticed.
    static const unsigned cores = [] {
        unsigned n = affinityCores();
        if (n == 0)
            n = std::max(1u, std::thread::hardware_concurrency());
        if (const unsigned quota = quotaCores(); quota > 0)
            n = std::min(n, quota);
        return std::max(1u, n);
    }();
    return cores;
}

} // namespace concurrency
