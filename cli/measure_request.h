// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What "aurelix --measure FILE [--temperature C] [--json]" asks for, and that command line in its
// plain forms read without Qt: the program measures such a call without loading Qt at all. Every
// other call, and every plain one that is not quite right, goes to the whole command line
// (cli/command_line.h), which reads these forms to the same request.

#include <optional>
#include <string>

namespace cli {

// Air temperature (°C) of a measurement when none is given, and the range accepted.
inline constexpr double DefaultTemperature = 20.0;
inline constexpr double MinTemperature = -50.0;
inline constexpr double MaxTemperature = 60.0;

struct MeasureRequest {
    std::string file;                        // the sound file, as the command line gave it
    double temperature = DefaultTemperature; // air temperature, °C
    bool json = false;                       // the result as one JSON object

    bool operator==(const MeasureRequest&) const = default;
};

// The request of a call made only of "--measure FILE", "--temperature C" and "--json", each at
// most once and in any order, a value as the next argument or after "=": a file that does not
// begin with "-", a temperature written as digits with a point or a decimal comma, within range.
// Nothing for any other call.
std::optional<MeasureRequest> plainMeasureRequest(int argc, const char* const* argv);

} // namespace cli
