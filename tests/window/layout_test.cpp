// SPDX-License-Identifier: GPL-3.0-or-later
// The main window as created: its controls, the start-up state, and the layout at other
// screen resolutions.

#include "window_fixture.h"

#include "platform/controls.h"
#include "platform/form.h"
#include "platform/spin_edit.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QSlider>

using namespace sa;

namespace {

// Compares the main window, as it stands after construction, with a table of its designed
// controls. One helper finds each widget by its object name and checks class, parent, position,
// size, caption and hint; it serves both the window from the fixture and windows built under a
// pretended screen resolution. The other checks cover initial states, tab order, the first
// picture's pixels and the centring on the screen.
struct ControlRow {
    const char* name;
    const char* className;
    const char* parent;
    QRect geometry;
    const char* caption; // text, title or label caption
    const char* hint;
};

// The designed layout: name, class, parent, left/top/width/height, caption, hint.
const ControlRow designedControls[] = {
    {"RunButton", "platform::TButton", "Spec", {8, 8, 49, 25}, "Run", "Echtzeitanalyse starten"},
    {"Button1", "platform::TButton", "Spec", {72, 8, 49, 25}, "Stop", "Echtzeitanalyse stoppen"},
    {"AmpCheckBox", "platform::TCheckBox", "Spec", {8, 40, 97, 17}, "Eingangs-AVR", "auto. Verstärkungsregelung vor der FFT"},
    {"GroupBox1", "platform::TGroupBox", "Spec", {8, 64, 121, 49}, "Hochpaßfilter", ""},
    {"HighCheckBox", "platform::TCheckBox", "GroupBox1", {8, 24, 41, 17}, "hart", "Bassfrequenzen löschen"},
    {"FilterCheckBox", "platform::TCheckBox", "GroupBox1", {56, 24, 57, 17}, "weich", "tiefe Töne abschwächen"},
    {"GroupBox2", "platform::TGroupBox", "Spec", {8, 128, 57, 89}, "Grafik", ""},
    {"BCheckBox", "platform::TCheckBox", "GroupBox2", {8, 16, 41, 17}, "breit", "Breite der grafischen Anzeige"},
    {"DCheckBox", "platform::TCheckBox", "GroupBox2", {8, 40, 41, 17}, "1D", "eindimensionale Anzeige"},
    {"LimitCheckBox", "platform::TCheckBox", "GroupBox2", {8, 64, 41, 17}, "SW", "keine Graustufen"},
    {"TrackBar1", "platform::TTrackBar", "Spec", {80, 120, 45, 129}, "", "Helligkeit / Austeuerung"},
    {"AvrCheckBox", "platform::TCheckBox", "Spec", {80, 248, 41, 17}, "AHR", "Helligkeitsautomatik des Displays"},
    {"Label2", "platform::TLabel", "Spec", {16, 304, -1, -1}, nullptr, "Zahl der Messungen/Sekunde"},
    {"TSpinEdit", "platform::TSpinEdit", "Spec", {64, 336, 57, 22}, "", "Lufttemperatur"},
    {"Label3", "platform::TLabel", "Spec", {0, 344, -1, -1}, "Temperatur", ""},
    {"Label4", "platform::TLabel", "Spec", {120, 344, -1, -1}, "°C", ""},
    {"Button2", "platform::TButton", "Spec", {8, 400, 113, 25}, "Ende", "Programm beenden"},
    {"ScrollBox1", "platform::TScrollBox", "Spec", {135, 16, 520, 407}, "", ""},
    {"Image1", "platform::TImage", "ScrollBox1Client", {2, 2, 513, 401}, "", "Mausklick zur Frequenz/Geschwindigkeitsmessung"},
    {"Label1", "platform::TLabel", "Spec", {0, 280, -1, -1}, "", ""},
};

// The caption is held differently by each kind of widget, so each is tried in turn. Kinds without
// one, such as the track bar, give a null string, which compares equal to the table's empty text.
QString captionOf(QWidget* w)
{
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        return b->text();
    if (auto* g = qobject_cast<QGroupBox*>(w))
        return g->title();
    if (auto* l = qobject_cast<platform::TLabel*>(w))
        return l->Caption();
    return QString();
}

void expectDesignedLayout(TSpec& window)
{
    for (const auto& row : designedControls) {
        SCOPED_TRACE(row.name);
        // The search goes through all levels, so controls inside group boxes are found from the
        // window too; their positions are relative to the parent, as in the table.
        auto* w = window.findChild<QWidget*>(QString::fromLatin1(row.name));
        // A fatal failure leaves only this helper: the remaining rows go unchecked, but the
        // calling test carries on.
        ASSERT_NE(w, nullptr);
        EXPECT_STREQ(w->metaObject()->className(), row.className);
        ASSERT_NE(w->parentWidget(), nullptr);
        EXPECT_EQ(w->parentWidget()->objectName(), QString::fromLatin1(row.parent));
        EXPECT_EQ(w->x(), row.geometry.x());
        EXPECT_EQ(w->y(), row.geometry.y());
        if (row.geometry.width() >= 0) { // labels size themselves to their text
            EXPECT_EQ(w->width(), row.geometry.width());
            EXPECT_EQ(w->height(), row.geometry.height());
        }
        // A null caption skips the check, while an empty one demands an empty text. Label2 has
        // null because its text is a rate set at start-up, of which StartUpState checks the
        // ending.
        if (row.caption) {
            EXPECT_EQ(captionOf(w), QString::fromUtf8(row.caption));
        }
        EXPECT_EQ(w->toolTip(), QString::fromUtf8(row.hint));
    }
}

} // namespace

TEST_F(WindowTest, ControlsAreAsDesigned)
{
    expectDesignedLayout(*window);
    TSpec& w = *window;

    EXPECT_TRUE(w.windowTitle().startsWith(QStringLiteral("Aurelix 1.60  by Brimsel (")));
    EXPECT_TRUE(w.windowTitle().endsWith(QLatin1Char(')')));
    EXPECT_EQ(w.Width(), 675);
    EXPECT_EQ(w.Height(), 465);
    EXPECT_EQ(w.font().pixelSize(), 11);
    EXPECT_TRUE(w.Label1->font().bold());
    EXPECT_EQ(w.Label1->font().pixelSize(), 11);
    // isVisibleTo() asks whether the label would show if the window did, so the answer does not
    // depend on the window being on the screen.
    EXPECT_FALSE(w.Label2->isVisibleTo(&w));
    EXPECT_TRUE(w.Label3->isVisibleTo(&w));

    // Initial states.
    EXPECT_TRUE(w.RunButton->isEnabled());
    EXPECT_TRUE(w.Button1->isEnabled());
    EXPECT_TRUE(w.AmpCheckBox->Checked());
    EXPECT_FALSE(w.HighCheckBox->Checked());
    EXPECT_TRUE(w.FilterCheckBox->Checked());
    EXPECT_TRUE(w.BCheckBox->Checked());
    EXPECT_FALSE(w.DCheckBox->Checked());
    EXPECT_FALSE(w.LimitCheckBox->Checked());
    EXPECT_TRUE(w.AvrCheckBox->Checked());
    EXPECT_EQ(w.TSpinEdit->Value(), 20);
    EXPECT_EQ(w.TSpinEdit->MinValue(), -20);
    EXPECT_EQ(w.TSpinEdit->MaxValue(), 45);
    EXPECT_EQ(w.TrackBar1->Min(), 1);
    EXPECT_EQ(w.TrackBar1->Max(), 20);
    EXPECT_EQ(w.TrackBar1->orientation(), Qt::Vertical);
    EXPECT_TRUE(w.TrackBar1->invertedAppearance()); // minimum at the top
    EXPECT_EQ(w.TrackBar1->tickPosition(), QSlider::TicksRight);
    EXPECT_EQ(w.TrackBar1->tickInterval(), 1);
    EXPECT_FALSE(w.ScrollBox1->VertScrollBarVisible());
    EXPECT_TRUE(w.ScrollBox1->HorzScrollBarVisible());
    EXPECT_EQ(w.LiveRecorder1->PCMFormat(), platform::TPcmFormat::Mono8Bit44100);
    EXPECT_EQ(w.LiveRecorder1->BufferCount(), 1);

    // Tab order through the focusable controls, group boxes' children in their place.
    const char* tabOrder[] = {"RunButton", "Button1", "ScrollBox1", "TrackBar1", "Button2", "AvrCheckBox",
                              "AmpCheckBox", "TSpinEdit", "HighCheckBox", "FilterCheckBox", "BCheckBox",
                              "DCheckBox", "LimitCheckBox"};
    QWidget* current = w.RunButton;
    // Starts at 1 because RunButton is the starting point; the 13 names give 12 steps, and the way
    // from the last control back to the first is not checked.
    for (std::size_t k = 1; k < std::size(tabOrder); ++k) {
        QWidget* next = current->nextInFocusChain();
        // The focus chain holds every widget of the window, also labels and the inner parts Qt
        // makes for its controls. Those without a name, with a "qt_" name or without focus are
        // passed over.
        while (next->objectName().isEmpty() || next->objectName().startsWith(QLatin1String("qt_"))
               || next->focusPolicy() == Qt::NoFocus)
            next = next->nextInFocusChain();
        EXPECT_EQ(next->objectName(), QString::fromLatin1(tabOrder[k])) << "after " << tabOrder[k - 1];
        // Goes on from the expected control and not from the one found, so one misplaced control
        // does not make all later steps fail.
        current = w.findChild<QWidget*>(QString::fromLatin1(tabOrder[k]));
    }
}

TEST_F(WindowTest, StartUpState)
{
    TSpec& w = *window;
    EXPECT_EQ(w.Analyser->LastIndex, 511);
    // Agrees with the last index above: 2 to the power 9 is 512 values, indexed 0 to 511.
    EXPECT_EQ(w.Analyser->FFTorder, 9);
    EXPECT_EQ(window->Raster.RasterRow, 50);
    EXPECT_EQ(window->MarkerLeft, 0);
    EXPECT_EQ(window->MarkerRight, 0);
    EXPECT_FALSE(window->Calibrating);
    EXPECT_EQ(w.Label1->Caption(), QString());
    EXPECT_EQ(w.TrackBar1->Position(), 12);
    EXPECT_FALSE(w.TrackBar1->isEnabled());
    // The rate itself is left open; only the unit is fixed.
    EXPECT_TRUE(w.Label2->Caption().endsWith(QStringLiteral(" Samples/s"))) << w.Label2->Caption().toStdString();
    EXPECT_GE(w.LiveRecorder1->BufferLength(), 51);

    // The calibration lines left rows 0 … 50 black in columns 0 … 511; the rest is white.
    ASSERT_TRUE(w.Image1->HasPicture());
    ASSERT_EQ(w.Image1->Picture().size(), QSize(513, 401));
    for (int y = 0; y < 401; ++y)
        for (int x = 0; x < 513; ++x) {
            // The picture is 513 pixels wide, so column 512 stays white even in the black rows 0
            // to 50. The assertion stops at the first wrong pixel, which spares up to 205713
            // messages.
            const platform::TColor expected = (y <= 50 && x <= 511) ? platform::clBlack : platform::clWhite;
            ASSERT_EQ(pixel(x, y), expected) << "pixel " << x << "," << y;
        }

    // Centred on the screen.
    const QSize screen = platform::ScreenSize();
    // Integer division drops a half pixel: on a screen 1920 wide the left edge is 1245 / 2 = 622.
    EXPECT_EQ(w.Left(), (screen.width() - 675) / 2);
    EXPECT_EQ(w.Top(), (screen.height() - 465) / 2);
}

// On a screen that is not at 96 pixels per inch the layout is scaled to the screen when the
// form is loaded and scaled back at start-up, so the designed pixel layout stands.
TEST(WindowResolution, DesignedLayoutOnOtherResolutions)
{
    // Scales up and down with sizes that do not come out even: a 49 pixel button is 61.25 wide at
    // 120, 73.5 at 144 and 36.75 at 72, and must still be exactly 49 afterwards.
    for (int ppi : {120, 144, 72}) {
        SCOPED_TRACE("screen " + std::to_string(ppi) + " ppi");
        // Must be set before the window is built, since the scaling happens during its
        // construction; hence a plain TEST that makes its own window.
        platform::setScreenPixelsPerInchOverride(ppi);
        EXPECT_FALSE(IsScreen96Dpi());
        TSpec window;
        // Zero ends the override, as the last check of this test confirms. Left in place, it would
        // carry over to later tests in the same process.
        platform::setScreenPixelsPerInchOverride(0);
        expectDesignedLayout(window);
        EXPECT_EQ(window.Width(), 675);
        EXPECT_EQ(window.font().pixelSize(), 11);
    }
    EXPECT_TRUE(IsScreen96Dpi());
}
