// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// "aurelix --measure FILE...": every pass of a sound file (filemeasure/every_pass.h), one line or
// one JSON object a pass on stdout (cli/pass_line.h), or the refusal of a file without a pass on
// stderr; of several files one answer per file, in the order given, each named.

#include "answer.h"
#include "command_line.h"
#include "pass_line.h"

#include <string>
#include <string_view>

namespace passby {
class Context;
}

namespace cli {

// Exit status when the file holds no pass-by that can be measured (the passes found with their
// reasons on stdout, or the file's reason on stderr).
inline constexpr int NotMeasured = 1;
// Exit status when the file cannot be read (as for a usage error).
inline constexpr int Unreadable = UsageError;

// Measures request.file (a Mode::Measure request) and gives the answer: a line (or a JSON object,
// with "file" and "pass_s") for each pass found, in time order, on stdout, a pass not measured with
// its reason; status 0 where one at least was measured, else NotMeasured. A file without a pass:
// NotMeasured and one German line on stderr; a file that cannot be read: Unreadable and its line.
// Without a context, with passby::sharedContext().
Answer measure(const Request& request, const std::string& program = "aurelix");
Answer measure(const Request& request, const std::string& program, const passby::Context& context);

// Measures every file of request.files and writes the answers (respond() for one file, whose
// answer is the one of measure()). Of several files, as many are measured side by side as the
// machine has cores, and no more are begun than that many ahead of the answer written last; each
// answer is written as soon as those before it are, and each of its lines begins with the file's
// name: "„NAME“: " and measure()'s line, the refusal on stderr as "PROGRAM: „NAME“: " and its reason;
// with request.json one JSON object per line (JSON Lines), with the key "file", and for a refusal
// {"error": reason, "file": name} besides the line on stderr. NAME is the file as given, shortened
// in the middle beyond recording::MaxShownName bytes; in JSON it is whole. Returns the worst status
// of the files (Unreadable over NotMeasured over 0); where stdout does not take an answer, says so
// on stderr, begins no further file and returns UsageError. Every file is measured with `context`
// (its planner's plans shared by all, its second core by whichever file finds it free).
int measureFiles(const Request& request, const std::string& program, bool stdoutOpen,
                 const passby::Context& context);

} // namespace cli
