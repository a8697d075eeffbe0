// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How many cores the process may use: those of its affinity mask (taskset, a container's cpuset),
// and no more than its CPU quota grants (a cgroup's cpu.max, or cpu.cfs_quota_us of the first
// version), rounded up. std::thread::hardware_concurrency() counts the machine's processors instead.
// Standard library and Linux's interfaces only.

#include <string_view>

namespace concurrency {

// At least 1; found once and kept for the process's life.
unsigned usableCores();

namespace detail {
// The cores a quota of `quota` µs per `period` µs grants, rounded up; 0 where the text sets no
// limit ("max", or a quota that is not a positive number). `cpuMax` as cgroup's cpu.max holds it:
// "QUOTA PERIOD" or "max PERIOD".
unsigned coresOfCpuMax(std::string_view cpuMax);
} // namespace detail

} // namespace concurrency
