// Keys a person types while the program is busy, right after the click or the key that opens a
// back-office dialog: they wait in the window system's queue while the dialog opens over the
// window they were typed into, and land in it, in order, from its first field on.
#include <QApplication>
#include <QPushButton>
#include <QToolButton>

#include <functional>

#include "backoffice/backoffice_fixture.h"
#include "backoffice/cash_page.h"
#include "backoffice/expenses_page.h"
#include "support/typing_clock.h"
#include "support/widget_driver.h"
#include "ui/keyboard_commands.h"
#include "ui/paged_loader.h"

using namespace tpos;
using namespace tpos::test;

namespace {

class DialogKeysTest : public BackofficeTest {
protected:
    void SetUp() override {
        BackofficeTest::SetUp();
        KeyboardCommands::instance().attach();  // as the shell does at start
    }
    // The button clicked, or Space on it, while the program is held still; the keys typed after
    // it wait meanwhile.
    void openThroughABusyMoment(QWidget* button, bool byKey, const std::function<void(WindowKeys&)>& typed) {
        QApplication::setActiveWindow(&window());
        WindowKeys keys(&window());
        keys.queued = true;
        if (byKey) {
            button->setFocus();
            keys.press(Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        } else {
            queueClick(button);
        }
        typed(keys);
        keys.queued = false;
        afterTheBusyMoment();
    }
    TypingClock typing;
};

}  // namespace

TEST_F(DialogKeysTest, KeysQueuedBehindWhatOpensADialogLandInIt) {
    for (const bool byKey : {false, true}) {
        SCOPED_TRACE(byKey ? "by Space" : "by a click");
        auto* cash = show<CashPage>();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !cash->loader().loading(); }));
        openThroughABusyMoment(cash->findChild<QPushButton*>(QStringLiteral("closeDayButton")), byKey, [](WindowKeys& keys) {
            keys.type(QStringLiteral("2.1"));
            keys.press(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        });
        ASSERT_TRUE(QTest::qWaitFor([&] { return value("SELECT COUNT(*) FROM cash_closings") == 1 + int(byKey); }));
        EXPECT_EQ(value("SELECT counted_amount FROM cash_closings ORDER BY id DESC LIMIT 1"), 2.1);
        delete cash;

        auto* expenses = show<ExpensesPage>();
        settle(expenses->loader());
        openThroughABusyMoment(expenses->plus(), byKey, [](WindowKeys& keys) {
            keys.type(QStringLiteral("Fuel"));
            keys.press(Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t"));
            keys.type(QStringLiteral("5"));
            keys.press(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        });
        ASSERT_TRUE(QTest::qWaitFor([&] { return value("SELECT COUNT(*) FROM expenses") == 1 + int(byKey); }));
        EXPECT_EQ(value("SELECT category FROM expenses ORDER BY id DESC LIMIT 1"), "Fuel");
        EXPECT_EQ(value("SELECT amount FROM expenses ORDER BY id DESC LIMIT 1"), 5.0);
        delete expenses;
    }
}
