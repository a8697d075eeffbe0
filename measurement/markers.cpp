#include "analysis/checked.h"
#include "analysis/state.h"
#include "app/tspec.h"
#include "measurement/readout.h"

#include <cmath>
#include <cstdlib>

using namespace sa;

void TSpec::Image1MouseDown(QObject*, gui::TMouseButton Button, Qt::KeyboardModifiers, int X, int)
{
    std::int32_t* marker;
    TColor colour;
    bool topDown;
    switch (Button) {
    case gui::TMouseButton::mbLeft:
        marker = &MarkerLeft;
        colour = clGreen;
        topDown = true;
        break;
    case gui::TMouseButton::mbRight:
        marker = &MarkerRight;
        colour = clRed;
        topDown = false;
        break;
    default:
        return;
    }

    gui::TCanvas& canvas = Image1->Canvas();
    const int H = Image1->Height();
    if (*marker != 0) {
        canvas.Pen.Color = clBlack;
        canvas.MoveTo(*marker, H);
        canvas.LineTo(*marker, 0);
        FrequenzMarke(*marker, clBlack);
    }
    *marker = X;
    canvas.Pen.Color = colour;
    if (topDown) {
        canvas.MoveTo(X, 0);
        canvas.LineTo(X, H);
    } else {
        canvas.MoveTo(X, H);
        canvas.LineTo(X, 0);
    }
    FrequenzMarke(*marker, colour);
    Speed();
}

void TSpec::FrequenzMarke(std::int32_t x, TColor colour)
{
    gui::TCanvas& canvas = Image1->Canvas();
    canvas.Font.Color = colour;
    const double f = x * measurement::hzPerColumn(BCheckBox->Checked(), checkedAdd(LastIndex, 1));
    const QString text = measurement::formatFixed(f, 0, 0) + QStringLiteral(" Hz");
    canvas.TextOut(x, 0, text);
    Label2->setCaption(text);
}

void TSpec::Speed()
{
    const double c = measurement::speedOfSoundKmh(TSpinEdit->Value());
    if (!(MarkerLeft > 0 && MarkerRight > 0))
        return;
    const double delta = measurement::hzPerColumn(BCheckBox->Checked(), checkedAdd(LastIndex, 1));
    const std::int32_t distance = std::abs(checkedSub(MarkerLeft, MarkerRight));
    const double d = (distance * delta) / 2;
    const double m = ((static_cast<double>(MarkerLeft) + static_cast<double>(MarkerRight)) / 2) * delta;
    const double v = (d * c) / m;
    Label1->setCaption(measurement::formatFixed(v, 5, 1) + QStringLiteral(" km/h "));
    const double r = ((delta * c) / m) / 2;
    Label1->setCaption(Label1->Caption() + QStringLiteral("(±") + measurement::formatFixed(r, 5, 1)
                       + QStringLiteral(") "));
    Label1->repaint();
}
