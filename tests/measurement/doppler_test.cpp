// SPDX-License-Identifier: GPL-3.0-or-later
// The speed of sound, the Doppler speed of two marker columns and the readout texts.

#include "measurement/doppler.h"
#include "measurement/readout.h"

#include "analysis/errors.h"

#include <gtest/gtest.h>

using namespace measurement;

// Expected values follow 20.03 * sqrt(celsius + 273.15) m/s, times 3.6: at 20 °C about 342.95 m/s,
// so 1234.6 km/h.
TEST(SpeedOfSound, KilometresPerHour)
{
    EXPECT_DOUBLE_EQ(speedOfSoundKmh(20), 1234.6060457091567);
    EXPECT_DOUBLE_EQ(speedOfSoundKmh(-20), 1147.287906997019);
    EXPECT_DOUBLE_EQ(speedOfSoundKmh(45), 1286.173075329133);
    // One degree below absolute zero the root would be of a negative number, so the call has to
    // throw instead of returning NaN.
    EXPECT_THROW(speedOfSoundKmh(-274), sa::EInvalidOp);
}

// Speed is c * |left - right| / (left + right) and resolution is c / (left + right), the change
// for one column: 100 and 90 at 20 °C give 1234.6 * 10 / 190 = 64.98 and 1234.6 / 190 = 6.50.
// Marker order does not matter, as 10 / 500 still comes out positive.
TEST(MarkerSpeed, SpeedAndResolution)
{
    struct Case { std::int32_t left; std::int32_t right; bool wide; int temperature; double speed; double resolution; };
    const Case cases[] = {
        {100, 90, true, 20, 64.97926556363983, 6.497926556363983},
        {300, 280, true, 20, 42.57262226583299, 2.1286311132916493},
        {300, 280, false, 20, 42.57262226583299, 2.1286311132916493}, // the column width cancels
        {100, 100, true, 20, 0.0, 6.173030228545784},
        {100, 90, true, -20, 60.383574052474685, 6.038357405247468},
        {10, 500, true, 20, 1186.1901223480133, 2.42079616805717},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.left) + " / " + std::to_string(c.right));
        const MarkerSpeed s = markerSpeed(c.left, c.right, hzPerColumn(c.wide, 512), speedOfSoundKmh(c.temperature));
        EXPECT_DOUBLE_EQ(s.speed, c.speed);
        EXPECT_DOUBLE_EQ(s.resolution, c.resolution);
    }
    // With 512 columns these equal 44100 / 4096 and 44100 / 2048, so a wide column spans half as
    // many hertz.
    EXPECT_DOUBLE_EQ(hzPerColumn(true, 512), 10.7666015625);
    EXPECT_DOUBLE_EQ(hzPerColumn(false, 512), 21.533203125);
}

TEST(ReadoutTexts, FrequencySpeedAndResolution)
{
    EXPECT_EQ(frequencyText(1076.66015625), QStringLiteral("1077 Hz"));
    // A half rounds up, not to the even 5512.
    EXPECT_EQ(frequencyText(5512.5), QStringLiteral("5513 Hz"));
    EXPECT_EQ(frequencyText(0.0), QStringLiteral("0 Hz"));
    // Numbers are padded to five characters, so 65.0 gets a leading space and 1186.2 gets none.
    EXPECT_EQ(speedText(64.97926556363983), QStringLiteral(" 65.0 km/h "));
    EXPECT_EQ(speedText(1186.1901223480133), QStringLiteral("1186.2 km/h "));
    EXPECT_EQ(resolutionText(6.497926556363983), QStringLiteral("(±  6.5) "));
}

// The curve's uncertainty is never shown smaller than it is: rounded up to a tenth, at least 0.1.
TEST(ReadoutTexts, CurveAndItsHint)
{
    // Speeds round to the nearest tenth, but uncertainties round up: 1.71 becomes 1.8, while an
    // exact 1.7 must stay 1.7.
    const struct {
        double kmh, uncertainty;
        const char* text;
    } cases[] = {
        {41.83, 0.6, "Kurve: 41.8 km/h (± 0.6)"},
        {60.04, 0.04, "Kurve: 60.0 km/h (± 0.1)"},
        {60.04, 0.0, "Kurve: 60.0 km/h (± 0.1)"},
        {137.46, 1.7, "Kurve: 137.5 km/h (± 1.7)"},
        {32.2, 1.71, "Kurve: 32.2 km/h (± 1.8)"},
    };
    for (const auto& k : cases)
        EXPECT_EQ(curveText(k.kmh, k.uncertainty), QString::fromUtf8(k.text)) << k.uncertainty;
    EXPECT_EQ(curveHint(733.2, 4.14, 6.018), QStringLiteral("Quelle 733 Hz, Abstand 4.1 m, bei 6.02 s"));
}
