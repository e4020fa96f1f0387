/*
 * Computes one operation at a time and draws the result. Each click on a pad key goes to the
 * engine's press(), which edits the display text, stores an operator or computes, and refresh()
 * then copies the engine's two texts to the screen. The display text is itself the number being
 * typed, parsed back when a value is needed, while accumulator and pendingOperator hold the
 * waiting left side. startNewNumber tells whether the next digit begins a number or extends the
 * shown one. So 2 + 3 × 4 = gives 20: the × first finishes 2 + 3.
 */
#include "shell/calculator_page.h"

#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/number_text.h"
#include "ui/formatting.h"
#include "ui/page_bar.h"
#include "ui/theme.h"

namespace tpos {
namespace {

const QString kError = QStringLiteral("خطأ");
const QString kDivisionByZero = QStringLiteral("لا يمكن القسمة على صفر");

bool isOperator(const QString& key) {
    return key == u"+" || key == u"-" || key == u"×" || key == u"÷";
}

// The 20 keys row by row, in reading order.
const char* const kKeys[20] = {"C", "⌫", "±", "%", "÷", "7", "8", "9", "×", "4",
                               "5", "6", "-", "1", "2", "3", "+", "0", ".", "="};

// The keys in a 4 x 5 grid of squares as large as the area allows, centred.
class KeyPad : public QWidget {
public:
    static constexpr int kGap = 8;
    using QWidget::QWidget;
    std::vector<QPushButton*> keys;

protected:
    // The tighter direction sets the square's side. An area of 424 x 432 allows 100 across and 80
    // down, so side is 80, the grid is 344 wide and left is 40. The keys get their places here
    // alone, so they must be in the list before the first resize.
    void resizeEvent(QResizeEvent*) override {
        const int side = std::max(0, std::min((width() - 3 * kGap) / 4, (height() - 4 * kGap) / 5));
        const int gridWidth = 4 * side + 3 * kGap;
        const int left = (width() - gridWidth) / 2;
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        for (int i = 0; i < static_cast<int>(keys.size()); ++i) {
            const int column = rtl ? 3 - i % 4 : i % 4;
            keys[i]->setGeometry(left + column * (side + kGap), (i / 4) * (side + kGap), side, side);
        }
    }
};

}  // namespace

// The display: one line in the heaviest weight at size 48, smaller when it would not fit.
class FittedLabel : public QWidget {
public:
    using QWidget::QWidget;
    void setText(const QString& text) {
        text_ = text;
        update();
    }
    QString text() const { return text_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QFont f = font();
        f.setWeight(QFont::Black);
        f.setPixelSize(48);
        const int needed = QFontMetrics(f).horizontalAdvance(text_);
        // Scales the size by the share that fits: text 600 wide in a 300 wide label is drawn at 24
        // pixels. The size stops shrinking at 8.
        if (needed > width() && needed > 0) f.setPixelSize(std::max(8, 48 * width() / needed));
        p.setFont(f);
        p.setPen(theme::navy);
        p.drawText(rect(), Qt::AlignLeft | Qt::AlignBottom | Qt::AlignAbsolute, text_);
    }

private:
    QString text_;
};

// A display that does not parse as a number counts as 0.
double CalculatorEngine::shownNumber() const { return parseNumber(display).value_or(0); }

void CalculatorEngine::input(const QString& key) {
    if (display == kError) display = QStringLiteral("0");
    if (key == u"." && display.contains(u'.') && !startNewNumber) return;
    // After an operator or a result the key replaces the display; a point becomes "0." so that the
    // text still starts with a digit.
    if (startNewNumber) {
        display = key == u"." ? QStringLiteral("0.") : key;
        startNewNumber = false;
        return;
    }
    display += key;
}

// A second operator in a chain first computes the waiting one. An operator pressed right after
// another just replaces it, since no new number was typed: 5 + × leaves 5 ×.
void CalculatorEngine::choose(const QString& op) {
    const double value = shownNumber();
    if (!accumulator || !pendingOperator || startNewNumber) {
        accumulator = value;
    } else {
        const std::optional<double> result = apply(value);
        if (!result) return;  // divided by zero: the error stands
        // apply() has cleared accumulator and pendingOperator, so both are set anew here; the raw
        // result is carried on, not the formatted text.
        accumulator = *result;
    }
    pendingOperator = op;
    expressionLine = smartNumber(*accumulator) + u' ' + op;
    startNewNumber = true;
}

void CalculatorEngine::calculate() {
    if (accumulator && pendingOperator) {
        // With no second number typed, the left side serves twice: 5 + = gives 10.
        const double operand = startNewNumber ? *accumulator : shownNumber();
        lastOperand = operand;
        lastOperator = pendingOperator;
        apply(operand);
    } else if (lastOperator && lastOperand) {
        // A repeated = takes the shown result as the new left side: 5 + 3 = shows 8, and the next
        // = shows 11.
        accumulator = shownNumber();
        pendingOperator = lastOperator;
        apply(*lastOperand);
    }
}

// Ends the operation: accumulator and pendingOperator are empty afterwards on both ways out, and
// the next digit starts a number. The expression text is appended to: after choose() wrote "2 +",
// an x of 3 makes it "2 + 3 =".
std::optional<double> CalculatorEngine::apply(double x) {
    const double a = accumulator.value_or(0);
    const QString op = pendingOperator.value_or(QString());
    double result = 0;
    if (op == u"+") {
        result = a + x;
    } else if (op == u"-") {
        result = a - x;
    } else if (op == u"×") {
        result = a * x;
    } else if (op == u"÷") {
        if (x == 0) {
            display = kError;
            expressionLine = kDivisionByZero;
            accumulator.reset();
            pendingOperator.reset();
            startNewNumber = true;
            return std::nullopt;
        }
        result = a / x;
    }
    display = smartNumber(result);
    expressionLine += u' ' + smartNumber(x) + QStringLiteral(" =");
    accumulator.reset();
    pendingOperator.reset();
    startNewNumber = true;
    return result;
}

void CalculatorEngine::clear() {
    display = QStringLiteral("0");
    accumulator.reset();
    pendingOperator.reset();
    // Without these two resets an = after C would repeat the old operation.
    lastOperand.reset();
    lastOperator.reset();
    expressionLine.clear();
    startNewNumber = true;
}

void CalculatorEngine::press(const QString& key) {
    if (key == u"C") {
        clear();
    } else if (key == u"⌫") {
        if (display.size() <= 1) {
            display = QStringLiteral("0");
        } else {
            display.chop(1);
        }
    } else if (key == u"±") {
        display = smartNumber(-shownNumber());
    } else if (key == u"%") {
        // A plain division by 100, whatever operation is waiting: 50 becomes 0.5.
        display = smartNumber(shownNumber() / 100);
    } else if (key == u"=") {
        calculate();
    } else if (isOperator(key)) {
        choose(key);
    } else {
        input(key);
    }
}

CalculatorPage::CalculatorPage(QWidget* parent)
    : QWidget(parent), expression_(new QLabel()), display_(new FittedLabel()) {
    QVBoxLayout* layout = pageColumn(this, QStringLiteral("calculatorPage"),
                                     tpos::tr(QStringLiteral("الآلة الحاسبة"), QStringLiteral("Calculator")));
    setLayoutDirection(appTextDirection());

    auto* body = new QVBoxLayout();
    body->setContentsMargins(16, 8, 16, 16);
    body->setSpacing(14);
    auto* panel = new QFrame();
    panel->setObjectName(QStringLiteral("calculatorPanel"));
    panel->setStyleSheet(QStringLiteral("#calculatorPanel { background: white; border-radius: 16px; }"));
    // A direction set explicitly is not overridden by the page's, so the number and the expression
    // read left to right in Arabic too.
    panel->setLayoutDirection(Qt::LeftToRight);
    auto* panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(18, 12, 18, 12);
    panelLayout->addStretch(1);
    expression_->setObjectName(QStringLiteral("expressionLine"));
    expression_->setTextFormat(Qt::PlainText);
    expression_->setAlignment(Qt::AlignLeft | Qt::AlignAbsolute | Qt::AlignBottom);
    expression_->setStyleSheet(QStringLiteral("color: #6B7280; font-size: 16px;"));
    display_->setObjectName(QStringLiteral("display"));
    display_->setMinimumHeight(60);
    panelLayout->addWidget(expression_);
    panelLayout->addWidget(display_);
    body->addWidget(panel, 1);

    auto* pad = new KeyPad();
    pad->setObjectName(QStringLiteral("keyPad"));
    for (const char* label : kKeys) {
        const QString text = QString::fromUtf8(label);
        auto* key = new QPushButton(text, pad);
        key->setObjectName(QStringLiteral("key ") + text);
        key->setFocusPolicy(Qt::NoFocus);
        QString colours = QStringLiteral("background: white; color: #0F1E3C; border: 1px solid #D5DBE6;");
        if (isOperator(text) || text == u"=") colours = QStringLiteral("background: #2563EB; color: white; border: none;");
        if (text == u"C") colours = QStringLiteral("background: #DC2626; color: white; border: none;");
        key->setStyleSheet(QStringLiteral("QPushButton { %1 border-radius: 14px; font-size: 22px; font-weight: 900; }")
                               .arg(colours));
        connect(key, &QPushButton::clicked, this, [this, text] {
            engine_.press(text);
            refresh();
        });
        pad->keys.push_back(key);
    }
    body->addWidget(pad, 3);
    layout->addLayout(body, 1);
    refresh();
}

// Searches below the pad as well as the page itself; null for a label the pad does not have.
QWidget* CalculatorPage::key(const QString& label) const {
    return findChild<QWidget*>(QStringLiteral("key ") + label);
}

void CalculatorPage::refresh() {
    expression_->setText(engine_.expressionLine);
    display_->setText(engine_.display);
}

}  // namespace tpos
