// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A synthetic pass-by written to a sound file, opened in the window and played to its end, and the
// image row of a time in it.

#include "support/run_events.h"

#include "app/pass_by.h"
#include "app/tspec.h"
#include "passby/synthetic.h"
#include "sound_files.h"

#include <QTest>

#include <cmath>
#include <string>

// Writes `p` (at its own rate, 16-bit mono) to `path`, opens it and plays it through within `playMs`.
inline void playPass(TSpec& window, const synthetic::PassBy& p, const std::string& path, int playMs)
{
    std::string error;
    ASSERT_TRUE(soundfiles::write(path, synthetic::signal(p), static_cast<int>(p.sampleRate), 1,
                                  SF_FORMAT_WAV | SF_FORMAT_PCM_16, &error))
        << error;
    window.OpenRecording(QString::fromStdString(path));
    ASSERT_TRUE(runEventsUntil([&] { return !window.ReadingRecording(); }, 10000));
    QTest::mouseClick(window.RunButton, Qt::LeftButton);
    ASSERT_TRUE(runEventsUntil([&] { return window.RunButton->isEnabled(); }, playMs));
}

// The image row of the window whose block lies nearest time t (s); -1 for none.
inline int rowNearest(const TSpec& window, double t)
{
    int best = -1;
    const passby::FrameHistory& frames = window.Frames;
    for (int row : frames.rowsInTimeOrder())
        if (best < 0 || std::abs(*frames.timeOfRow(row) - t) < std::abs(*frames.timeOfRow(best) - t))
            best = row;
    return best;
}
