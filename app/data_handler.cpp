#include "app/tspec.h"

#include "analysis/conditioning.h"
#include "analysis/fft.h"
#include "analysis/state.h"

using namespace sa;

void TSpec::LiveRecorder1Data(QObject*, const void* Buffer, std::uint32_t, bool&)
{
    const bool calibrating = Calibrating;
    if (calibrating)
        Startzeit();
    BlockCopy copy;
    copyBlock(calibrating ? nullptr : Buffer, copy);
    convertBlock(copy);
    if (AmpCheckBox->Checked())
        normal();
    if (FilterCheckBox->Checked())
        softHighPass();
    truFFT(FFTorder);
    Grafik();
    if (calibrating)
        Stopzeit();
}
