// SPDX-License-Identifier: GPL-3.0-or-later
// The canvas primitives and their exact pixels, and the image widget's repaint bookkeeping.

#include "platform/canvas.h"
#include "platform/controls.h"
#include "platform/image.h"

#include <QFontMetrics>
#include <QImage>
#include <gtest/gtest.h>

#include <set>
#include <utility>

namespace {

// Checks pixel-exact drawing by painting on a small white image and comparing the set of pixels
// that hold a colour with the expected coordinates. The canvas draws into the image the fixture
// owns and reports painted areas through a callback, which unites them in `changed`. `image` and
// `changed` stand before `canvas` because members are built in that order and the canvas takes a
// reference to one and its callback writes to the other. Text, the image widget and the label are
// tested on objects of their own.
struct CanvasFixture {
    QImage image{20, 12, QImage::Format_RGB32};
    QRect changed;
    platform::TCanvas canvas{image, [this](const QRect& r) { changed |= r; }};
    CanvasFixture() { image.fill(Qt::white); }

    // Reads back through the canvas, so the comparison is between TColor values and not the
    // image's QRgb. A colour that was never painted gives an empty set.
    std::set<std::pair<int, int>> pixelsOf(platform::TColor colour) const
    {
        std::set<std::pair<int, int>> out;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (canvas.Pixel(x, y) == colour)
                    out.insert({x, y});
        return out;
    }
};

} // namespace

TEST(Canvas, ColoursConvertBothWays)
{
    EXPECT_EQ(platform::toQRgb(platform::clRed), qRgb(255, 0, 0));
    EXPECT_EQ(platform::toQRgb(platform::clGreen), qRgb(0, 128, 0));
    EXPECT_EQ(platform::toQRgb(0x123456), qRgb(0x56, 0x34, 0x12)); // 0x00BBGGRR
    // qRgb() sets the alpha byte to 0xFF, so the expected 0x123456 also shows that alpha is
    // dropped on the way back.
    EXPECT_EQ(platform::fromQRgb(qRgb(0x56, 0x34, 0x12)), 0x123456u);
}

TEST(Canvas, FillRectExcludesRightAndBottom)
{
    CanvasFixture f;
    f.canvas.Brush.Color = platform::clRed;
    // Left 2 to right 5 covers columns 2, 3 and 4; top 3 to bottom 4 covers row 3 alone. QRect
    // below takes a width and a height instead: 5 - 2 = 3 and 4 - 3 = 1.
    f.canvas.FillRect(2, 3, 5, 4);
    EXPECT_EQ(f.pixelsOf(platform::clRed), (std::set<std::pair<int, int>>{{2, 3}, {3, 3}, {4, 3}}));
    EXPECT_EQ(f.changed, QRect(2, 3, 3, 1));
    // Clipped to the image; an empty rectangle paints nothing.
    f.canvas.Brush.Color = platform::clLime;
    // Of columns -5 to 99 and rows -5 to 0, only the 20 columns of row 0 lie on the image.
    f.canvas.FillRect(-5, -5, 100, 1);
    EXPECT_EQ(f.pixelsOf(platform::clLime).size(), 20u);
    // Left equals right, so nothing is painted although the rectangle is two rows high; the count
    // stays at 20.
    f.canvas.FillRect(7, 7, 7, 9);
    EXPECT_EQ(f.pixelsOf(platform::clLime).size(), 20u);
}

TEST(Canvas, LinesExcludeTheirEndPoint)
{
    struct Case { QPoint from, to; std::set<std::pair<int, int>> pixels; };
    const Case cases[] = {
        {{3, 0}, {3, 4}, {{3, 0}, {3, 1}, {3, 2}, {3, 3}}},       // top to bottom
        {{3, 4}, {3, 0}, {{3, 4}, {3, 3}, {3, 2}, {3, 1}}},       // bottom to top
        {{0, 5}, {4, 5}, {{0, 5}, {1, 5}, {2, 5}, {3, 5}}},       // horizontal
        {{0, 0}, {3, 3}, {{0, 0}, {1, 1}, {2, 2}}},               // diagonal
        {{0, 0}, {4, 2}, {{0, 0}, {1, 1}, {2, 1}, {3, 2}}},       // x-major, halves away from the start
        {{5, 5}, {5, 5}, {}},                                     // no length, no pixel
        {{18, 2}, {25, 2}, {{18, 2}, {19, 2}}},                   // clipped at the right edge
    };
    for (const auto& c : cases) {
        // A new image for each case, or the pixels of earlier lines would be counted too.
        CanvasFixture f;
        f.canvas.Pen.Color = platform::clGreen;
        f.canvas.MoveTo(c.from.x(), c.from.y());
        f.canvas.LineTo(c.to.x(), c.to.y());
        EXPECT_EQ(f.pixelsOf(platform::clGreen), c.pixels) << c.from.x() << "," << c.from.y() << " -> " << c.to.x() << "," << c.to.y();
        // The pen ends on the point that was left unpainted, so a following LineTo starts there
        // and joined lines have no gap. This holds for the clipped line too: its pen stands at 25,
        // beyond the image.
        EXPECT_EQ(f.canvas.PenPos(), c.to);
    }
}

TEST(Canvas, PixelsOutsideTheImage)
{
    CanvasFixture f;
    f.canvas.SetPixel(-1, 0, platform::clRed);
    f.canvas.SetPixel(20, 0, platform::clRed);
    f.canvas.SetPixel(0, 12, platform::clRed);
    EXPECT_TRUE(f.pixelsOf(platform::clRed).empty());
    // A value with its top byte set, which no 0x00BBGGRR colour has, tells "outside" from a real
    // pixel.
    EXPECT_EQ(f.canvas.Pixel(20, 0), 0xFFFFFFFFu);
    // Writes that fall outside must not report a change either, or the union would not be empty
    // here.
    EXPECT_TRUE(f.changed.isEmpty());
    f.canvas.SetPixel(19, 11, platform::clRed);
    EXPECT_EQ(f.canvas.Pixel(19, 11), platform::clRed);
    EXPECT_EQ(f.changed, QRect(19, 11, 1, 1));
}

TEST(Canvas, TextOutFillsItsBoxWithTheBrush)
{
    QImage image(120, 30, QImage::Format_RGB32);
    image.fill(Qt::white);
    platform::TCanvas canvas(image, {});
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(11);
    canvas.setTextFont(font);
    canvas.Brush.Color = platform::clBlack;
    canvas.Font.Color = platform::clRed;
    canvas.TextOut(10, 2, QStringLiteral("5513 Hz"));
    const QSize box = canvas.TextExtent(QStringLiteral("5513 Hz"));
    ASSERT_GT(box.width(), 20);
    int red = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 120; ++x) {
            // The box runs from the text's origin over the measured extent, right and bottom
            // excluded, as with FillRect.
            const bool inside = x >= 10 && x < 10 + box.width() && y >= 2 && y < 2 + box.height();
            const platform::TColor c = canvas.Pixel(x, y);
            if (!inside)
                ASSERT_EQ(c, platform::clWhite) << x << "," << y;
            else
                ASSERT_TRUE(c == platform::clBlack || c == platform::clRed) << x << "," << y; // no blended colours
            red += c == platform::clRed;
        }
    // A box filled with the brush but holding no text would pass every check above, so some pixels
    // in the font's colour are required.
    EXPECT_GT(red, 20);
}

TEST(ImageControl, BitmapCreatedWhiteAtFirstDrawing)
{
    platform::TImage image;
    // Resized before Canvas() is first called, because the bitmap created there takes the widget's
    // size.
    image.resize(513, 401);
    EXPECT_FALSE(image.HasPicture());
    EXPECT_EQ(image.Width(), 513);
    auto& canvas = image.Canvas();
    ASSERT_TRUE(image.HasPicture());
    EXPECT_EQ(image.Picture().size(), QSize(513, 401));
    EXPECT_EQ(canvas.Pixel(0, 0), platform::clWhite);
    EXPECT_EQ(canvas.Pixel(512, 400), platform::clWhite);
    EXPECT_EQ(canvas.Brush.Color, platform::clWhite);
    EXPECT_EQ(canvas.Pen.Color, platform::clBlack);
}

// Labels take the size of their text, however long, so a readout is never clipped.
TEST(LabelControl, SizesItselfToItsText)
{
    platform::TLabel label;
    label.setGeometry(0, 280, 39, 13);
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(11);
    font.setBold(true);
    label.setFont(font);
    const QString text = QStringLiteral("1186.2 km/h (±  2.4) ");
    // The text needs more than the 39 pixels set above, so the label must grow to the right while
    // its left top corner stays put.
    label.setCaption(text);
    EXPECT_EQ(label.width(), QFontMetrics(font).horizontalAdvance(text));
    EXPECT_GT(label.width(), 39);
    EXPECT_EQ(label.pos(), QPoint(0, 280));
    label.setCaption(QString());
    EXPECT_EQ(label.width(), 0);
}
