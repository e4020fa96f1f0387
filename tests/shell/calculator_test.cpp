// The calculator: key sequences through the engine, and the page's own keys.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include "shell/calculator_page.h"
#include "support/widget_driver.h"

using namespace tpos;

// Feeds key sequences to a fresh CalculatorEngine and compares the display and the expression
// line, then clicks the same kind of keys on CalculatorPage to show that the page passes them to
// its engine. The second test also checks that typing on the keyboard changes nothing and that the
// keys are laid out evenly.
TEST(Calculator, KeySequences) {
    // Operators apply left to right: 2 + 3 × 4 is 5 × 4 = 20. A repeated = applies the last
    // operand again: 5, 8, 11. After =, the rounded display is carried on, so 0.33 × 3 gives 0.99;
    // chained without =, the full quotient is kept and gives 1.
    struct Case {
        const char* keys;  // separated by spaces
        const char* display;
        const char* line;
    } cases[] = {
        {"2 + 3 × 4 =", "20", "5 × 4 ="},
        {"2 + 3 ×", "5", "5 ×"},
        {"2 + 3 =", "5", "2 + 3 ="},
        {"2 + 3 = =", "8", "2 + 3 = 3 ="},
        {"2 + 3 = = =", "11", "2 + 3 = 3 = 3 ="},
        {"9 ÷ 0 =", "خطأ", "لا يمكن القسمة على صفر"},
        {"9 ÷ 0 = 4", "4", "لا يمكن القسمة على صفر"},
        {"9 ÷ 0 = =", "خطأ", "لا يمكن القسمة على صفر"},
        {"9 ÷ 0 +", "خطأ", "لا يمكن القسمة على صفر"},
        {"1 ÷ 3 =", "0.33", "1 ÷ 3 ="},
        {"1 ÷ 3 = × 3 =", "0.99", "0.33 × 3 ="},
        {"1 ÷ 3 × 3 =", "1", "0.33 × 3 ="},
        {"1 0 0 0 × 2 =", "2,000", "1,000 × 2 ="},
        {"1 0 0 0 × 2 = + 5 =", "2,005", "2,000 + 5 ="},
        {"5 + =", "10", "5 + 5 ="},
        {"5 + - 2 =", "3", "5 - 2 ="},
        {"0 ±", "0", ""},
        {"5 0 %", "0.5", ""},
        {"7 ±", "-7", ""},
        {"=", "0", ""},
        {"3 =", "3", ""},
        {". .", "0.", ""},
        {"1 . 5 .", "1.5", ""},
        {"0 5", "05", ""},
        {"1 2 ⌫", "1", ""},
        {"4 ⌫", "0", ""},
        {"1 0 0 0 × 2 = ⌫", "2,00", "1,000 × 2 ="},
        {"2 + 3 = C", "0", ""},
        {"2 + 3 = C =", "0", ""},
    };
    for (const Case& c : cases) {
        // A new engine for each row, so no pending operator or error carries over.
        CalculatorEngine engine;
        for (const QString& key : QString::fromUtf8(c.keys).split(u' ')) engine.press(key);
        EXPECT_EQ(engine.display, QString::fromUtf8(c.display)) << c.keys;
        EXPECT_EQ(engine.expressionLine, QString::fromUtf8(c.line)) << c.keys;
    }
}

TEST(Calculator, ThePageFollowsItsKeysAndIgnoresTheKeyboard) {
    CalculatorPage page;
    page.resize(420, 700);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    for (const char* key : {"7", "×", "6", "="}) QTest::mouseClick(page.key(QString::fromUtf8(key)), Qt::LeftButton);
    EXPECT_EQ(page.engine().display, "42");
    EXPECT_EQ(page.findChild<QLabel*>("expressionLine")->text(), "7 × 6 =");
    test::screenshot(QStringLiteral("calculator.png"));
    // If the page took these keys, the display would no longer read 42.
    QTest::keyClicks(&page, "123+");
    QTest::keyClick(&page, Qt::Key_Return);
    EXPECT_EQ(page.engine().display, "42");
    // Square keys, four to a row, as large as the pad allows.
    const QWidget* seven = page.key("7");
    EXPECT_EQ(seven->width(), seven->height());
    EXPECT_EQ(page.key("C")->y(), page.key("%")->y());
}
