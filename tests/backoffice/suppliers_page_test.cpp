/*
 * Drives the suppliers page by clicks and typing on a fixture database and compares the amounts it
 * shows with the sums behind them. A test seeds a supplier and usually purchases, opens the page
 * and clicks the row, which brings up the supplier's sheet with its ledger, newest line first. A
 * ledger line leads on to the purchase's detail, a payment's correction or a movement's removal.
 * Loading and saving finish later than the click that starts them, so the tests wait for the rows,
 * the balance or the dialog before going on.
 */
#include <QDialog>
#include <QContextMenuEvent>
#include <QLabel>

#include "account/account_state.h"
#include "account/auth_service.h"
#include "backoffice/backoffice_fixture.h"
#include "backoffice/suppliers_page.h"
#include "business/business_service.h"
#include "catalogue/purchase_editor_page.h"
#include "common/async.h"
#include "support/temp_db.h"
#include "support/widget_driver.h"
#include "ui/form_parts.h"
#include "ui/formatting.h"
#include "ui/navigation.h"
#include "ui/paged_loader.h"
#include "ui/sheet_dialog.h"
#include "ui/theme.h"

using namespace tpos;
using namespace tpos::test;

namespace {

// Holds the page under test and the lookups the tests share. GoogleTest makes a new object for
// each test, so the pointer starts out null and is set by open, or by the test itself.
class SuppliersPageTest : public BackofficeTest {
protected:
    SuppliersPage* page = nullptr;
    void open(size_t rows) {
        page = show<SuppliersPage>();
        // Both conditions are needed: the expected number of rows could be there while a load is
        // still running, and the rows might then change under the next click.
        ASSERT_TRUE(QTest::qWaitFor([&] { return page->loader().rows().size() == rows && !page->loader().loading(); }));
    }
    RowListView* ledger(SheetDialog* sheet) { return sheet->findChild<RowListView*>("ledgerList"); }
};

}  // namespace

TEST_F(SuppliersPageTest, APaymentShowsInTheLedgerAndOpensItsCorrectionWithItsAmount) {
    const long long nour = supplier("نور");
    // A purchase of 100 with 30 paid at once leaves 70 owed, shown in red at the end of the row.
    purchase(nour, 100, 30);
    open(1);
    ListLine line = page->list()->rowModel()->lineAt(0);
    EXPECT_EQ(line.title, QStringLiteral("%1 • نور").arg(nour));
    EXPECT_EQ(line.trailing, money(70));
    EXPECT_EQ(line.trailingColor, theme::red);

    clickRow(page->list(), 0, RowListView::Part::Trailing);  // the balance block: a payment
    SheetDialog* dialog = popup("supplierPayment");
    EXPECT_EQ(dialog->findChild<QLabel*>("dialogTitle")->text(), QStringLiteral("دفعة إلى نور"));
    keys(field(dialog, "amountField"), "50");
    clickButton(dialog, "confirmButton");
    // 70 - 50 = 20. Waiting for the list itself also makes sure the row is up to date before it is
    // clicked again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->list()->rowModel()->lineAt(0).trailing == money(20); }));

    clickRow(page->list(), 0);
    SheetDialog* sheet = popup("supplierSheet");
    EXPECT_EQ(sheet->findChild<QLabel*>("balanceLine")->text(), QStringLiteral("مستحق للمورد: ") + money(20));
    const ListLine payment = ledger(sheet)->rowModel()->lineAt(0);
    EXPECT_EQ(payment.title, QStringLiteral("دفعة"));
    // The part after the line break has the two sides of the entry: a payment puts 0 on the
    // supplier's side and its 50 on the other.
    EXPECT_TRUE(payment.subtitle.endsWith(QStringLiteral("\nله ") + money(0) + QStringLiteral(" • عليه ") + money(50)))
        << payment.subtitle.toStdString();
    EXPECT_EQ(payment.trailing, QStringLiteral("الرصيد ") + money(20));
    const ListLine bought = ledger(sheet)->rowModel()->lineAt(1);
    // The purchase and the money paid with it share one ledger line, 100 against 30, rather than
    // taking a line each.
    EXPECT_TRUE(bought.subtitle.endsWith(QStringLiteral("\nله ") + money(100) + QStringLiteral(" • عليه ") + money(30)));

    // The purchase opens over the sheet; without the right to edit invoices it only closes.
    clickRow(ledger(sheet), 1);
    SheetDialog* view = popup("purchaseView");
    EXPECT_EQ(view->findChild<QWidget*>("editPurchase"), nullptr);
    clickButton(view, "closeButton");
    closed("purchaseView");
    EXPECT_TRUE(sheet->isVisible());

    // Unlike a purchase, which opens over the sheet, a payment's correction takes the sheet's
    // place, so the sheet has to be waited out.
    clickRow(ledger(sheet), 0);
    dialog = popup("editSupplierPayment");
    closed("supplierSheet");
    EXPECT_EQ(field(dialog, "amountField")->text(), "50.0");
    // The field already holds the old amount, and the new one takes its place: 100 - 30 - 60 = 10,
    // not a further 60 on top of the 50.
    type(field(dialog, "amountField"), "60");
    type(field(dialog, "noteField"), QStringLiteral(" شيك "));
    clickButton(dialog, "confirmButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return value("SELECT balance FROM suppliers") == 10.0; }));
    // The spaces typed around the note are gone from the stored text.
    EXPECT_EQ(value("SELECT note FROM supplier_ledger WHERE entry_type = 'payment'"), "شيك");
}

TEST_F(SuppliersPageTest, APurchaseOpensUnderItsNumber) {
    const long long nour = supplier("نور");
    // The first purchase deleted: the next is numbered 1 in row 2.
    wait(BusinessService::instance().deletePurchase({.id = purchase(nour, 40, 0)}));
    // Row id 2 is made certain first, so that the 1 in the title below can come only from the
    // purchase's number and not from its id.
    ASSERT_EQ(purchase(nour, 100, 30), 2);
    open(1);
    clickRow(page->list(), 0);
    SheetDialog* sheet = popup("supplierSheet");
    clickRow(ledger(sheet), 0);
    SheetDialog* view = popup("purchaseView");
    EXPECT_EQ(view->findChild<QLabel*>("dialogTitle")->text(), QStringLiteral("فاتورة شراء 1"));
    clickButton(view, "closeButton");
    closed("purchaseView");
}

// A purchase of 100 with 30 paid, of which 20 went back to the supplier for 5 in cash: 55 is still
// owed on it in its detail.
TEST_F(SuppliersPageTest, APurchasesRestCountsWhatWentBackToTheSupplier) {
    const long long nour = supplier("نور");
    const long long bought = purchase(nour, 100, 30);
    // A return names the purchase's line, not the purchase alone, so the line's id is fetched
    // first.
    const Json line = value("SELECT id FROM purchase_items WHERE purchase_id = ?", {bought});
    // Returning 0.2 of the line is worth 20 of its 100. The rest is then 100 - 30 - 20 + 5 = 55:
    // the cash handed back raises what is owed again.
    wait(BusinessService::instance().returnPurchase(
        {.items = {Json{{"purchase_item_id", line}, {"quantity", 0.2}}}, .purchaseId = bought, .refund = 5}));
    open(1);
    clickRow(page->list(), 0);
    SheetDialog* sheet = popup("supplierSheet");
    RowListView* list = ledger(sheet);
    int row = 0;  // the purchase's row, under its return's
    // Reads row by reference, so each step of the loop tests the next line. The loop's bound stops
    // it on the last row if no title matches.
    const auto purchaseRow = [&] { return list->rowModel()->lineAt(row).title.startsWith(QStringLiteral("فاتورة شراء")); };
    while (row + 1 < list->rowModel()->rowsShown() && !purchaseRow()) ++row;
    clickRow(list, row);
    SheetDialog* view = popup("purchaseView");
    EXPECT_EQ(view->findChild<QLabel*>("purchaseTotals")->text(),
              QStringLiteral("الإجمالي ") + money(100) + QStringLiteral("\nالمدفوع ") + money(30) +
                  QStringLiteral("\nالمتبقي ") + money(55));
    clickButton(view, "closeButton");
    closed("purchaseView");
}

// With the right to edit invoices, the purchase's "تعديل" opens the purchase editor on that
// purchase over the suppliers page (under the supplier's sheet, still open); leaving it unsaved
// goes back to the page.
TEST_F(SuppliersPageTest, ThePurchasesEditOpensTheEditorOnThatPurchase) {
    // Signed in before the page is built and the purchase opened, as the edit button in the detail
    // depends on this right.
    AccountState owner;
    owner.isOwner = true;
    owner.memberName = "سامي";
    AuthService::instance().adopt(&owner);
    const long long nour = supplier("نور");
    const long long bought = purchase(nour, 100, 30);
    // The editor is pushed on a Navigator, so here the page has to be the home of one instead of
    // being shown alone by open.
    auto* navigator = new Navigator(new SuppliersPage());
    window().layout()->addWidget(navigator);
    window().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
    page = qobject_cast<SuppliersPage*>(navigator->home());
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->loader().rows().size() == 1 && !page->loader().loading(); }));

    clickRow(page->list(), 0);
    SheetDialog* sheet = popup("supplierSheet");
    clickRow(ledger(sheet), 0);
    clickButton(popup("purchaseView"), "editPurchase");
    ASSERT_TRUE(QTest::qWaitFor([&] { return navigator->pushedCount() == 1; }));
    auto* editor = qobject_cast<PurchaseEditorPage*>(navigator->top());
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(editor->purchase.has_value());
    // The editor must hold the purchase that was clicked. Its loading is waited for before it is
    // looked at or left.
    EXPECT_EQ(jsonInt(editor->purchase->value("id", Json())), bought);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !editor->loading; }));
    // The supplier's sheet is still open at this point and is closed first, so it doesn't cover
    // the editor in the screenshot.
    sheet->reject();
    closed("supplierSheet");
    screenshot(QStringLiteral("supplier-purchase-editor.png"));
    navigator->pop(editor);
    ASSERT_TRUE(QTest::qWaitFor([&] { return navigator->top() == page; }));
    // AuthService is shared by the whole process, and other tests here expect no right to edit
    // invoices.
    AuthService::instance().adopt(nullptr);
}

// A payment corrected after a later purchase: each line's balance still adds up from the lines
// below it, the newest being the supplier's balance.
TEST_F(SuppliersPageTest, TheLedgerBalancesAddUpAfterAPaymentIsCorrected) {
    const long long nour = supplier("نور");
    purchase(nour, 100, 30);
    wait(BusinessService::instance().supplierPayment({.amount = 50, .supplierId = nour}));
    purchase(nour, 40, 0);
    const long long paymentRow = jsonInt(value("SELECT id FROM supplier_ledger WHERE entry_type = 'payment'"));
    // The balances ran 70, 20, 60. With the payment cut from 50 to 20 they must become 70, 50, 90,
    // so the later purchase's line changes too, although it wasn't edited itself.
    wait(BusinessService::instance().editSupplierPayment({.amount = 20, .id = paymentRow}));
    open(1);
    clickRow(page->list(), 0);
    SheetDialog* sheet = popup("supplierSheet");
    EXPECT_EQ(sheet->findChild<QLabel*>("balanceLine")->text(), QStringLiteral("مستحق للمورد: ") + money(90));
    QStringList shown;
    for (int row = 0; row < 3; ++row) shown << ledger(sheet)->rowModel()->lineAt(row).trailing;
    const QString balance = QStringLiteral("الرصيد ");
    // Newest first: the second purchase, the corrected payment, the first purchase.
    EXPECT_EQ(shown, (QStringList{balance + money(90), balance + money(50), balance + money(70)}));
    screenshot(QStringLiteral("supplier-account.png"));
    sheet->reject();
    closed("supplierSheet");
}

TEST_F(SuppliersPageTest, ManualMovementsMoveOnlyTheAccountAndAreRemovedFromTheSheet) {
    supplier("نور");
    open(1);
    // First 20 to the supplier's credit, which is the side chosen when the dialog opens, then 5
    // against it: 20 - 5 = 15.
    for (const bool credit : {true, false}) {
        clickRow(page->list(), 0);
        clickButton(popup("supplierSheet"), "addMovement");
        SheetDialog* dialog = popup("supplierMovement");
        EXPECT_TRUE(dialog->findChild<QPushButton*>("creditSegment")->isChecked());
        if (!credit) click(dialog->findChild<QPushButton*>("debitSegment"));
        keys(field(dialog, "amountField"), credit ? "20" : "5");
        clickButton(dialog, "confirmButton");
        const double expected = credit ? 20.0 : 15.0;
        ASSERT_TRUE(QTest::qWaitFor([&] { return value("SELECT balance FROM suppliers") == expected; }));
        // The database changes before the list does. The next round clicks this row, so the page's
        // own reload is waited for as well.
        ASSERT_TRUE(QTest::qWaitFor([&] { return page->list()->rowModel()->lineAt(0).trailing == money(expected); }));
    }
    // Neither movement touches the cash, which sets them apart from a payment.
    EXPECT_EQ(value("SELECT COUNT(*) FROM cash_entries"), 0);

    clickRow(page->list(), 0);
    SheetDialog* sheet = popup("supplierSheet");
    clickRow(ledger(sheet), 0);  // the newest: "عليه" 5
    clickButton(popup("removeMovement"), "confirmButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return visibleMessage(page) == QStringLiteral("حُذفت الحركة"); }));
    closed("supplierSheet");
    // Taking away the 5 against the supplier brings 15 back to 20, and the 20 in credit stays.
    EXPECT_EQ(value("SELECT balance FROM suppliers"), 20.0);
}

TEST_F(SuppliersPageTest, TheFormSavesNamephoneAndNotesAndALongPressDeactivates) {
    open(0);
    click(page->findChild<QWidget*>("addButton"));
    SheetDialog* form = popup("supplierForm");
    keys(field(form, "nameField"), QStringLiteral("نور"));
    keys(field(form, "notesField"), QStringLiteral(" يسلّم الاثنين "));
    clickButton(form, "confirmButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->loader().rows().size() == 1 && !page->loader().loading(); }));
    // A phone left blank is stored as an empty string, while the address stays null. The notes
    // lose the spaces around them.
    EXPECT_EQ(rows("SELECT name, phone, notes, address FROM suppliers").at(0),
              (Row{{"name", "نور"}, {"phone", ""}, {"notes", "يسلّم الاثنين"}, {"address", nullptr}}));

    // The desktop's long press: the context-menu click.
    const QRect line = page->list()->visualRect(page->list()->model()->index(0, 0));
    // A list view receives its mouse events on the viewport, so the event is sent there, with the
    // row's centre in the viewport's own coordinates and again in the screen's.
    QContextMenuEvent menu(QContextMenuEvent::Mouse, line.center(),
                           page->list()->viewport()->mapToGlobal(line.center()));
    QApplication::sendEvent(page->list()->viewport(), &menu);
    QDialog* question = nullptr;
    // The dialog may exist before it is on screen, so the wait asks for both before its button is
    // clicked.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        question = page->findChild<QDialog*>("confirmation");
        return question != nullptr && question->isVisible();
    }));
    clickButton(question, "continueButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->loader().rows().empty() && !page->loader().loading(); }));
    // Deactivating clears a flag and keeps the row: the supplier leaves the list but is still in
    // the table.
    EXPECT_EQ(value("SELECT active FROM suppliers"), 0);
}
