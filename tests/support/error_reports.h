// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Records the messages the application would show in its error box, for as long as it lives.

#include "platform/application.h"

#include <QStringList>

class ErrorReportCapture {
public:
    ErrorReportCapture()
    {
        previous_ = platform::TApplication::setErrorReporter([this](const QString& m) { messages << m; });
    }
    ~ErrorReportCapture() { platform::TApplication::setErrorReporter(previous_); }
    ErrorReportCapture(const ErrorReportCapture&) = delete;
    ErrorReportCapture& operator=(const ErrorReportCapture&) = delete;

    QString joined() const { return messages.join(QStringLiteral(" | ")); }

    QStringList messages;

private:
    platform::TApplication::ErrorReporter previous_;
};
