// SPDX-License-Identifier: GPL-3.0-or-later
// The pass-by as CSV under a German locale, as the application object sets it from the user's
// environment (setlocale(LC_ALL, "")): every number reads back with a decimal point.

#include "report/pass_by_csv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The process's locale switched to de_DE.UTF-8 while it lives.
class GermanLocale {
public:
    GermanLocale() : before_(std::setlocale(LC_ALL, nullptr)) { active_ = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr; }
    ~GermanLocale() { std::setlocale(LC_ALL, before_.c_str()); }
    bool active() const { return active_ && std::string_view(std::localeconv()->decimal_point) == ","; }

private:
    std::string before_;
    bool active_ = false;
};

// A whole CSV field read as a number; NaN for anything else.
double number(std::string_view field)
{
    double v = 0.0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), v);
    return error == std::errc() && end == field.data() + field.size() ? v : std::nan("");
}

std::vector<std::string> fields(const std::string& line)
{
    std::vector<std::string> f;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, ',');)
        f.push_back(field);
    return f;
}

// A tonal result with the digits the tests read back.
passby::Result tonalResult(bool passHeard)
{
    passby::Result r;
    r.ok = true;
    r.method = passby::Method::Tonal;
    r.speed = 61.2345;
    r.speedUncertainty = 0.4321;
    r.sourceFrequency = 733.125;
    r.distance = 5.5;
    r.closestTime = 2.75;
    r.soundSpeed = 343.21;
    r.passHeard = passHeard;
    r.ridge = {{0.02550, 1050.813}, {1.5, 760.25}, {3.25, 700.5}};
    return r;
}

} // namespace

TEST(PassByCsv, NumbersReadBackUnderAGermanLocale)
{
    const passby::Result r = tonalResult(true);
    const double temperature = 12.5;

    const GermanLocale german;
    ASSERT_TRUE(german.active()) << "the locale de_DE.UTF-8 is not generated (scripts/install-deps.sh --test)";
    std::istringstream csv(report::passByCsv(r, temperature, "fahrt,1.wav"));

    // Key, value, decimals written.
    struct Header { const char* key; double value; int decimals; };
    const Header headers[] = {
        {"speed_kmh", r.speed, 3},
        {"uncertainty_kmh", r.speedUncertainty, 3},
        {"source_hz", r.sourceFrequency, 3},
        {"distance_m", r.distance, 3},
        {"closest_s", r.closestTime + r.distance / r.soundSpeed, 4},
        {"temperature_c", temperature, 1},
        {"speed_of_sound_ms", r.soundSpeed, 3},
    };
    std::vector<std::string> lines;
    for (std::string line; std::getline(csv, line);)
        lines.push_back(line);
    for (const Header& h : headers) {
        SCOPED_TRACE(h.key);
        const std::string start = std::string("# ") + h.key + ',';
        const auto line = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(start); });
        ASSERT_NE(line, lines.end());
        EXPECT_NEAR(number(std::string_view(*line).substr(start.size())), h.value, 0.5 * std::pow(10.0, -h.decimals) + 1e-12) << *line;
    }
    EXPECT_NE(std::find(lines.begin(), lines.end(), "# source,\"fahrt,1.wav\""), lines.end());
    const auto header = std::find(lines.begin(), lines.end(), "time_s,ridge_hz,fitted_hz");
    ASSERT_NE(header, lines.end());
    ASSERT_EQ(lines.end() - header - 1, static_cast<std::ptrdiff_t>(r.ridge.size()));
    for (std::size_t k = 0; k < r.ridge.size(); ++k) {
        const std::vector<std::string> row = fields(header[static_cast<std::ptrdiff_t>(k) + 1]);
        ASSERT_EQ(row.size(), 3u) << header[static_cast<std::ptrdiff_t>(k) + 1];
        EXPECT_NEAR(number(row[0]), r.ridge[k].time, 0.5e-5 + 1e-12) << row[0];
        EXPECT_NEAR(number(row[1]), r.ridge[k].frequency, 0.5e-3 + 1e-12) << row[1];
        EXPECT_NEAR(number(row[2]), r.frequencyAt(r.ridge[k].time), 0.5e-3 + 1e-12) << row[2];
    }
}

// Where the pass fell in a gap of the source's sound, its distance and time are unknown: empty fields.
TEST(PassByCsv, UnheardPassLeavesDistanceAndTimeEmpty)
{
    const std::string csv = report::passByCsv(tonalResult(false), 10.0, "horn.wav");
    EXPECT_NE(csv.find("# distance_m,\n# closest_s,\n"), std::string::npos) << csv;
    EXPECT_NE(csv.find("# speed_kmh,61.23"), std::string::npos) << csv;
}
