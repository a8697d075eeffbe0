// SPDX-License-Identifier: GPL-3.0-or-later
// The spectrogram and trace renderer, pixel for pixel.

#include "window_fixture.h"

#include "display/renderer.h"

#include <cmath>
#include <functional>
#include <vector>

using namespace sa;
using display::levelColour;

namespace {

constexpr int W = 513;
constexpr int H = 401;
constexpr int Bins = 256;

class RendererTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        window->AvrCheckBox->setChecked(false); // fixed gain unless a test turns it on
        setGainExponent(0);
    }

    // Position for gain 2^exponent: Max - Position - 10 = exponent.
    void setGainExponent(int exponent) { window->TrackBar1->setPosition(20 - 10 - exponent); }

    void setSpectrum(const std::function<double(int)>& value)
    {
        for (int i = 0; i < Bins; ++i)
            window->Analyser->SpectrumA[i].re = value(i);
    }

    // Draws one line of the given levels (gain 1).
    void drawLevels(const std::vector<double>& levels)
    {
        setSpectrum([&](int i) { return i < static_cast<int>(levels.size()) ? levels[i] : 0.0; });
        window->Grafik();
    }

    void fillImage(platform::TColor colour)
    {
        auto& canvas = window->Image1->Canvas();
        canvas.Brush.Color = colour;
        canvas.FillRect(0, 0, W, H);
    }
};

} // namespace

TEST_F(RendererTest, RowAdvanceAndBlanking)
{
    fillImage(platform::clWhite);
    window->Raster.RasterRow = -1;
    drawLevels({});
    EXPECT_EQ(window->Raster.RasterRow, 0);
    EXPECT_EQ(pixel(5, 0), platform::clBlack);
    EXPECT_EQ(pixel(5, 1), platform::clWhite);

    // From the last row back to row 0, nothing else blanked.
    window->Raster.RasterRow = H - 1;
    drawLevels({});
    EXPECT_EQ(window->Raster.RasterRow, 0);
    EXPECT_EQ(pixel(5, 200), platform::clWhite);

    // A clear request blanks the whole image, draws on row 0 and is cleared.
    window->Raster.RasterRow = 17;
    window->Raster.ClearRequest = true;
    drawLevels({300, 300});
    EXPECT_EQ(window->Raster.RasterRow, 0);
    EXPECT_FALSE(window->Raster.ClearRequest);
    EXPECT_EQ(pixel(1, 0), platform::clWhite); // the new line
    EXPECT_EQ(pixel(512, 0), platform::clBlack);
    EXPECT_EQ(pixel(5, 200), platform::clBlack);
    EXPECT_EQ(pixel(512, 400), platform::clBlack);
    EXPECT_EQ(window->Image1->Canvas().Brush.Color, platform::clBlack);
}

TEST_F(RendererTest, LevelsAndGain)
{
    struct Case { double value; int exponent; platform::TColor expected; };
    const Case cases[] = {
        {254.9, 0, levelColour(254)},
        {254.9, 0, 0x00FEFE},
        {255.0, 0, platform::clWhite},
        {100000, 0, platform::clWhite},
        {0.99, 0, platform::clBlack},
        {1.0, 0, 0x000101},
        {64, -6, 0x000101},      // gain 1/64 (Position 16)
        {0.5, 9, platform::clWhite},       // gain 512 (Position 1): level 256 clamps to white
        {3, 3, levelColour(24)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("value " + std::to_string(c.value) + " exponent " + std::to_string(c.exponent));
        setGainExponent(c.exponent);
        window->BCheckBox->setChecked(false);
        drawLevels({c.value});
        EXPECT_EQ(pixel(1, window->Raster.RasterRow), c.expected);
    }
}

TEST_F(RendererTest, NarrowView)
{
    window->BCheckBox->setChecked(false);
    window->Raster.ClearRequest = false;
    fillImage(platform::clWhite);
    window->Raster.RasterRow = 9;
    std::vector<double> ramp(Bins);
    for (int i = 0; i < Bins; ++i)
        ramp[i] = i;
    drawLevels(ramp);
    EXPECT_EQ(window->Raster.RasterRow, 10);
    EXPECT_EQ(pixel(0, 10), platform::clWhite); // column 0 is never drawn
    for (int i = 0; i < Bins; ++i)
        ASSERT_EQ(pixel(i + 1, 10), levelColour(i)) << "bin " << i;
    EXPECT_EQ(pixel(257, 10), platform::clWhite);
}

TEST_F(RendererTest, WideViewBlendsNeighbours)
{
    fillImage(platform::clWhite);
    std::vector<double> levels(Bins);
    for (int i = 0; i < Bins; ++i)
        levels[i] = (i * 37) % 300;
    drawLevels(levels);
    const int row = window->Raster.RasterRow;
    auto drawn = [&](int i) { return std::min(255, static_cast<int>(levels[i])); };
    EXPECT_EQ(pixel(0, row), levelColour(drawn(0)));
    EXPECT_EQ(pixel(1, row), levelColour(drawn(0)));
    for (int i = 1; i < Bins; ++i) {
        ASSERT_EQ(pixel(2 * i + 1, row), levelColour(drawn(i))) << "bin " << i;
        ASSERT_EQ(pixel(2 * i, row), levelColour((drawn(i - 1) + drawn(i)) / 2)) << "blend " << i;
    }
    EXPECT_EQ(pixel(512, row), platform::clWhite); // never drawn
}

TEST_F(RendererTest, BlackWhiteAndHardHighPass)
{
    window->LimitCheckBox->setChecked(true);
    window->BCheckBox->setChecked(false);
    drawLevels({99, 100, 254.9, 0.5});
    int row = window->Raster.RasterRow;
    EXPECT_EQ(pixel(1, row), platform::clBlack);
    EXPECT_EQ(pixel(2, row), platform::clWhite);
    EXPECT_EQ(pixel(3, row), platform::clWhite);
    EXPECT_EQ(pixel(4, row), platform::clBlack);

    // Wide: the column between a black and a white bin blends to level 127.
    window->BCheckBox->setChecked(true);
    drawLevels({0, 150});
    row = window->Raster.RasterRow;
    EXPECT_EQ(pixel(1, row), platform::clBlack);
    EXPECT_EQ(pixel(3, row), platform::clWhite);
    EXPECT_EQ(pixel(2, row), levelColour(127));
    window->LimitCheckBox->setChecked(false);

    // "hart": bins 0 … 49 black, bin 50 as usual, column 100 blends level 0 with bin 50.
    window->HighCheckBox->setChecked(true);
    drawLevels(std::vector<double>(Bins, 200));
    row = window->Raster.RasterRow;
    for (int x = 0; x <= 99; ++x)
        ASSERT_EQ(pixel(x, row), platform::clBlack) << "column " << x;
    EXPECT_EQ(pixel(100, row), levelColour(100));
    EXPECT_EQ(pixel(101, row), levelColour(200));
    EXPECT_EQ(pixel(102, row), levelColour(200));
}

TEST_F(RendererTest, TraceInOneDimensionalMode)
{
    fillImage(platform::clWhite);
    window->DCheckBox->setChecked(true); // blanks the image
    const int rowBefore = window->Raster.RasterRow;
    std::vector<double> levels(Bins, 0);
    levels[10] = 255;
    levels[11] = 255;
    drawLevels(levels);
    EXPECT_EQ(window->Raster.RasterRow, rowBefore + 1); // the row advances though no raster line is drawn
    auto& canvas = window->Image1->Canvas();
    EXPECT_EQ(canvas.Pen.Color, platform::clLime);
    EXPECT_EQ(canvas.Brush.Color, platform::clBlack);

    // Above the band nothing is drawn; the band is 0x404040 except for the trace.
    for (int x = 0; x < W; ++x)
        ASSERT_EQ(pixel(x, H - 131), platform::clBlack) << x;
    EXPECT_EQ(pixel(3, H - 130), display::BandColour);
    EXPECT_EQ(pixel(512, H - 1), display::BandColour);
    // Level 0 lies on y = H - 2 (x = 2i in the wide view), level 255 on y = H - 129.
    EXPECT_EQ(pixel(0, H - 2), platform::clLime);
    EXPECT_EQ(pixel(2, H - 2), platform::clLime);
    EXPECT_EQ(pixel(22, H - 129), platform::clLime);
    EXPECT_EQ(pixel(30, H - 2), platform::clLime);
    EXPECT_EQ(pixel(509, H - 2), platform::clLime);
    EXPECT_EQ(pixel(510, H - 2), display::BandColour); // the last segment ends at x = 510, excluded
    EXPECT_EQ(pixel(2, H - 3), display::BandColour);

    // Each call repaints the band, so only the latest trace is visible; narrow: x = i.
    window->BCheckBox->setChecked(false);
    drawLevels({});
    EXPECT_EQ(pixel(22, H - 129), display::BandColour);
    EXPECT_EQ(pixel(100, H - 2), platform::clLime);
    EXPECT_EQ(pixel(300, H - 2), display::BandColour);
}

TEST_F(RendererTest, OneDimensionalClickBlanksAndKeepsRow)
{
    fillImage(platform::clWhite);
    window->Raster.RasterRow = 30;
    window->Raster.ClearRequest = false;
    window->DCheckBox->setChecked(true);
    EXPECT_EQ(pixel(256, 200), platform::clBlack);
    fillImage(platform::clWhite);
    window->DCheckBox->setChecked(false);
    EXPECT_EQ(pixel(256, 200), platform::clBlack);
    EXPECT_EQ(window->Raster.RasterRow, 30);
    EXPECT_FALSE(window->Raster.ClearRequest);
    EXPECT_EQ(window->Image1->Canvas().Brush.Color, platform::clBlack);
    drawLevels({});
    EXPECT_EQ(window->Raster.RasterRow, 31);
}

// Automatic brightness: {levels of the line, start position, expected position}.
TEST_F(RendererTest, AutomaticBrightness)
{
    struct Case { const char* name; std::vector<double> levels; int start; int expected; };
    const std::vector<double> fiveAt63(5, 63), fiveAt62(5, 62);
    const std::vector<Case> cases = {
        {"peak 511", {511, 1}, 10, 10},
        {"peak 512", {512, 1}, 10, 11},
        {"peak 8191", {8191, 1}, 10, 11},
        {"peak 8192", {8192, 1}, 10, 15},
        {"peak 63", fiveAt63, 10, 10},
        {"peak 62", fiveAt62, 10, 9},
        {"level sum 255", {255}, 10, 12},
        {"level sum 256", {255, 1}, 10, 10},
        {"single huge bin is an empty line", {1e6}, 3, 12},
        {"+5 clamps at Max", {8192, 1}, 18, 20},
        {"-1 clamps at Min", fiveAt62, 1, 1},
    };
    window->AvrCheckBox->setChecked(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window->TrackBar1->setPosition(c.start);
        const double gain = std::ldexp(1.0, 20 - c.start - 10);
        setSpectrum([&](int i) { return i < static_cast<int>(c.levels.size()) ? c.levels[i] / gain : 0.0; });
        window->Grafik();
        EXPECT_EQ(window->TrackBar1->Position(), c.expected);
    }
}

// Peak and level sum count what "SW" and "hart" hide.
TEST_F(RendererTest, BrightnessCountsHiddenBins)
{
    window->AvrCheckBox->setChecked(true);
    window->HighCheckBox->setChecked(true);
    window->LimitCheckBox->setChecked(true);
    window->TrackBar1->setPosition(10);
    drawLevels({9000, 255});
    EXPECT_EQ(window->TrackBar1->Position(), 15);
    EXPECT_EQ(pixel(1, window->Raster.RasterRow), platform::clBlack);
}
