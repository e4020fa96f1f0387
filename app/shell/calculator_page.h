#pragma once
// A four-function pocket calculator over the shell: it works from left to right without
// precedence, shows numbers in the application's format and reacts to its own keys only.
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;

namespace tpos {

// What the calculator holds and does, without a screen.
class CalculatorEngine {
public:
    QString display = QStringLiteral("0");
    std::optional<double> accumulator;
    std::optional<QString> pendingOperator;  // "+", "-", "×" or "÷"
    std::optional<double> lastOperand;       // of the last "=", repeated by another "="
    std::optional<QString> lastOperator;
    QString expressionLine;
    bool startNewNumber = true;

    // A digit "0" to "9" or ".".
    void input(const QString& key);
    void choose(const QString& op);
    // The "=" key.
    void calculate();
    // accumulator op x into the display; the raw result, none after a division by zero.
    std::optional<double> apply(double x);
    // Any key of the pad: digits, ".", the operators, "=", "C", "⌫", "±" and "%".
    void press(const QString& key);

private:
    double shownNumber() const;
    void clear();
};

class CalculatorPage : public QWidget {
    Q_OBJECT
public:
    explicit CalculatorPage(QWidget* parent = nullptr);
    const CalculatorEngine& engine() const { return engine_; }
    // The key of the pad with this label.
    QWidget* key(const QString& label) const;

private:
    void refresh();

    CalculatorEngine engine_;
    QLabel* expression_;
    class FittedLabel* display_;
};

}  // namespace tpos
