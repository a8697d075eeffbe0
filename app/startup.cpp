// SPDX-License-Identifier: GPL-3.0-or-later
#include "calibration.h"
#include "tspec.h"
#include "window_geometry.h"

#include "analysis/block_analyser.h"
#include "display/renderer.h"
#include "measurement/markers.h"
#include "platform/form.h"

namespace {

// Clears the calibration flag however the calibration ends, so captured blocks are never ignored.
struct CalibrationScope {
    // Keeps a reference, so the flag must outlive the scope object. Copying is deleted because a
    // second object's destructor could clear the flag too early.
    explicit CalibrationScope(bool& flag) : flag_(flag) { flag_ = true; }
    ~CalibrationScope() { flag_ = false; }
    CalibrationScope(const CalibrationScope&) = delete;
    CalibrationScope& operator=(const CalibrationScope&) = delete;

private:
    bool& flag_;
};

} // namespace

bool IsScreen96Dpi()
{
    return platform::ScreenPixelsPerInch() == 96;
}

void TSpec::FormCreate(QObject* Sender)
{
    using namespace calibration;

    if (!IsScreen96Dpi()) {
        const int r = platform::ScreenPixelsPerInch();
        ScaleBy(96, r);
        update();
    }

    const QSize screen = platform::ScreenSize();
    setLeftTop((screen.width() - Width()) / 2, (screen.height() - Height()) / 2);
    setWidth(window_geometry::WideWindowWidth);
    Label1->setCaption(QString());

    // Order 9 gives a transform of 2^9 = 512 points. It has to be set up before the calibration
    // below, which runs the analysis.
    Analyser->FFTorder = 9;
    Analyser->FFTinit(Analyser->FFTorder);
    Raster.RasterRow = -1;
    MarkerLeft = 0;
    MarkerRight = 0;

    // The slowest run decides: runs of 3, 5 and 4 ms give 5.
    std::int32_t longest = 0;
    {
        // The flag must be set before the first run, since the handler gets a null buffer and has
        // to work on silence instead. The inner block ends the scope before the recorder is
        // configured.
        CalibrationScope calibrating(Calibrating);
        bool freeIt = true;
        for (std::int32_t run = 1; run <= CalibrationRuns; ++run) {
            LiveRecorder1Data(Sender, nullptr, MinBlockSamples, freeIt);
            if (LastRunTime > longest)
                longest = LastRunTime;
        }
    }

    const std::int32_t blockSamples = calibratedBlockSamples(longest);
    // Replaces the provisional buffer length the constructor gave the recorder.
    LiveRecorder1->setBufferLength(calibratedBufferLength(blockSamples));
    Label2->setCaption(QString::number(SampleRate / blockSamples) + QStringLiteral(" Samples/s"));
}
