// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Runs the application's events until a condition holds or a time is up.

#include <QCoreApplication>
#include <QElapsedTimer>

// Returns whether `done()` holds at the end.
template <typename Done>
bool runEventsUntil(Done done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done() && !t.hasExpired(ms))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}
