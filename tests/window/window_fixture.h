// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A freshly created main window per test, with the error message box replaced by a recorder.

#include "analysis/block_analyser.h"
#include "app/calibration.h"
#include "app/tspec.h"
#include "display/renderer.h"
#include "measurement/markers.h"
#include "support/error_reports.h"

#include <QStringList>
#include <gtest/gtest.h>

#include <memory>

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = std::make_unique<TSpec>();
        Spec = window.get();
    }

    void TearDown() override
    {
        Spec = nullptr;
        window.reset();
    }

    platform::TColor pixel(int x, int y) { return window->Image1->Canvas().Pixel(x, y); }

    ErrorReportCapture reports;
    QStringList& messages = reports.messages;
    std::unique_ptr<TSpec> window;
};
