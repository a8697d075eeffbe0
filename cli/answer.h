// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a call of the program answers without a window: its exit status and its texts for stdout
// and stderr, given by the command line (cli/command_line.h) and the measurement (cli/measure.h).

#include <string>
#include <string_view>

namespace cli {

// Exit status of a call with an option or argument that is not understood.
inline constexpr int UsageError = 2;

// The answer to a call: exit status and the texts (UTF-8) for stdout and stderr.
struct Answer {
    int status = 0;
    std::string out;
    std::string err;
};

// Writes the answer's texts to stdout and stderr and returns its status; where stdout does not take
// its text (a full disk, a closed stream), a line naming `program` on stderr and UsageError.
// `stdoutOpen` as holdStandardStreams() found it.
int respond(const Answer& answer, const std::string& program, bool stdoutOpen = true);

// The answer to a call that an exception ended, given inside its catch block: for want of memory
// (std::bad_alloc) "Für den Aufruf reicht der Speicher nicht.", else the exception's own text, with
// the status of a bad call.
Answer failedCall(const std::string& program) noexcept;

// Writes all of `text` to the file descriptor, again where a signal broke the write off; false
// (errno set) where not all of it arrives.
bool writeAll(int fd, std::string_view text);

// The line on stderr that says an answer did not reach stdout, for the write's errno `error`.
std::string unwritten(const std::string& program, int error);

// Puts /dev/null in the place of a standard stream the program was started without, before any file
// is opened: a file opened later would otherwise take its number, and the answer land in it. Says
// whether stdout was open.
bool holdStandardStreams();

// The program's name as called, for the texts: the file name of argv[0]; "aurelix" where it
// has none.
std::string programName(const char* argv0);

} // namespace cli
