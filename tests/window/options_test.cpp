// SPDX-License-Identifier: GPL-3.0-or-later
// The option handlers, the temperature field's reading rules, and errors escaping handlers.

#include "window_fixture.h"

#include "app/calibration.h"
#include "platform/spin_edit.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLineEdit>
#include <QPalette>
#include <QScrollBar>
#include <QRegularExpression>
#include <QTest>

using namespace sa;

// Two clicks give the readout a text first. Before each switch the markers, the readout and the
// clear request are then set to values the switch must change, so the checks after it cannot pass
// on leftovers.
TEST_F(WindowTest, ViewWidthSwitchesLayoutAndResets)
{
    TSpec& w = *window;
    QTest::mouseClick(w.Image1, Qt::LeftButton, {}, QPoint(100, 5));
    QTest::mouseClick(w.Image1, Qt::RightButton, {}, QPoint(90, 5));
    ASSERT_FALSE(w.Label1->Caption().isEmpty());

    struct Step { bool wide; int windowWidth; int boxWidth; };
    // Narrow comes first because the box starts checked: setChecked() with the state it already
    // has emits no toggled signal, and the planted 7, 9 and "x" would stay. Both layouts keep 155
    // pixels beside the scroll box (419 - 264 and 675 - 520), while the image stays 513 wide and
    // is merely cut off in the narrow view.
    for (const Step& step : {Step{false, 419, 264}, Step{true, 675, 520}}) {
        SCOPED_TRACE(step.wide ? "wide" : "narrow");
        window->Raster.ClearRequest = false;
        window->MarkerLeft = 7;
        window->MarkerRight = 9;
        w.Label1->setCaption(QStringLiteral("x"));
        w.BCheckBox->setChecked(step.wide);
        EXPECT_EQ(w.Width(), step.windowWidth);
        EXPECT_EQ(w.ScrollBox1->width(), step.boxWidth);
        EXPECT_EQ(w.ScrollBox1->height(), 407);
        EXPECT_EQ(w.Height(), 465);
        EXPECT_EQ(w.Image1->Width(), 513);
        EXPECT_EQ(w.Image1->Height(), 401);
        EXPECT_FALSE(w.ScrollBox1->VertScrollBarVisible());
        EXPECT_FALSE(w.ScrollBox1->HorzScrollBarVisible());
        EXPECT_EQ(window->MarkerLeft, 0);
        EXPECT_EQ(window->MarkerRight, 0);
        EXPECT_EQ(w.Label1->Caption(), QString());
        EXPECT_EQ(w.Label2->Caption(), QString());
        EXPECT_TRUE(window->Raster.ClearRequest);

        // The next block blanks the image and lands on row 0.
        window->Raster.RasterRow = 77;
        for (int i = 0; i < 256; ++i)
            window->Analyser->SpectrumA[i].re = 0;
        // The clear request is still pending here, so this block starts over instead of going on
        // from row 77. Row 300 is far from the one row drawn, so black there comes from the
        // blanking and not from the block.
        w.Grafik();
        EXPECT_EQ(window->Raster.RasterRow, 0);
        EXPECT_EQ(pixel(512, 300), platform::clBlack);
    }
}

TEST_F(WindowTest, BrightnessAutomaticEnablesTrackBar)
{
    TSpec& w = *window;
    w.TrackBar1->setPosition(7);
    w.AvrCheckBox->setChecked(false);
    EXPECT_TRUE(w.TrackBar1->isEnabled());
    w.AvrCheckBox->setChecked(true);
    // Checking the box disables the bar for the user but keeps its position. The assignments that
    // follow are made while it is disabled and still take effect.
    EXPECT_FALSE(w.TrackBar1->isEnabled());
    EXPECT_EQ(w.TrackBar1->Position(), 7);
    // Assigned positions clamp to 1 … 20.
    w.TrackBar1->setPosition(99);
    EXPECT_EQ(w.TrackBar1->Position(), 20);
    w.TrackBar1->setPosition(-4);
    EXPECT_EQ(w.TrackBar1->Position(), 1);
}

TEST(SpinEditReading, TextRules)
{
    // Whole numbers, an empty field and a lone sign are read; anything else is marked unreadable
    // (drawn red) and its value is the minimum only for callers that do not ask.
    struct Case { const char* text; int value; bool readable; };
    // The limits -20 and 45 play no part in reading: 99 and -30 come back as typed. A leading
    // blank or plus sign is accepted, a trailing blank is not, and 99999999999 does not fit an
    // int. The smallest int is written as -2147483647 - 1 because the literal 2147483648 is itself
    // too large for a 32-bit int.
    const Case cases[] = {
        {"20", 20, true},        {"", -20, true},          {"-", -20, true},     {"99", 99, true},
        {"-30", -30, true},      {"  7", 7, true},         {"+5", 5, true},      {"-2147483648", -2147483647 - 1, true},
        {"7 ", -20, false},      {"1.5", -20, false},      {"12,5", -20, false}, {"abc", -20, false},
        {"99999999999", -20, false},
    };
    platform::TSpinEdit edit;
    edit.setMinValue(-20);
    edit.setMaxValue(45);
    const QColor normal = edit.palette().color(QPalette::Text);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        edit.setText(QString::fromLatin1(c.text));
        EXPECT_EQ(edit.Value(), c.value);
        EXPECT_EQ(edit.Readable(), c.readable);
        // The embedded line edit draws the text, so its palette is the one that shows the red.
        const QColor shown = edit.findChild<QLineEdit*>()->palette().color(QPalette::Text);
        EXPECT_EQ(shown, c.readable ? normal : QColor(Qt::red));
    }
}

TEST_F(WindowTest, SpinEditLimitsApplyOnStepAndFocusLoss)
{
    TSpec& w = *window;
    w.show();
    w.activateWindow();
    // Keyboard focus only moves within an active window; without this wait the focus checks below
    // could time out.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    auto* edit = w.TSpinEdit;

    struct Case { const char* typed; int whileTyping; int afterFocusLoss; };
    const Case cases[] = {{"99", 99, 45}, {"-30", -30, -20}, {"12", 12, 12}, {"", -20, -20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        edit->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return edit->hasFocus(); }));
        // Emptied first so that the keys do not add to the value left by the previous case.
        edit->setText(QString());
        QTest::keyClicks(edit, QString::fromLatin1(c.typed));
        EXPECT_EQ(edit->Value(), c.whileTyping);
        w.RunButton->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !edit->hasFocus(); }));
        EXPECT_EQ(edit->Value(), c.afterFocusLoss);
    }

    // Arrow keys step within the limits.
    edit->setFocus();
    edit->setValue(44);
    QTest::keyClick(edit, Qt::Key_Up);
    EXPECT_EQ(edit->Value(), 45);
    QTest::keyClick(edit, Qt::Key_Up);
    EXPECT_EQ(edit->Value(), 45);
    edit->setValue(-19);
    QTest::keyClick(edit, Qt::Key_Down);
    QTest::keyClick(edit, Qt::Key_Down);
    EXPECT_EQ(edit->Value(), -20);
    // A step down from 99 would give 98, which is still above the maximum, so the result is 45.
    // Limiting before the step would have given 44.
    edit->setText(QStringLiteral("99"));
    QTest::keyClick(edit, Qt::Key_Down);
    EXPECT_EQ(edit->Value(), 45);
}

namespace {
// An object whose event handler fails, for the application's own error path.
class FailingObject : public QObject {
public:
    // Only the posted User event fails; the others go to QObject as usual.
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::User)
            throw std::runtime_error("Testfehler im Ereignis");
        return QObject::event(e);
    }
};
} // namespace

// An error escaping a handler reaches the message box, and the window goes on working.
TEST_F(WindowTest, ErrorsEscapingHandlersAreShownAndTheWindowGoesOn)
{
    FailingObject failing;
    // The event queue takes ownership of the event, hence the new. Delivery waits for
    // processEvents(), so the exception is thrown inside event dispatch and not in a direct call
    // from the test.
    QCoreApplication::postEvent(&failing, new QEvent(QEvent::User));
    QCoreApplication::processEvents();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0], QStringLiteral("Testfehler im Ereignis"));

    // A failing click handler: the temperature below absolute zero.
    window->TSpinEdit->setText(QStringLiteral("-500"));
    QTest::mouseClick(window->Image1, Qt::LeftButton, {}, QPoint(10, 5));
    EXPECT_EQ(messages.size(), 2);
    window->TSpinEdit->setValue(20);
    QTest::mouseClick(window->Image1, Qt::LeftButton, {}, QPoint(100, 5));
    QTest::mouseClick(window->Image1, Qt::RightButton, {}, QPoint(90, 5));
    // 1234.606 km/h × (100 - 90) / (100 + 90) = 64.979, shown as 65.0: the earlier failures left
    // nothing behind in the markers or the temperature.
    EXPECT_EQ(window->Label1->Caption(), QStringLiteral(" 65.0 km/h (±  6.5) "));
    EXPECT_EQ(messages.size(), 2);
}

TEST(Calibration, BlockSizeTable)
{
    // The rows fit 48.51 samples per unit of `longest`, rounded down and at least 2048: 43 gives
    // 2085.93, so 2085, while 42 gives 2037 and is raised to 2048. The buffer length fits samples
    // / 44.1, rounded, plus 5: 2910 gives 66 + 5 = 71. In each row the block's bytes exceed the
    // samples.
    struct Case { int longest; int samples; int bufferLength; unsigned bytes; int perSecond; };
    const Case cases[] = {
        {0, 2048, 51, 2249, 21},   {42, 2048, 51, 2249, 21},   {43, 2085, 52, 2293, 21},
        {44, 2134, 53, 2337, 20},  {60, 2910, 71, 3131, 15},   {100, 4851, 115, 5072, 9},
        {300, 14553, 335, 14774, 3},
    };
    platform::TLiveRecorder recorder;
    for (const auto& c : cases) {
        SCOPED_TRACE("longest " + std::to_string(c.longest));
        EXPECT_EQ(calibration::calibratedBlockSamples(c.longest), c.samples);
        EXPECT_EQ(calibration::calibratedBufferLength(c.samples), c.bufferLength);
        recorder.setBufferLength(calibration::calibratedBufferLength(c.samples));
        EXPECT_EQ(recorder.BlockBytes(), c.bytes);
        // Integer division drops the fraction: 2134 samples give 20 blocks a second, not 20.67.
        EXPECT_EQ(calibration::SampleRate / c.samples, c.perSecond);
    }
    // At the 44100 samples per second the table fits, 48696 is the first value whose product with
    // the rate, 2147493600, passes the largest 32-bit int, 2147483647.
    EXPECT_THROW(calibration::calibratedBlockSamples(48696), EIntOverflow);
    EXPECT_THROW(calibration::calibratedBufferLength(3000000), ERangeError);
}

TEST(Calibration, RunTimeRoundsHalvesToEven)
{
    struct Case { long long counts; long long frequency; int ms; };
    // 2500 counts at 1000000 a second are 2.5 ms and go to the even 2, 3500 are 3.5 ms and go to
    // 4; 2501 is past the half and goes up to 3.
    const Case cases[] = {
        {2500, 1000000, 2}, {3500, 1000000, 4}, {2501, 1000000, 3}, {0, 1000000, 0},
        {12'000'000, 1'000'000'000, 12}, {4'500'000, 1'000'000'000, 4},
    };
    // The start count of 1000 is arbitrary: only the difference between the two counts matters.
    for (const auto& c : cases)
        EXPECT_EQ(calibration::runTimeMs(1000, 1000 + c.counts, c.frequency), c.ms) << c.counts << "/" << c.frequency;
}

TEST_F(WindowTest, RunTimeCaption)
{
    window->Startzeit();
    window->Stopzeit();
    // The number follows the literal text directly; two calls in a row take about no time.
    const QString caption = window->Label2->Caption();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Laufzeit:  mSek\\.[0-9]+$")).match(caption).hasMatch())
        << caption.toStdString();
    EXPECT_LE(window->LastRunTime, 1);
    // A billion counts a second makes one count a nanosecond.
    EXPECT_EQ(window->CounterFrequency, 1'000'000'000);
}
