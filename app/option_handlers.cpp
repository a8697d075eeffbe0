#include "analysis/state.h"
#include "app/tspec.h"

using namespace sa;

namespace {
constexpr int WideWindowWidth = 675;
constexpr int WideScrollBoxWidth = 520;
constexpr int NarrowWindowWidth = 419;
constexpr int NarrowScrollBoxWidth = 264;
} // namespace

void TSpec::BCheckBoxClick(QObject*)
{
    if (BCheckBox->Checked()) {
        setWidth(WideWindowWidth);
        ScrollBox1->resize(WideScrollBoxWidth, ScrollBox1->height());
    } else {
        ScrollBox1->resize(NarrowScrollBoxWidth, ScrollBox1->height());
        setWidth(NarrowWindowWidth);
    }
    ScrollBox1->setVertScrollBarVisible(false);
    ScrollBox1->setHorzScrollBarVisible(false);
    MarkerLeft = 0;
    MarkerRight = 0;
    Label2->setCaption(QString());
    Label1->setCaption(QString());
    ClearRequest = true;
}

void TSpec::AvrCheckBoxClick(QObject*)
{
    TrackBar1->setEnabled(!AvrCheckBox->Checked());
}
