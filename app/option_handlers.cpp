// SPDX-License-Identifier: GPL-3.0-or-later
#include "tspec.h"
#include "window_geometry.h"

#include "display/renderer.h"
#include "measurement/markers.h"

using namespace window_geometry;

void TSpec::BCheckBoxClick(QObject*)
{
    // The window grows before the scroll box and shrinks after it.
    if (BCheckBox->Checked()) {
        setWidth(WideWindowWidth);
        ScrollBox1->resize(WideScrollBoxWidth, ScrollBox1->height());
    } else {
        ScrollBox1->resize(NarrowScrollBoxWidth, ScrollBox1->height());
        setWidth(NarrowWindowWidth);
    }
    ScrollBox1->setVertScrollBarVisible(false);
    ScrollBox1->setHorzScrollBarVisible(false);
    // Old columns would mean other frequencies on the new scale. The marker rows can stay: column
    // 0 keeps PassByCurve from using them, and the next click sets column and row together.
    MarkerLeft = 0;
    MarkerRight = 0;
    Label2->setCaption(QString());
    Label1->setCaption(QString());
    Raster.ClearRequest = true;
    ClearPassByCurve();
}

void TSpec::AvrCheckBoxClick(QObject*)
{
    TrackBar1->setEnabled(!AvrCheckBox->Checked());
}
