// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The memory a measurement works in, asked for in large pages.
//
// A measurement is one short burst: it touches some ten megabytes of fresh memory once (a stretch
// of sound in blocks, its spectra, the grids of the fit) and ends. The first touch of every 4 KiB
// page is a page fault, and on a virtual machine a fault costs microseconds: in a 60 s recording
// they were a quarter of the whole time. Here the allocator is told to serve large blocks from its
// heap rather than from mappings of their own, to grow the heap in one step by `bytes`, and the
// kernel to back that step with 2 MiB pages where it can: a handful of faults instead of thousands.
// It is a hint: where the kernel has no large pages, or another allocator is in place (a
// sanitizer's), everything runs as before.

#include <cstddef>

namespace cli {

// Call once, early, in a process that does one measurement.
void useLargePagesForWork(std::size_t bytes);

} // namespace cli
