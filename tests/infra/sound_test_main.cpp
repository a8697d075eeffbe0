// Entry of tests that capture through the test sound server: the process talks to that server
// only, and runs inside a gui::TApplication (offscreen unless a platform is chosen) so that errors
// escaping event handlers reach its error reporter.

#include "platform/application.h"
#include "sound_support.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    soundtest::useTestServer();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    gui::TApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
