// SPDX-License-Identifier: GPL-3.0-or-later
#include "calibration.h"
#include "pass_by.h"
#include "tspec.h"

#include "analysis/block_analyser.h"
#include "display/renderer.h"

void TSpec::LiveRecorder1Data(QObject*, const void* Buffer, std::uint32_t BufferSize, bool&)
{
    TakeBlock(Buffer, BufferSize, LiveRecorder1->BlockTime());
}

// While calibrating, the pipeline times itself (Startzeit, Stopzeit), so the block length chosen
// at start-up rests on the cost of exactly this path.
void TSpec::TakeBlock(const void* Buffer, std::uint32_t BufferSize, double time)
{
    const bool calibrating = Calibrating;
    if (calibrating)
        Startzeit();
    Analyser->analyse(calibrating ? nullptr : Buffer, {.gain = AmpCheckBox->Checked(), .highPass = FilterCheckBox->Checked()});
    const bool blanking = Raster.ClearRequest;
    Grafik();
    if (calibrating) {
        Stopzeit();
        return;
    }
    // What the row was drawn from, for the speed from the whole curve.
    if (blanking)
        Frames.clear();
    if (Buffer == nullptr)
        return;
    const std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(Buffer), BufferSize);
    Frames.store(Raster.RasterRow, time, bytes);
    // A curve found by itself leaves the rows drawn over.
    if (FoundCurve)
        drawFoundCurve();
    if (!LiveRecorder1->HasFileSource())
        feedLiveFinder(time, bytes);
}
