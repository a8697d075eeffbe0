// SPDX-License-Identifier: GPL-3.0-or-later
// Entry of every test program that needs the application object: GoogleTest inside a
// platform::TApplication, offscreen unless a platform is chosen. A program that must prepare its process
// before Qt starts (the sound tests choose their sound server) defines prepareTestProcess(); the
// others get this empty default.

#include "support/qt_test_main.h"

#include "platform/application.h"

#include <gtest/gtest.h>

__attribute__((weak)) void prepareTestProcess() {}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    prepareTestProcess();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    platform::TApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
