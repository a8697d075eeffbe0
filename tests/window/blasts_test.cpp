// SPDX-License-Identifier: GPL-3.0-or-later
// A horn sounded in blasts, the pass in a gap between them, played from a file and measured with the
// two markers on one tone in different blasts: the curve's speed, a hint that the pass was not heard,
// no curve drawn across the gap, and the same answer for clicks a few columns or rows off.

#include "window_fixture.h"
#include "played_pass.h"

#include "support/run_events.h"

#include "app/pass_by.h"
#include "measurement/doppler.h"
#include "passby/synthetic.h"
#include "sound_files.h"

#include <QRegularExpression>
#include <QTest>

#include <cmath>

namespace {

class Blasts : public WindowTest {
protected:
    soundfiles::TempFolder folder;
    synthetic::PassBy truth;
    static constexpr double Tone = 392.0; // Hz, the chord's lowest

    // A chord of three tones a major third apart at 100 km/h, 8 m away, in blasts; the pass at 4 s
    // falls in a gap of 1.6 s.
    void play()
    {
        truth.speedKmh = 100.0;
        truth.distance = 8.0;
        truth.temperature = 20.0; // the window's temperature at start
        truth.passTime = 4.0;
        truth.duration = 8.0;
        truth.tones = {Tone, Tone * 1.26, Tone * 1.26 * 1.26};
        truth.levels = {0.6, 0.6, 0.6};
        truth.blasts = {{0.3, 1.6}, {2.0, 3.2}, {4.8, 6.0}, {6.4, 7.6}};
        truth.sampleRate = 48000.0;
        playPass(*window, truth, folder.file("horn.wav"), 20000);
    }

    // A tone (the lowest unless named) clicked at heard time t, `columns` and `rows` off.
    void click(Qt::MouseButton button, double t, int columns, int rows, double tone = Tone)
    {
        const double hzPerColumn = measurement::hzPerColumn(window->BCheckBox->Checked(), window->Analyser->LastIndex + 1);
        const int column = static_cast<int>(std::lround(synthetic::heardAt(truth, tone, t) / hzPerColumn)) + columns;
        QTest::mouseClick(window->Image1, button, {}, QPoint(column, rowNearest(*window, t) + rows));
    }

    // Heard time of emission time tau.
    double heard(double tau) const
    {
        const double c = 20.03 * std::sqrt(truth.temperature + 273.15), v = truth.speedKmh / 3.6;
        return tau + std::hypot(truth.distance, v * (tau - truth.passTime)) / c;
    }
};

} // namespace

TEST_F(Blasts, MarkersOnOneToneInTwoBlastsGiveTheSpeedWithoutThePass)
{
    play();
    // In the middle of the second blast and of the third.
    const double approach = heard(2.6), recede = heard(5.4);
    struct Offset {
        int columns, rows;
    };
    const Offset offsets[] = {{0, 0}, {2, 0}, {-2, 0}, {0, 5}, {0, -5}, {2, -5}, {-2, 5}};
    for (const Offset& off : offsets) {
        SCOPED_TRACE(testing::Message() << "clicks " << off.columns << " columns, " << off.rows << " rows off");
        click(Qt::LeftButton, approach, off.columns, off.rows);
        click(Qt::RightButton, recede, -off.columns, -off.rows);
        const QString caption = window->CurveLabel->Caption();
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("^Kurve: ([0-9.]+) km/h \\(± ([0-9.]+)\\)$")).match(caption);
        ASSERT_TRUE(m.hasMatch()) << caption.toStdString() << " / " << window->CurveLabel->toolTip().toStdString();
        const double kmh = m.captured(1).toDouble(), u = m.captured(2).toDouble();
        EXPECT_LE(std::abs(kmh - truth.speedKmh), std::max(1.0, 0.015 * truth.speedKmh)) << caption.toStdString();
        EXPECT_LE(std::abs(kmh - truth.speedKmh), 2.5 * u + 0.05) << caption.toStdString();
        EXPECT_TRUE(window->CurveLabel->toolTip().endsWith(QStringLiteral("Vorbeifahrt nicht gehört")))
            << window->CurveLabel->toolTip().toStdString();
        // No curve in the gap around the pass: no drawn point on the rows between the blasts.
        const int gapFrom = rowNearest(*window, heard(3.2) + 0.2), gapTo = rowNearest(*window, heard(4.8) - 0.2);
        ASSERT_TRUE(window->Curve);
        int inGap = 0;
        for (const QPolygon& line : window->Image1->Overlay())
            for (const QPoint& p : line)
                inGap += p.y() > gapFrom && p.y() < gapTo;
        EXPECT_EQ(inGap, 0) << "rows " << gapFrom << " to " << gapTo;
        EXPECT_FALSE(window->Image1->Overlay().isEmpty());
    }
}

// Each tone of the chord clicked in two blasts, and the clicks a few columns or rows off: one answer,
// every reading within the ± of the first (to the tenth shown), since the same path takes in every
// line whichever was clicked.
TEST_F(Blasts, EachToneOfTheChordClickedGivesOneAnswer)
{
    play();
    const double approach = heard(2.6), recede = heard(5.4);
    struct Offset {
        int columns, rows;
    };
    const Offset offsets[] = {{0, 0}, {2, -5}, {-2, 5}};
    double first = 0.0, firstU = 0.0;
    for (const double tone : truth.tones)
        for (const Offset& off : offsets) {
            SCOPED_TRACE(testing::Message() << tone << " Hz, clicks " << off.columns << " columns, " << off.rows << " rows off");
            click(Qt::LeftButton, approach, off.columns, off.rows, tone);
            click(Qt::RightButton, recede, -off.columns, -off.rows, tone);
            const QString caption = window->CurveLabel->Caption();
            const QRegularExpressionMatch m =
                QRegularExpression(QStringLiteral("^Kurve: ([0-9.]+) km/h \\(± ([0-9.]+)\\)$")).match(caption);
            ASSERT_TRUE(m.hasMatch()) << caption.toStdString() << " / " << window->CurveLabel->toolTip().toStdString();
            const double kmh = m.captured(1).toDouble(), u = m.captured(2).toDouble();
            if (first == 0.0) {
                first = kmh;
                firstU = u;
            }
            EXPECT_LE(std::abs(kmh - first), std::max(u, firstU) + 0.1) << caption.toStdString() << " against " << first;
            EXPECT_LE(std::abs(kmh - truth.speedKmh), std::max(1.0, 0.015 * truth.speedKmh)) << caption.toStdString();
        }
}

// Both markers on the approach side, in the first and the second blast: the same short refusal for
// every offset of the clicks, its reason in the hint, and no curve.
TEST_F(Blasts, MarkersOnOneSideGiveTheSameRefusalForClicksAFewColumnsOrRowsOff)
{
    play();
    const double first = heard(1.0), second = heard(2.6);
    struct Offset {
        int columns, rows;
    };
    const Offset offsets[] = {{0, 0}, {2, 0}, {-2, 0}, {0, 5}, {0, -5}, {2, -5}, {-2, 5}};
    QString reason;
    for (const Offset& off : offsets) {
        SCOPED_TRACE(testing::Message() << "clicks " << off.columns << " columns, " << off.rows << " rows off");
        click(Qt::LeftButton, first, off.columns, off.rows);
        click(Qt::RightButton, second, -off.columns, -off.rows);
        EXPECT_EQ(window->CurveLabel->Caption(), QStringLiteral("Kurve: nicht messbar"));
        const QString hint = window->CurveLabel->toolTip();
        if (reason.isEmpty())
            reason = hint;
        EXPECT_EQ(hint, reason);
        EXPECT_FALSE(hint.isEmpty());
        EXPECT_TRUE(window->Image1->Overlay().isEmpty());
    }
    RecordProperty("hint", reason.toStdString());
}
