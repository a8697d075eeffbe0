// SPDX-License-Identifier: GPL-3.0-or-later
#include "pass_by.h"
#include "tspec.h"

#include "analysis/block_analyser.h"
#include "display/brightness.h"
#include "display/renderer.h"

// Draws one line from the spectrum last left in Analyser. The checkboxes and the trackbar are read
// afresh on each call, so a changed control takes effect from the next line on.
void TSpec::Grafik()
{
    const display::LineOptions options{
        .trace = DCheckBox->Checked(),
        .wide = BCheckBox->Checked(),
        .blackWhite = LimitCheckBox->Checked(),
        .hard = HighCheckBox->Checked(),
    };
    const double gain = display::trackBarGain(TrackBar1->Max(), TrackBar1->Position());
    const display::LineLevels levels =
        Raster.drawSpectrumLine(Image1->Canvas(), Image1->Width(), Image1->Height(), Analyser->spectrum(), gain, options);
    // The levels come from the line just drawn, so the new position affects the next line, not
    // this one.
    if (AvrCheckBox->Checked())
        TrackBar1->setPosition(
            display::brightnessPosition(levels, TrackBar1->Min(), TrackBar1->Max(), TrackBar1->Position()));
}

void TSpec::DCheckBoxClick(QObject*)
{
    // Frames and the curve belong to the picture being blanked. If Frames kept its blocks,
    // SaveSound would still write the sound of rows no longer shown.
    display::blankImage(Image1->Canvas(), Image1->Width(), Image1->Height());
    Frames.clear();
    ClearPassByCurve();
}
