// SPDX-License-Identifier: GPL-3.0-or-later
#include "pass_by_csv.h"

#include <cstdio>
#include <string_view>

namespace report {

namespace {

void line(std::string& out, const char* format, auto... values)
{
    char text[160];
    const int n = std::snprintf(text, sizeof text, format, values...);
    out.append(text, static_cast<std::size_t>(n > 0 ? std::min<int>(n, sizeof text - 1) : 0));
    out += '\n';
}

const char* methodName(passby::Method m)
{
    switch (m) {
    case passby::Method::Tonal: return "tonal";
    case passby::Method::Broadband: return "broadband";
    case passby::Method::None: break;
    }
    return "none";
}

// A value for a CSV field: quoted when it holds a separator, a quote or a line break.
std::string field(std::string_view text)
{
    if (text.find_first_of(",\"\r\n") == std::string_view::npos)
        return std::string(text);
    std::string quoted = "\"";
    for (char ch : text) {
        if (ch == '"')
            quoted += '"';
        quoted += ch == '\r' || ch == '\n' ? ' ' : ch;
    }
    return quoted + '"';
}

} // namespace

std::string passByCsv(const passby::Result& result, double temperature, const std::string& source)
{
    std::string out;
    out += "# source," + field(source) + '\n';
    line(out, "# method,%s", methodName(result.method));
    line(out, "# speed_kmh,%.3f", result.speed);
    line(out, "# uncertainty_kmh,%.3f", result.speedUncertainty);
    line(out, "# source_hz,%.3f", result.sourceFrequency);
    line(out, "# distance_m,%.3f", result.distance);
    // When the source is heard closest, on the frames' clock: the sound of the closest point
    // arrives d / c after it was sent.
    line(out, "# closest_s,%.4f", result.closestTime + result.distance / result.soundSpeed);
    line(out, "# temperature_c,%.1f", temperature);
    line(out, "# speed_of_sound_ms,%.3f", result.soundSpeed);
    out += "time_s,ridge_hz,fitted_hz\n";
    for (const passby::RidgePoint& p : result.ridge)
        line(out, "%.5f,%.3f,%.3f", p.time, p.frequency, result.frequencyAt(p.time));
    return out;
}

} // namespace report
