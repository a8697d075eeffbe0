#include "app/calibration.h"
#include "app/tspec.h"

#include "analysis/checked.h"
#include "analysis/fft_plan.h"
#include "analysis/state.h"
#include "platform/form.h"

#include <chrono>
#include <cmath>
#include <limits>

using namespace sa;

namespace sa {

std::int32_t calibratedBlockSamples(std::int32_t longestMs)
{
    // longest * 44100 in 32 bits, then * 1.1 * 0.001 exactly: * 11 / 10000.
    const std::int64_t product = checkedMul(longestMs, SampleRate);
    const std::int32_t samples = static_cast<std::int32_t>(product * 11 / 10000);
    return samples < MinBlockSamples ? MinBlockSamples : samples;
}

std::uint16_t calibratedBufferLength(std::int32_t blockSamples)
{
    const double ms = std::nearbyint(static_cast<double>(blockSamples) / SampleRate * 1000.0) + 5.0;
    if (ms < 0 || ms > std::numeric_limits<std::uint16_t>::max())
        throw ERangeError("Pufferlänge " + std::to_string(static_cast<long long>(ms))
                          + " ms liegt außerhalb von 0 … 65535.");
    return static_cast<std::uint16_t>(ms);
}

std::int32_t runTimeMs(std::int64_t startCount, std::int64_t stopCount, std::int64_t countsPerSecond)
{
    const double ms = static_cast<double>(checkedSub64(stopCount, startCount))
                      / static_cast<double>(countsPerSecond) * 1000.0;
    const double rounded = std::nearbyint(ms); // halves to even
    if (!(rounded >= std::numeric_limits<std::int32_t>::min() && rounded <= std::numeric_limits<std::int32_t>::max()))
        throw ERangeError("Laufzeitmessung außerhalb des Zahlenbereichs.");
    return static_cast<std::int32_t>(rounded);
}

} // namespace sa

namespace {

std::int64_t counterNow()
{
    return std::chrono::steady_clock::now().time_since_epoch().count();
}

constexpr std::int64_t counterFrequency()
{
    using period = std::chrono::steady_clock::period;
    return period::den / period::num;
}

// Clears the calibration flag however the calibration ends, so captured blocks are never ignored.
struct CalibrationScope {
    CalibrationScope() { Calibrating = true; }
    ~CalibrationScope() { Calibrating = false; }
};

} // namespace

bool IsScreen96Dpi()
{
    return gui::ScreenPixelsPerInch() == 96;
}

void TSpec::FormCreate(QObject* Sender)
{
    if (!IsScreen96Dpi()) {
        const int r = gui::ScreenPixelsPerInch();
        ScaleBy(96, r);
        update();
    }

    const QSize screen = gui::ScreenSize();
    setLeftTop((screen.width() - Width()) / 2, (screen.height() - Height()) / 2);
    setWidth(675);
    Label1->setCaption(QString());

    FFTorder = 9;
    FFTinit(FFTorder);
    RasterRow = -1;
    MarkerLeft = 0;
    MarkerRight = 0;

    std::int32_t longest = 0;
    {
        CalibrationScope calibrating;
        bool freeIt = true;
        for (std::int32_t run = 1; run <= CalibrationRuns; ++run) {
            LiveRecorder1Data(Sender, nullptr, 2048, freeIt);
            if (LastRunTime > longest)
                longest = LastRunTime;
        }
    }

    const std::int32_t blockSamples = calibratedBlockSamples(longest);
    LiveRecorder1->setBufferLength(calibratedBufferLength(blockSamples));
    Label2->setCaption(QString::number(SampleRate / blockSamples) + QStringLiteral(" Samples/s"));
}

void TSpec::Startzeit()
{
    CounterFrequency = counterFrequency();
    StartCount = counterNow();
}

void TSpec::Stopzeit()
{
    StopCount = counterNow();
    LastRunTime = runTimeMs(StartCount, StopCount, CounterFrequency);
    Label2->setCaption(QStringLiteral("Laufzeit:  mSek.") + QString::number(LastRunTime));
}
