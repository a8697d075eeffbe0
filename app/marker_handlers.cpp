// SPDX-License-Identifier: GPL-3.0-or-later
#include "pass_by.h"
#include "tspec.h"

#include "analysis/checked.h"
#include "analysis/block_analyser.h"
#include "measurement/doppler.h"
#include "measurement/markers.h"
#include "measurement/readout.h"

#include <stdexcept>

// Sets the green or red marker at a click: the column X gives its frequency, the row Y its time.
// Both buttons share the steps below through the marker pointer; other buttons are ignored.
void TSpec::Image1MouseDown(QObject*, platform::TMouseButton Button, Qt::KeyboardModifiers, int X, int Y)
{
    std::int32_t* marker;
    platform::TColor colour;
    bool topDown;
    switch (Button) {
    case platform::TMouseButton::mbLeft:
        marker = &MarkerLeft;
        colour = platform::clGreen;
        topDown = true;
        break;
    case platform::TMouseButton::mbRight:
        marker = &MarkerRight;
        colour = platform::clRed;
        topDown = false;
        break;
    default:
        return;
    }

    platform::TCanvas& canvas = Image1->Canvas();
    const int H = Image1->Height();
    // 0 means not yet set. Otherwise the old line and its text are painted over in black, which
    // needs the old column and so comes before the assignment.
    if (*marker != 0) {
        measurement::drawMarkerLine(canvas, *marker, H, platform::clBlack, false);
        FrequenzMarke(*marker, platform::clBlack);
    }
    *marker = X;
    measurement::drawMarkerLine(canvas, X, H, colour, topDown);
    FrequenzMarke(*marker, colour);
    Speed();
    (marker == &MarkerLeft ? MarkerLeftRow : MarkerRightRow) = Y;
    // Last, because it reads both markers' columns and rows.
    PassByCurve();
}

// Writes the column's frequency beside the marker and into Label2. When called in black to erase,
// it also puts the old frequency into Label2, which the following call for the new column
// replaces.
void TSpec::FrequenzMarke(std::int32_t x, platform::TColor colour)
{
    const double f = x * measurement::hzPerColumn(BCheckBox->Checked(), sa::checkedAdd(Analyser->LastIndex, 1));
    const QString text = measurement::frequencyText(f);
    measurement::drawMarkerText(Image1->Canvas(), x, text, colour);
    Label2->setCaption(text);
}

void TSpec::Speed()
{
    // Text that is not a whole number gives no speed: the readout keeps what it showed.
    if (!TSpinEdit->Readable())
        throw std::runtime_error(measurement::unreadableTemperature(TSpinEdit->Text()).toStdString());
    const double c = measurement::speedOfSoundKmh(TSpinEdit->Value());
    // Checked after the temperature, so unreadable text is reported even at the first marker.
    if (!(MarkerLeft > 0 && MarkerRight > 0))
        return;
    const double delta = measurement::hzPerColumn(BCheckBox->Checked(), sa::checkedAdd(Analyser->LastIndex, 1));
    const measurement::MarkerSpeed reading = measurement::markerSpeed(MarkerLeft, MarkerRight, delta, c);
    Label1->setCaption(measurement::speedText(reading.speed));
    Label1->setCaption(Label1->Caption() + measurement::resolutionText(reading.resolution));
    // Painted at once, so the speed is visible before PassByCurve() starts its analysis.
    Label1->repaint();
}
