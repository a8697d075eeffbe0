// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// "aurelix --listen": a roadside logger without a window. The default input is captured
// (cli/live_capture.h) and each pass is written as soon as it is found, one line a pass, the same
// line as --measure writes for a pass in a file (cli/pass_line.h) with the time of day in front of
// it (with --json the key "time"), flushed at once. It runs until SIGINT or SIGTERM.

#include "command_line.h"

#include <ctime>
#include <string>

namespace cli {

// The time of day a line gives: local time, ISO 8601 to the second ("2027-01-03T10:15:42"),
// whatever the locale.
std::string timeOfDay(std::time_t seconds);

// Listens (a Mode::Listen request) until SIGINT or SIGTERM, then writes what the analysis still
// holds complete and returns 0. A sound server that is not there, or goes away, is said on stderr
// and tried again every second; the lines go on when it is back. Where stdout does not take a
// line, says so on stderr and returns UsageError.
// The analyses' planner and second core are its own, made after SIGINT and SIGTERM are blocked.
int listen(const Request& request, const std::string& program, bool stdoutOpen);

} // namespace cli
