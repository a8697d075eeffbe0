// SPDX-License-Identifier: GPL-3.0-or-later
// Linked into the tests that capture through the test sound server: the process talks to that
// server only.

#include "sound_support.h"
#include "support/qt_test_main.h"

void prepareTestProcess()
{
    soundtest::useTestServer();
}
