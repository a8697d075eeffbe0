// SPDX-License-Identifier: GPL-3.0-or-later
#include "spin_edit.h"

#include "application.h"

#include <QLineEdit>
#include <QPalette>

#include <limits>

namespace platform {

// Keeps a number field whose value lives nowhere but in its text, so each use parses that text
// anew through this function, which leaves its output untouched on failure. Typing merely
// recolours the text; steps and finished edits go on to OnChange through runHandler. Values set by
// the program are clamped and written without calling OnChange.
bool readWholeNumber(const QString& text, int& value)
{
    int i = 0;
    const int n = static_cast<int>(text.size());
    while (i < n && text[i] == QLatin1Char(' '))
        ++i;
    bool negative = false;
    if (i < n && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+')))
        negative = text[i++] == QLatin1Char('-');
    if (i == n)
        return false;
    long long v = 0;
    for (; i < n; ++i) {
        const QChar c = text[i];
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
        v = v * 10 + (c.unicode() - '0');
        // Stops long digit strings before they overflow. The extra 1 lets 2147483648 through for
        // the minus sign; without one the range check below refuses it.
        if (v > static_cast<long long>(std::numeric_limits<int>::max()) + 1)
            return false;
    }
    v = negative ? -v : v;
    if (v > std::numeric_limits<int>::max() || v < std::numeric_limits<int>::min())
        return false;
    value = static_cast<int>(v);
    return true;
}

TSpinEdit::TSpinEdit(QWidget* parent) : QAbstractSpinBox(parent)
{
    setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    setKeyboardTracking(true);
    setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
    setText(QStringLiteral("0"));
    connect(this, &QAbstractSpinBox::editingFinished, this, [this] { changed(); });
    // Connected after the first text is set, so colouring starts with later changes.
    connect(lineEdit(), &QLineEdit::textChanged, this, [this] { markReadable(); });
}

bool TSpinEdit::Readable() const
{
    int v;
    const QString text = Text().trimmed();
    return text.isEmpty() || text == QLatin1String("-") || text == QLatin1String("+") || readWholeNumber(Text(), v);
}

void TSpinEdit::markReadable()
{
    QPalette colours = lineEdit()->palette();
    // Takes the normal colour from the spin box, since the line edit's own palette may still hold
    // the red.
    colours.setColor(QPalette::Text, Readable() ? palette().color(QPalette::Text) : QColor(Qt::red));
    lineEdit()->setPalette(colours);
}

void TSpinEdit::changed()
{
    if (OnChange)
        runHandler([this] { OnChange(this); });
}

int TSpinEdit::Value() const
{
    int v;
    return readWholeNumber(Text(), v) ? v : min_;
}

void TSpinEdit::setValue(int v)
{
    setText(QString::number(clamp(v)));
}

QString TSpinEdit::Text() const
{
    return lineEdit()->text();
}

void TSpinEdit::setText(const QString& text)
{
    lineEdit()->setText(text);
}

int TSpinEdit::clamp(int v) const
{
    return v < min_ ? min_ : v > max_ ? max_ : v;
}

void TSpinEdit::stepBy(int steps)
{
    // Computed in 64 bits so that a large step cannot overflow before the clamp: 95 plus 10 steps
    // of 1 gives 105, then 100.
    const long long next = static_cast<long long>(Value()) + static_cast<long long>(steps) * increment_;
    setValue(static_cast<int>(next < min_ ? min_ : next > max_ ? max_ : next));
    lineEdit()->selectAll();
    changed();
}

QValidator::State TSpinEdit::validate(QString&, int&) const
{
    return QValidator::Acceptable; // anything may be typed; it is read when needed
}

QAbstractSpinBox::StepEnabled TSpinEdit::stepEnabled() const
{
    // Both arrows stay enabled at the limits, where a step is clamped.
    return StepUpEnabled | StepDownEnabled;
}

void TSpinEdit::focusOutEvent(QFocusEvent* event)
{
    // Clamped before the base class reports the edit as finished, so OnChange sees the corrected
    // value. Unreadable text counts as the minimum and so stays as typed.
    const int v = Value();
    if (clamp(v) != v)
        setValue(v);
    QAbstractSpinBox::focusOutEvent(event);
}

} // namespace platform
