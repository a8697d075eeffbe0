#pragma once
// A freshly created main window per test, with the error message box replaced by a recorder.

#include "analysis/state.h"
#include "app/tspec.h"
#include "platform/application.h"

#include <QStringList>
#include <gtest/gtest.h>

#include <memory>

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        previousReporter_ = TApplication::setErrorReporter([this](const QString& m) { messages << m; });
        window = std::make_unique<TSpec>();
        Spec = window.get();
    }

    void TearDown() override
    {
        Spec = nullptr;
        window.reset();
        TApplication::setErrorReporter(previousReporter_);
    }

    TColor pixel(int x, int y) { return window->Image1->Canvas().Pixel(x, y); }

    std::unique_ptr<TSpec> window;
    QStringList messages;

private:
    TApplication::ErrorReporter previousReporter_;
};
