// SPDX-License-Identifier: GPL-3.0-or-later
// One spectrum line drawn into a bare canvas, without a window.

#include "display/renderer.h"

#include <QImage>
#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr int W = 513;
constexpr int H = 401;

class SpectrumLine : public ::testing::Test {
protected:
    void SetUp() override
    {
        image.fill(Qt::white);
        raster.RasterRow = -1;
    }

    display::LineLevels draw(const std::vector<double>& values, const display::LineOptions& options, double gain = 1.0)
    {
        std::vector<sa::Complex> spectrum(256, sa::Complex{0.0, 0.0});
        for (std::size_t i = 0; i < values.size(); ++i)
            spectrum[i].re = values[i];
        return raster.drawSpectrumLine(canvas, W, H, spectrum, gain, options);
    }

    QImage image{W, H, QImage::Format_RGB32};
    platform::TCanvas canvas{image, [](const QRect&) {}};
    display::Raster raster;
};

} // namespace

TEST_F(SpectrumLine, LevelsForBrightnessIgnoreBlackWhiteAndHard)
{
    // Bin 0: 300 (unclamped peak, counts 255); bin 1: 254.9 (level 254); bin 60: 0.9 (level 0).
    const display::LineLevels levels = draw({300.0, 254.9}, {.wide = true, .blackWhite = true, .hard = true}, 1.0);
    EXPECT_EQ(levels.peak, 300.0);
    EXPECT_EQ(levels.levelSum, 509.0);
    EXPECT_EQ(raster.RasterRow, 0);
    EXPECT_EQ(canvas.Pixel(1, 0), platform::clBlack); // "hart" blanks bin 0
}

TEST_F(SpectrumLine, RowsAdvanceWrapAndBlank)
{
    const display::LineOptions narrow{.wide = false};
    draw({0.0, 254.9}, narrow);
    EXPECT_EQ(raster.RasterRow, 0);
    EXPECT_EQ(canvas.Pixel(2, 0), 0x00FEFEu); // bin 1 in column 2, level 254: red = green = 254
    EXPECT_EQ(canvas.Pixel(0, 0), platform::clWhite); // column 0 is never drawn in the narrow view

    raster.RasterRow = H - 1;
    draw({}, narrow);
    EXPECT_EQ(raster.RasterRow, 0);
    EXPECT_EQ(canvas.Pixel(300, 200), platform::clWhite); // wrapping blanks nothing

    raster.RasterRow = 17;
    raster.ClearRequest = true;
    draw({}, narrow);
    EXPECT_EQ(raster.RasterRow, 0);
    EXPECT_FALSE(raster.ClearRequest);
    EXPECT_EQ(canvas.Pixel(300, 200), platform::clBlack);
    EXPECT_EQ(canvas.Brush.Color, platform::clBlack);
}

TEST_F(SpectrumLine, LevelOutsideThirtyTwoBitsIsARangeError)
{
    EXPECT_THROW(draw({4.0e9}, {}), sa::ERangeError);
}
