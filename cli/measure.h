// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// "aurelix --measure FILE": the speed of the pass-by in a sound file, answered without a window.
// The whole file is read (recording/), cut into contiguous blocks of a capture's length and
// analysed without markers (passby/), and the result printed as one line or one JSON object.

#include "command_line.h"

namespace cli {

// Exit status when the file holds no pass-by that can be measured (the reason on stderr).
inline constexpr int NotMeasured = 1;
// Exit status when the file cannot be read (as for a usage error).
inline constexpr int Unreadable = UsageError;

// Samples per block, as the live capture delivers them.
inline constexpr int BlockSamples = 2249;

// Measures request.file (Mode::Measure) and gives the answer: status 0 and one line (or one JSON
// object) on stdout; NotMeasured or Unreadable and one German line on stderr.
Answer measure(const Request& request, const QString& program = QStringLiteral("aurelix"));

} // namespace cli
