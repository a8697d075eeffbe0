// SPDX-License-Identifier: GPL-3.0-or-later
#include "pass_by.h"
#include "tspec.h"

#include "analysis/checked.h"
#include "analysis/block_analyser.h"
#include "measurement/doppler.h"
#include "measurement/markers.h"
#include "measurement/readout.h"
#include "passby/passby.h"

#include <QPolygon>

#include <cmath>

// Fits the curve through both markers from the stored blocks and draws it. With a marker missing
// it returns before clearing, so a curve found by the search stays.
void TSpec::PassByCurve()
{
    if (!(MarkerLeft > 0 && MarkerRight > 0))
        return;
    // Cleared before any check, so a refusal never stands beside an older curve.
    ClearPassByCurve();
    if (!TSpinEdit->Readable()) {
        CurveLabel->setCaption(measurement::curveRefusal());
        CurveLabel->setToolTip(measurement::unreadableTemperature(TSpinEdit->Text()));
        return;
    }

    const double delta = measurement::hzPerColumn(BCheckBox->Checked(), sa::checkedAdd(Analyser->LastIndex, 1));
    // A click stands for the middle of its row's block.
    const auto leftTime = Frames.centreOfRow(MarkerLeftRow, passby::DefaultSampleRate);
    const auto rightTime = Frames.centreOfRow(MarkerRightRow, passby::DefaultSampleRate);
    if (!leftTime || !rightTime) {
        CurveLabel->setCaption(QStringLiteral("Kurve: keine Aufnahme hinter den Marken"));
        return;
    }

    passby::Markers markers{{MarkerLeft * delta, *leftTime}, {MarkerRight * delta, *rightTime}};
    // Time decides the roles, not the button: with left at 5.0 s and right at 3.0 s, the right
    // marker becomes the approach. Frequency and time are swapped together.
    if (markers.recede.time < markers.approach.time)
        std::swap(markers.approach, markers.recede);
    passby::Options options;
    options.context = &Analyses;
    options.temperature = TSpinEdit->Value();
    options.markers = markers;
    const std::vector<passby::Frame> frames = Frames.frames();
    const passby::Result result = passby::analyse(frames, options);
    if (!result.ok) {
        // One short line beside the controls; the whole reason in the hint.
        CurveLabel->setCaption(measurement::curveRefusal());
        CurveLabel->setToolTip(QString::fromStdString(result.reason));
        return;
    }

    CurveLabel->setCaption(measurement::curveText(result.speed, result.speedUncertainty));
    // Distance and closest moment are given only where the pass itself was heard.
    CurveLabel->setToolTip(result.passHeard ? measurement::curveHint(result.sourceFrequency, result.distance, result.closestHeard())
                                            : measurement::curveHintUnheard(result.sourceFrequency));

    Image1->setOverlay(curveLines(result), app::CurveColour);
    Curve = result;
    // Kept with the curve, as the temperature field can change afterwards.
    CurveTemperature = options.temperature;
}

// Turns a result into polygons in picture coordinates, column for frequency and row for time. An
// empty list means no row shows the curve any more; callers rely on that to drop or refuse it.
QList<QPolygon> TSpec::curveLines(const passby::Result& result) const
{
    const double delta = measurement::hzPerColumn(BCheckBox->Checked(), sa::checkedAdd(Analyser->LastIndex, 1));
    // Each fitted line over the rows where it was heard, broken where the rows wrap around and across
    // gaps in which the source was silent: there the curve is only the model's.
    QList<QPolygon> lines;
    const std::vector<int> rows = Frames.rowsInTimeOrder();
    // A result without tones still gets one round, with tone 0.
    for (int tone = 0; tone < static_cast<int>(std::max<std::size_t>(result.tones.size(), 1)); ++tone) {
        QPolygon line;
        int previousRow = -2;
        for (const int row : rows) {
            const double t = *Frames.centreOfRow(row, passby::DefaultSampleRate);
            const double x = result.frequencyAt(t, tone) / delta;
            const bool drawn = std::isfinite(x) && result.heardAround(t);
            // Rows 498, 499, 0, 1 in time order give two lines: 0 does not follow 499, and joining
            // them would draw a stroke across the whole picture.
            if ((row != previousRow + 1 || !drawn) && !line.isEmpty()) {
                lines.append(line);
                line.clear();
            }
            if (drawn)
                line.append(QPoint(static_cast<int>(std::lround(x)), row));
            previousRow = row;
        }
        // The loop stores a line only at a break, so the last one is added here.
        if (!line.isEmpty())
            lines.append(line);
    }
    return lines;
}

// Needs FoundCurve to be set. TakeBlock() calls it after each block, so the overlay shrinks as new
// rows replace those of the pass.
void TSpec::drawFoundCurve()
{
    const QList<QPolygon> lines = curveLines(*FoundCurve);
    if (lines.isEmpty()) {
        // Every row it lay on is drawn over.
        Image1->clearOverlay();
        // Ends the redrawing, since TakeBlock() comes here only while a curve is set.
        FoundCurve.reset();
        return;
    }
    Image1->setOverlay(lines, app::CurveColour);
}

// The markers' curve and the found one share one overlay, so both are forgotten together. The
// markers themselves stay.
void TSpec::ClearPassByCurve()
{
    CurveLabel->setCaption(QString());
    CurveLabel->setToolTip(QString());
    Image1->clearOverlay();
    Curve.reset();
    FoundCurve.reset();
}
