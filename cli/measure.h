// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// "aurelix --measure FILE": the answer to a measurement of a sound file (filemeasure/), as one line
// or one JSON object on stdout, or a refusal on stderr.

#include "answer.h"
#include "command_line.h"

#include <string>

namespace cli {

// Exit status when the file holds no pass-by that can be measured (the reason on stderr).
inline constexpr int NotMeasured = 1;
// Exit status when the file cannot be read (as for a usage error).
inline constexpr int Unreadable = UsageError;

// Measures request.file (a Mode::Measure request) and gives the answer: status 0 and one line (or
// one JSON object) on stdout; NotMeasured or Unreadable and one German line on stderr.
Answer measure(const Request& request, const std::string& program = "aurelix");

// A number as the JSON object of a measurement writes it, as Qt's JSON writer does: a whole number
// up to 2^53 in full, any other the shortest digits that read back as the same double, written
// plainly or with an exponent, whichever is shorter.
std::string jsonNumber(double v);

} // namespace cli
