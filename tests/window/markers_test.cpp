// SPDX-License-Identifier: GPL-3.0-or-later
// Frequency markers and the speed readout, driven by simulated mouse clicks on the image.

#include "window_fixture.h"

#include "measurement/doppler.h"
#include "measurement/readout.h"
#include "platform/spin_edit.h"

#include <QTest>

using namespace sa;

namespace {

constexpr int H = 401;

class MarkerTest : public WindowTest {
protected:
    void click(Qt::MouseButton button, int x) { QTest::mouseClick(window->Image1, button, {}, QPoint(x, 200)); }
    QString readout() const { return window->Label1->Caption(); }
    QString label2() const { return window->Label2->Caption(); }
};

} // namespace

TEST_F(MarkerTest, SpeedReadouts)
{
    struct Case { bool wide; int left; int right; int temperature; const char* expected; };
    const Case cases[] = {
        {true, 100, 90, 20, " 65.0 km/h (±  6.5) "},
        {true, 100, 100, 20, "  0.0 km/h (±  6.2) "},
        {true, 300, 280, 20, " 42.6 km/h (±  2.1) "},
        {false, 300, 280, 20, " 42.6 km/h (±  2.1) "}, // the column width cancels
        {false, 90, 100, 20, " 65.0 km/h (±  6.5) "},
        {true, 10, 500, 20, "1186.2 km/h (±  2.4) "},   // a field wider than 5 is never cut
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        if (window->BCheckBox->Checked() != c.wide)
            window->BCheckBox->setChecked(c.wide); // resets both markers and the readout
        window->TSpinEdit->setValue(c.temperature);
        click(Qt::LeftButton, c.left);
        click(Qt::RightButton, c.right);
        EXPECT_EQ(readout(), QString::fromUtf8(c.expected));
        EXPECT_EQ(window->MarkerLeft, c.left);
        EXPECT_EQ(window->MarkerRight, c.right);
    }
}

TEST_F(MarkerTest, FrequencyTexts)
{
    struct Case { bool wide; int x; const char* expected; };
    const Case cases[] = {
        {true, 1, "11 Hz"}, {false, 1, "22 Hz"}, {true, 512, "5513 Hz"}, {false, 256, "5513 Hz"},
        {true, 100, "1077 Hz"}, {true, 0, "0 Hz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        if (window->BCheckBox->Checked() != c.wide)
            window->BCheckBox->setChecked(c.wide);
        click(Qt::LeftButton, c.x);
        EXPECT_EQ(label2(), QString::fromUtf8(c.expected));
    }
}

TEST_F(MarkerTest, LinesTextsAndErasing)
{
    auto& canvas = window->Image1->Canvas();
    canvas.Brush.Color = platform::clWhite;
    canvas.FillRect(0, 0, 513, H);
    canvas.Brush.Color = platform::clBlack;

    click(Qt::LeftButton, 200);
    const QSize text = canvas.TextExtent(QStringLiteral("2153 Hz"));
    for (int y = text.height(); y < H; ++y)
        ASSERT_EQ(pixel(200, y), platform::clGreen) << "row " << y;
    EXPECT_EQ(pixel(200 + text.width() - 1, 1), platform::clBlack); // text background: the black brush
    EXPECT_EQ(readout(), QString()); // one marker only: readout unchanged

    // The right marker runs bottom to top: rows H-1 … 1.
    click(Qt::RightButton, 400);
    EXPECT_EQ(pixel(400, H - 1), platform::clRed);
    EXPECT_EQ(pixel(400, text.height()), platform::clRed);
    EXPECT_FALSE(readout().isEmpty());

    // Moving the left marker: the old column turns black over rows 1 … H-1 and its text box black.
    click(Qt::LeftButton, 300);
    for (int y = 1; y < H; ++y)
        ASSERT_EQ(pixel(200, y), platform::clBlack) << "row " << y;
    for (int x = 200; x < 200 + text.width(); ++x)
        for (int y = 0; y < text.height(); ++y)
            ASSERT_EQ(pixel(x, y), platform::clBlack) << x << "," << y;
    EXPECT_EQ(pixel(300, H - 1), platform::clGreen);
    EXPECT_EQ(label2(), QStringLiteral("3230 Hz"));
    EXPECT_EQ(canvas.Font.Color, platform::clGreen);
}

TEST_F(MarkerTest, MiddleButtonAndMarkerAtZero)
{
    click(Qt::LeftButton, 100);
    click(Qt::RightButton, 90);
    const QString before = readout();
    const QImage image = window->Image1->Picture().copy();
    click(Qt::MiddleButton, 250);
    EXPECT_EQ(readout(), before);
    EXPECT_EQ(window->Image1->Picture(), image);

    // A marker at 0 counts as none: the readout stays, and the next click does not erase it.
    click(Qt::LeftButton, 0);
    EXPECT_EQ(window->MarkerLeft, 0);
    EXPECT_EQ(readout(), before);
    EXPECT_EQ(pixel(0, 300), platform::clGreen);
    click(Qt::LeftButton, 50);
    EXPECT_EQ(pixel(0, 300), platform::clGreen);
}

// Before any fill, the text background is the canvas's initial brush: white.
TEST(MarkerBeforeFill, TextOnWhite)
{
    platform::TImage image;
    image.resize(513, 401);
    auto& canvas = image.Canvas();
    canvas.Font.Color = platform::clGreen;
    canvas.TextOut(10, 0, QStringLiteral("1077 Hz"));
    const QSize box = canvas.TextExtent(QStringLiteral("1077 Hz"));
    int green = 0;
    for (int x = 10; x < 10 + box.width(); ++x)
        for (int y = 0; y < box.height(); ++y) {
            const platform::TColor c = canvas.Pixel(x, y);
            ASSERT_TRUE(c == platform::clWhite || c == platform::clGreen) << x << "," << y;
            green += c == platform::clGreen;
        }
    EXPECT_GT(green, 10);
}

TEST_F(MarkerTest, TemperatureAndReadingRules)
{
    EXPECT_NEAR(measurement::speedOfSoundKmh(20), 1234.606, 1e-3);
    EXPECT_NEAR(measurement::speedOfSoundKmh(-20), 1147.288, 1e-3);
    EXPECT_NEAR(measurement::speedOfSoundKmh(45), 1286.173, 1e-3);

    // An empty field reads as -20.
    window->TSpinEdit->setText(QString());
    click(Qt::LeftButton, 100);
    click(Qt::RightButton, 90);
    EXPECT_EQ(readout(), QStringLiteral(" 60.4 km/h (±  6.0) "));
    EXPECT_TRUE(messages.isEmpty());
}

// Text that is no whole number gives no speed: a click says why and the readout keeps its text,
// for a decimal with either separator and for a word alike.
TEST_F(MarkerTest, UnreadableTemperatureGivesNoSpeed)
{
    click(Qt::LeftButton, 100);
    click(Qt::RightButton, 90);
    const QString before = readout();
    ASSERT_EQ(before, QStringLiteral(" 65.0 km/h (±  6.5) "));
    const char* typed[] = {"12,5", "12.5", "abc"};
    for (const char* text : typed) {
        SCOPED_TRACE(text);
        messages.clear();
        window->TSpinEdit->setText(QString::fromLatin1(text));
        click(Qt::RightButton, 80);
        ASSERT_EQ(messages.size(), 1);
        EXPECT_EQ(messages[0], QStringLiteral("Die Temperatur „%1“ ist keine ganze Zahl: bitte ganze Grad Celsius eingeben.")
                                   .arg(QString::fromLatin1(text)));
        EXPECT_EQ(readout(), before);
    }
}

// Below absolute zero (only while out-of-range text stands in the field) the click raises a
// clear error instead of showing NaN; the readout keeps its text and the window goes on.
TEST_F(MarkerTest, BelowAbsoluteZeroRaisesError)
{
    click(Qt::LeftButton, 100);
    click(Qt::RightButton, 90);
    const QString before = readout();
    window->TSpinEdit->setText(QStringLiteral("-300"));
    click(Qt::RightButton, 80);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(QStringLiteral("-300 °C"))) << messages[0].toStdString();
    EXPECT_EQ(readout(), before);
    EXPECT_FALSE(readout().contains(QStringLiteral("nan")));

    window->TSpinEdit->setText(QStringLiteral("20"));
    click(Qt::RightButton, 90);
    EXPECT_EQ(readout(), QStringLiteral(" 65.0 km/h (±  6.5) "));
    EXPECT_EQ(messages.size(), 1);
}

TEST(ReadoutFormat, FixedPointFields)
{
    struct Case { double v; int width; int decimals; const char* expected; };
    const Case cases[] = {
        {64.979, 5, 1, " 65.0"}, {6.497, 5, 1, "  6.5"}, {1234.6, 5, 1, "1234.6"}, {0.0, 5, 1, "  0.0"},
        {0.25, 5, 1, "  0.3"},   {0.75, 5, 1, "  0.8"}, {12345.67, 5, 1, "12345.7"},
        {5512.5, 0, 0, "5513"},  {1076.66015625, 0, 0, "1077"}, {2.5, 0, 0, "3"}, {10.7666015625, 0, 0, "11"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(measurement::formatFixed(c.v, c.width, c.decimals), QString::fromLatin1(c.expected)) << c.v;
}
