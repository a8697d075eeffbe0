// SPDX-License-Identifier: GPL-3.0-or-later
#include "calibration.h"

#include "tspec.h"

#include "analysis/checked.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <string>

namespace calibration {

std::int32_t calibratedBlockSamples(std::int32_t longestMs)
{
    // longest * 44100 in 32 bits, then * 1.1 * 0.001 exactly: * 11 / 10000.
    const std::int64_t product = sa::checkedMul(longestMs, SampleRate);
    // The 64-bit product leaves room for the factor 11, and the division truncates: 42 ms gives
    // 2037 samples, raised to 2048 below; 43 ms gives 2085.
    const std::int32_t samples = static_cast<std::int32_t>(product * 11 / 10000);
    return samples < MinBlockSamples ? MinBlockSamples : samples;
}

std::uint16_t calibratedBufferLength(std::int32_t blockSamples)
{
    // 2048 samples last 46.4 ms, so they give 46 + 5 = 51.
    const double ms = std::nearbyint(static_cast<double>(blockSamples) / SampleRate * 1000.0) + 5.0;
    // Tested while still a double, since converting a value outside the target's range is
    // undefined.
    if (ms < 0 || ms > std::numeric_limits<std::uint16_t>::max())
        throw sa::ERangeError("Pufferlänge " + std::to_string(static_cast<long long>(ms))
                              + " ms liegt außerhalb von 0 … 65535.");
    return static_cast<std::uint16_t>(ms);
}

std::int32_t runTimeMs(std::int64_t startCount, std::int64_t stopCount, std::int64_t countsPerSecond)
{
    // Subtracted as integers first: large counter values would lose their low digits as doubles.
    const double ms = static_cast<double>(sa::checkedSub64(stopCount, startCount))
                      / static_cast<double>(countsPerSecond) * 1000.0;
    const double rounded = std::nearbyint(ms); // halves to even
    // Negated so that NaN, from equal counts and a frequency of 0, is refused too.
    if (!(rounded >= std::numeric_limits<std::int32_t>::min() && rounded <= std::numeric_limits<std::int32_t>::max()))
        throw sa::ERangeError("Laufzeitmessung außerhalb des Zahlenbereichs.");
    return static_cast<std::int32_t>(rounded);
}

std::int64_t counterNow()
{
    return std::chrono::steady_clock::now().time_since_epoch().count();
}

std::int64_t counterFrequency()
{
    using period = std::chrono::steady_clock::period;
    // A nanosecond clock has the period 1/1000000000 and gives 1000000000 counts per second.
    return period::den / period::num;
}

} // namespace calibration

using namespace calibration;

void TSpec::Startzeit()
{
    CounterFrequency = counterFrequency();
    // Read last, so that fetching the frequency is not part of the measured time.
    StartCount = counterNow();
}

void TSpec::Stopzeit()
{
    // Read first, so that neither the conversion nor the caption counts as run time.
    StopCount = counterNow();
    LastRunTime = runTimeMs(StartCount, StopCount, CounterFrequency);
    Label2->setCaption(QStringLiteral("Laufzeit:  mSek.") + QString::number(LastRunTime));
}
