// SPDX-License-Identifier: GPL-3.0-or-later
#include "calibration.h"
#include "pass_by.h"
#include "tspec.h"

#include "analysis/block_analyser.h"
#include "display/renderer.h"

// While calibrating, the pipeline times itself (Startzeit, Stopzeit), so the block length chosen
// at start-up rests on the cost of exactly this path.
void TSpec::LiveRecorder1Data(QObject*, const void* Buffer, std::uint32_t BufferSize, bool&)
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
    if (Buffer != nullptr)
        Frames.store(Raster.RasterRow, LiveRecorder1->BlockTime(),
                              std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(Buffer), BufferSize));
}
