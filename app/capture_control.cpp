// SPDX-License-Identifier: GPL-3.0-or-later
#include "tspec.h"

#include "display/renderer.h"

void TSpec::RunButtonClick(QObject*)
{
    // While a file is read "Run" waits for it (and is disabled): the source is the file, not the
    // default input it replaces.
    if (ReadingRecording())
        return;
    Image1->Update();
    Raster.ClearRequest = true;
    ClearPassByCurve();
    endLiveFinder(); // a new capture, on a clock of its own
    captureEnded_ = false;
    RunButton->setEnabled(false);
    Button1->setFocus();
    LiveRecorder1->setActive(true);
}

void TSpec::Button1Click(QObject*)
{
    Image1->Update();
    LiveRecorder1->setActive(false);
    RunButton->setEnabled(!ReadingRecording());
    RunButton->setFocus();
    // The capture's last passes (its last partial block, still to come, is not searched).
    endLiveFinder();
    captureEnded_ = true;
}

void TSpec::Button2Click(QObject*)
{
    Close();
}

void TSpec::FormCloseQuery(QObject*, bool&)
{
    LiveRecorder1->setActive(false);
    LiveRecorder1->WaitForClose();
}
