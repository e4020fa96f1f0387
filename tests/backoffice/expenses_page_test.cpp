// The expenses page on a fixture database: an expense added, corrected and deleted from the
// keyboard with its cash-box payment checked after each step, the refused blank amount, and the
// microphone by the user's right with a scripted assistant sheet.
#include <QLabel>
#include <QToolButton>

#include "account/account_state.h"
#include "account/auth_service.h"
#include "backoffice/assistant_hook.h"
#include "backoffice/backoffice_fixture.h"
#include "backoffice/expenses_page.h"
#include "support/temp_db.h"
#include "ui/form_parts.h"
#include "ui/formatting.h"
#include "ui/paged_loader.h"
#include "ui/sheet_dialog.h"
#include "ui/theme.h"

using namespace tpos;
using namespace tpos::test;

namespace {

// Drives the expenses page with mouse and key events against the fixture database, and compares
// what the list shows with the rows left in expenses and cash_entries. Each test opens the page
// through open(), which lets the first load finish, so an empty or filled list means something.
// Saves and reloads finish later than the click that starts them, so a test waits for a visible
// result before it reads the tables. The clock, the assistant sheet and the signed-in account are
// set outside the page and outlive it, which is why TearDown resets them after every test.
class ExpensesPageTest : public BackofficeTest {
protected:
    // The scripted sheet holds references to a test's local counter and to the fixture itself, so
    // it must be dropped before either is used again. All three resets run even when the test set
    // nothing.
    void TearDown() override {
        setAssistantSheetForTesting({});
        setClockForTesting({});
        AuthService::instance().adopt(nullptr);
        BackofficeTest::TearDown();
    }

    ExpensesPage* open() {
        auto* page = show<ExpensesPage>();
        settle(page->loader());
        return page;
    }

    // Sets the owner flag and a name, and grants no right by itself. Call it before open(): the
    // tests read the microphone's state from a page opened after the sign-in.
    void signIn(bool owner) {
        AccountState state;
        state.isOwner = owner;
        state.memberName = owner ? "سامي" : "رامي";
        AuthService::instance().adopt(&state);
    }

    // There is no filter on active, so a deleted expense is still returned, and no ORDER BY, so an
    // index into the result is meaningful only while the table holds one row.
    std::vector<Row> expenses() { return rows("SELECT id, category, amount, note, expense_date, active FROM expenses"); }
    std::vector<Row> cash() { return rows("SELECT type, category, amount, description, reference FROM cash_entries"); }
};

}  // namespace

TEST_F(ExpensesPageTest, AnExpenseIsAddedCorrectedAndDeletedWithItsCashPayment) {
    // The moment is built from local time and carries 123 milliseconds, so the stored text shows
    // that the fraction is kept and that the date is written in local time.
    const TimePoint at = TimePoint(std::chrono::milliseconds(QDateTime(QDate(2025, 5, 4), QTime(14, 7, 9, 123)).toMSecsSinceEpoch()));
    setClockForTesting([at] { return at; });
    ExpensesPage* page = open();
    EXPECT_TRUE(page->showsEmptyState());

    QTest::mouseClick(page->plus(), Qt::LeftButton);
    SheetDialog* dialog = popup("expenseDialog");
    EXPECT_EQ(dialog->findChild<QLabel*>("dialogTitle")->text(), QStringLiteral("مصروف جديد"));
    keys(field(dialog, "categoryField"), QStringLiteral("كهرباء"));
    QTest::keyClick(field(dialog, "categoryField"), Qt::Key_Tab);
    keys(field(dialog, "amountField"), "25.5");
    // The spaces around the note are there to be trimmed: the stored text is expected without
    // them.
    keys(field(dialog, "noteField"), QStringLiteral(" فاتورة أيار "));
    clickButton(dialog, "confirmButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->list()->rowModel()->rowsShown() == 1; }));
    EXPECT_FALSE(page->showsEmptyState());
    std::vector<Row> stored = expenses();
    ASSERT_EQ(stored.size(), 1u);
    // The id is read back because the cash entry points to its expense by text: expense 1 would
    // have the reference EXP-1.
    const long long id = jsonInt(stored[0]["id"]);
    EXPECT_EQ(stored[0]["category"], "كهرباء");
    EXPECT_EQ(stored[0]["amount"], 25.5);
    EXPECT_EQ(stored[0]["note"], "فاتورة أيار");
    EXPECT_EQ(stored[0]["expense_date"], "2025-05-04T14:07:09.123");
    std::vector<Row> entries = cash();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["type"], "صرف");
    EXPECT_EQ(entries[0]["amount"], 25.5);
    EXPECT_EQ(entries[0]["reference"], "EXP-" + std::to_string(id));
    const ListLine line = page->list()->rowModel()->lineAt(0);
    EXPECT_EQ(line.title, QStringLiteral("كهرباء"));
    // The subtitle is the note, a bullet and the first ten characters of the stored date. U+200E
    // is a left-to-right mark that keeps the digits of the date in order inside a right-to-left
    // line.
    EXPECT_EQ(line.subtitle, QStringLiteral("فاتورة أيار • \u200E2025-05-04"));
    EXPECT_EQ(line.trailing, money(25.5));
    EXPECT_EQ(line.trailingColor, theme::red);

    // A correction, a day later: the amount and note change, the date stays.
    setClockForTesting([at] { return at + std::chrono::hours(24); });
    // Return acts on the current row, so the row is made current first.
    page->list()->setFocus();
    page->list()->setCurrentIndex(page->list()->model()->index(0, 0));
    QTest::keyClick(page->list(), Qt::Key_Return);
    dialog = popup("expenseDialog");
    EXPECT_EQ(dialog->findChild<QLabel*>("dialogTitle")->text(), QStringLiteral("تعديل المصروف"));
    EXPECT_EQ(field(dialog, "amountField")->text(), "25.5");
    EXPECT_EQ(field(dialog, "noteField")->text(), QStringLiteral("فاتورة أيار"));
    // The field already holds 25.5, so the new amount has to replace it rather than follow it.
    type(field(dialog, "amountField"), "30");
    type(field(dialog, "noteField"), QString());
    clickButton(dialog, "confirmButton");
    // The list has one row before and after a correction, so its row count can't tell when the
    // save is done; the stored amount can.
    ASSERT_TRUE(QTest::qWaitFor([&] { return value("SELECT amount FROM expenses") == 30.0; }));
    stored = expenses();
    EXPECT_EQ(stored[0]["expense_date"], "2025-05-04T14:07:09.123");
    EXPECT_EQ(stored[0]["note"], "");
    entries = cash();
    // Still one entry: the correction changes the payment already linked to the expense and
    // doesn't add a second one for the difference of 4.5.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["amount"], 30.0);
    // The list is refreshed separately from the write, so the new amount in the table doesn't yet
    // mean the row shows it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->list()->rowModel()->lineAt(0).trailing == money(30); }));
    // With an empty note the separator stays, so the subtitle starts with a space and the bullet.
    EXPECT_EQ(page->list()->rowModel()->lineAt(0).subtitle, QStringLiteral(" • \u200E2025-05-04"));

    // The Delete key asks, "تراجع" keeps it, "حذف" gives the money back to the cash box.
    page->list()->setCurrentIndex(page->list()->model()->index(0, 0));
    QTest::keyClick(page->list(), Qt::Key_Delete);
    dialog = popup("deleteExpenseDialog");
    EXPECT_EQ(dialog->findChild<QLabel*>("deleteMessage")->text(),
              QStringLiteral("كهرباء — ") + money(30) + QStringLiteral("\nسيعود المبلغ إلى الصندوق."));
    clickButton(dialog, "cancelButton");
    closed("deleteExpenseDialog");
    EXPECT_EQ(value("SELECT active FROM expenses"), 1);
    // No row is chosen again here: the list has to keep its current row through the cancelled
    // dialog.
    QTest::keyClick(page->list(), Qt::Key_Delete);
    dialog = popup("deleteExpenseDialog");
    clickButton(dialog, "confirmButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->showsEmptyState(); }));
    // The expense is only marked inactive and its row stays, while its cash entry is removed from
    // the table altogether.
    EXPECT_EQ(value("SELECT active FROM expenses"), 0);
    EXPECT_TRUE(cash().empty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return visibleMessage(page) == QStringLiteral("حُذف المصروف"); }));
}

// The category is filled in, which leaves the amount as the one reason to refuse.
TEST_F(ExpensesPageTest, ABlankAmountIsRefusedAndAddsNothing) {
    ExpensesPage* page = open();
    QTest::mouseClick(page->plus(), Qt::LeftButton);
    SheetDialog* dialog = popup("expenseDialog");
    keys(field(dialog, "categoryField"), QStringLiteral("إيجار"));
    keys(field(dialog, "amountField"), QStringLiteral("١٥"));  // Arabic-Indic digits read as nothing
    clickButton(dialog, "confirmButton");
    // Waiting for the message first makes sure the save was tried; without it the empty tables
    // below would prove nothing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return visibleMessage(page) == QStringLiteral("المبلغ غير صالح"); }));
    EXPECT_TRUE(expenses().empty());
    EXPECT_TRUE(cash().empty());
    EXPECT_TRUE(page->showsEmptyState());
}

TEST_F(ExpensesPageTest, TheMicrophoneNeedsTheTreasuryRightAndAConfirmedSheetReloads) {
    int opened = 0;
    // Takes the place of the real sheet: it writes its rows straight to the database and returns
    // true, the answer for a confirmed batch.
    setAssistantSheetForTesting([&opened, this](QWidget*, AssistantModule module) -> QCoro::Task<bool> {
        ++opened;
        EXPECT_EQ(module, AssistantModule::expenses);
        // The sheet's confirmed batch: two expenses written meanwhile.
        rows("INSERT INTO expenses (category, amount, expense_date, created_at) VALUES "
             "('ماء', 5, '2025-05-04', '2025-05-04'), ('نقل', 7, '2025-05', '2025-05-04')");
        co_return true;
    });
    signIn(false);  // the employee holds no treasury right
    ExpensesPage* page = open();
    EXPECT_FALSE(page->microphone()->isEnabled());
    EXPECT_TRUE(page->plus()->isEnabled());

    // The page is opened again after the change of account, so the microphone is judged on a page
    // built for the owner.
    signIn(true);
    page = open();
    ASSERT_TRUE(page->microphone()->isEnabled());
    QTest::mouseClick(page->microphone(), Qt::LeftButton);
    // The rows were inserted behind the page's back, so the list can reach two only by reading the
    // table again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->list()->rowModel()->rowsShown() == 2; }));
    EXPECT_EQ(opened, 1);
    // An expense date shorter than a day is shown whole.
    EXPECT_EQ(page->list()->rowModel()->lineAt(1).subtitle, QStringLiteral(" • \u200E2025-05"));
}

TEST_F(ExpensesPageTest, TheMicrophoneOpensTheAssistantSheetAndClosingItChangesNothing) {
    signIn(true);
    ExpensesPage* page = open();
    QTest::mouseClick(page->microphone(), Qt::LeftButton);
    SheetDialog* sheet = popup("assistantSheetDialog");
    ASSERT_NE(sheet, nullptr);
    // This row is the probe: if closing the sheet caused a reload, it would appear and the empty
    // state would go.
    rows("INSERT INTO expenses (category, amount, expense_date, created_at) VALUES ('ماء', 5, '2025-05-04', '2025-05-04')");
    QTest::keyClick(sheet, Qt::Key_Escape);
    closed("assistantSheetDialog");
    // Runs the events already queued, so that a reload posted by the closing sheet would have its
    // chance before the check.
    QCoreApplication::processEvents();
    EXPECT_TRUE(page->showsEmptyState());  // not read again: nothing was confirmed
}
