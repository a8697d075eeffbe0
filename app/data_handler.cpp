#include "calibration.h"
#include "tspec.h"

#include "analysis/conditioning.h"
#include "analysis/fft.h"
#include "analysis/state.h"

// While calibrating, the pipeline times itself (Startzeit, Stopzeit), so the block length chosen
// at start-up rests on the cost of exactly this path.
void TSpec::LiveRecorder1Data(QObject*, const void* Buffer, std::uint32_t, bool&)
{
    const bool calibrating = calibration::Calibrating;
    if (calibrating)
        Startzeit();
    sa::BlockCopy copy;
    sa::copyBlock(calibrating ? nullptr : Buffer, copy);
    sa::convertBlock(copy);
    if (AmpCheckBox->Checked())
        sa::normal();
    if (FilterCheckBox->Checked())
        sa::softHighPass();
    sa::truFFT(sa::FFTorder);
    Grafik();
    if (calibrating)
        Stopzeit();
}
