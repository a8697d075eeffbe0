// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A one-line numeric edit with up and down arrows. Its value is its text read as a whole number;
// text that is not one reads as the minimum. The limits apply when the arrows or the up and down
// keys step the value and when the field loses the focus, not while the user types.
// Text that can never be read as a whole number (a decimal such as "12,5", a word) is kept as
// typed, drawn in red, and Readable() says so, so that nothing is computed from it; an empty field
// or a lone sign is only half typed and reads as the minimum without that mark.

#include <QAbstractSpinBox>

#include <functional>

namespace platform {

class TSpinEdit : public QAbstractSpinBox {
    Q_OBJECT
    Q_PROPERTY(int minValue READ MinValue WRITE setMinValue)
    Q_PROPERTY(int maxValue READ MaxValue WRITE setMaxValue)
    Q_PROPERTY(int value READ Value WRITE setValue)
    Q_PROPERTY(int increment READ Increment WRITE setIncrement)

public:
    explicit TSpinEdit(QWidget* parent = nullptr);

    int MinValue() const { return min_; }
    int MaxValue() const { return max_; }
    int Increment() const { return increment_; }
    void setMinValue(int v) { min_ = v; }
    void setMaxValue(int v) { max_ = v; }
    void setIncrement(int v) { increment_ = v; }

    int Value() const;
    bool Readable() const; // the text is a whole number, empty, or a lone sign
    void setValue(int v); // clamps to the limits and writes the text

    // The text the user sees and types.
    QString Text() const;
    void setText(const QString& text);

    void stepBy(int steps) override;

    // Runs after the user has changed the value: an arrow step, or an edit finished by Enter or
    // by leaving the field.
    std::function<void(QObject* Sender)> OnChange;
    QValidator::State validate(QString& input, int& pos) const override;

protected:
    StepEnabled stepEnabled() const override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    int clamp(int v) const;
    void changed();
    void markReadable(); // the text drawn red while it cannot be read

    int min_ = 0;
    int max_ = 100;
    int increment_ = 1;
};

// Reads text as a whole number: optional spaces, an optional sign, decimal digits, nothing else,
// within 32 bits. Returns false for anything else.
bool readWholeNumber(const QString& text, int& value);

} // namespace platform
