// Test entry for tests that need the application object: GoogleTest inside a gui::TApplication.

#include "platform/application.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    gui::TApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
