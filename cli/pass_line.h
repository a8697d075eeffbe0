// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The line of one pass as the command line writes it: the speed, its ±, the source frequency, the
// distance and when it was heard, or the reason it is not measured, in front of it when the pass
// was heard (on a file's clock, or as a time of day), and the file's name where the line is one of
// several files'. As a text line or as one JSON object (JSON Lines). Numbers locale-independent.

#include "passby/finder.h"
#include "passby/passby.h"

#include <string>
#include <string_view>

namespace cli {

// When a pass was heard, as its line gives it. `text`, where not empty, stands in front of the
// text line ("14:03:12: "); the JSON object gives it as `jsonKey` with `jsonValue` as written (a
// number or a quoted string); `at` names the time where the line says it and the result does not
// (a pass not heard, a pass not measured): "bei 40.12 s"; empty: not named there.
struct PassWhen {
    std::string text;
    std::string jsonKey;
    std::string jsonValue;
    std::string at = {};
};

// A pass heard `seconds` after a file's start: nothing in front (a measured line ends with
// "Vorbeifahrt bei 40.12 s", the file's clock), "pass_s" in full, and "bei 40.12 s" (to the
// hundredth).
PassWhen onFileClock(double seconds);

// What a line is written for.
struct LineFor {
    const std::string* file = nullptr; // the file's name where the answer is one of several; nullptr: not named
    bool json = false;                 // one JSON object instead of the text
    double temperature = 20.0;         // °C, the air temperature the pass was measured for
};

// The line of one pass, with its '\n'. Measured: "Geschwindigkeit: 80.0 km/h (± 0.1), Quelle 700.0 Hz,
// Abstand 10.0 m, Vorbeifahrt bei 40.12 s" (the frames' clock), or where the pass fell in a gap
// "…, Quelle 700.0 Hz, Vorbeifahrt nicht gehört, etwa AT"; not measured: "Vorbeifahrt AT nicht
// messbar: REASON." (without `at`: "Nicht messbar: REASON."). In front the time's text ("TEXT: ")
// and before it, with a file, "„NAME“: "
// (fileName()). As JSON, the keys in alphabetical order: of a measured pass closest_s, distance_m,
// file, method, the time's key, source_hz, speed_kmh, speed_of_sound_ms, temperature_c,
// uncertainty_kmh; of one not measured error ("Nicht messbar: REASON."), file, the time's key.
std::string passLine(const passby::Result& result, const PassWhen& when, const LineFor& line);
// The line of a pass found in a file, on the file's clock.
std::string passLine(const passby::FoundPass& pass, const LineFor& line);

// The reason a pass is not measured as its line gives it: "Nicht messbar: " and the analysis's
// reason, trimmed, with a full stop, on one line.
std::string notMeasured(std::string_view reason);

// The file's name as an answer of several files' shows it: "„NAME“", as given, shortened in the
// middle (between UTF-8 characters) beyond recording::MaxShownName bytes, a line break as a space.
std::string fileName(const std::string& path);

// A number as the JSON object of a measurement writes it, as Qt's JSON writer does: a whole number
// up to 2^53 in full, any other the shortest digits that read back as the same double, written
// plainly or with an exponent, whichever is shorter.
std::string jsonNumber(double v);

// A text as a JSON string, quoted: '"', '\\' and control characters escaped, UTF-8 kept, and each
// byte that does not belong to valid UTF-8 (a Latin-1 "ä" in a file's name) written as U+FFFD, so
// that every JSON reader takes the line.
std::string jsonString(std::string_view text);

} // namespace cli
