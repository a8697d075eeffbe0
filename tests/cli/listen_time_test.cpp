// SPDX-License-Identifier: GPL-3.0-or-later
// The time of day in front of each line of --listen: local time, ISO 8601 to the second, in the
// time zone's summer and winter time, with the same digits in every locale.

#include "cli/listen.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace {

// Sets TZ while it lives, and the zone it had afterwards.
class Zone {
public:
    explicit Zone(const char* zone)
    {
        if (const char* was = std::getenv("TZ"))
            before_ = was;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~Zone()
    {
        if (before_)
            setenv("TZ", before_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    Zone(const Zone&) = delete;
    Zone& operator=(const Zone&) = delete;

private:
    std::optional<std::string> before_;
};

TEST(ListenTimeOfDay, IsLocalTimeToTheSecondInEveryLocale)
{
    const struct {
        const char* zone;
        std::time_t at;
        const char* text;
    } cases[] = {
        {"UTC", 1798970843, "2027-01-03T10:07:23"},
        {"Europe/Berlin", 1798970843, "2027-01-03T11:07:23"},
        {"Europe/Berlin", 1814000000, "2027-06-26T10:53:20"}, // summer time
        {"America/Sao_Paulo", 1798970843, "2027-01-03T07:07:23"},
        {"America/Sao_Paulo", 0, "1969-12-31T21:00:00"},
    };
    for (const char* locale : {"C", "de_DE.UTF-8"}) {
        if (!std::setlocale(LC_ALL, locale))
            ADD_FAILURE() << "locale " << locale << " is not installed";
        for (const auto& c : cases) {
            const Zone zone(c.zone);
            EXPECT_EQ(cli::timeOfDay(c.at), c.text) << c.zone << " " << c.at << " in " << locale;
        }
    }
    std::setlocale(LC_ALL, "C");
}

} // namespace
