// Money beyond what the books hold exactly, typed where a clerk types money: each page shows the
// operation's refusal as it shows its other refusals and nothing is posted; the largest amount the
// books take is posted and stored to the cent. (The till's cases are among the till's tests.)
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <functional>
#include <string>

#include "backoffice/cash_page.h"
#include "backoffice/customers_page.h"
#include "backoffice/expenses_page.h"
#include "backoffice/suppliers_page.h"
#include "business/business_service.h"
#include "catalogue/product_editor.h"
#include "catalogue/purchase_editor_page.h"
#include "common/async.h"
#include "support/page_test.h"
#include "ui/form_parts.h"
#include "ui/sheet_dialog.h"

using namespace tpos;
using namespace tpos::test;

namespace {

// Runs eight money entries through their pages, each twice: first with an amount that has to be
// refused, then with one that has to be stored. A table gives each case a function that opens the
// page and types the amount, and a query for the value it stores. The loop waits for the refusal,
// checks that the count of logged and queued rows has not moved, closes what is still open and
// repeats the entry with the accepted amount. The cases share one database and one window, so
// their order matters.
const QString kTooLarge = QStringLiteral("99999999999999999999");
// One cent below 2^46 (70368744177664). Doubles just under that power lie 2^-7 = 0.0078125 apart,
// so neighbouring cents stay distinct; from 2^46 on the step is 0.015625 and two cents can fall on
// the same double.
const QString kLargest = QStringLiteral("70368744177663.99");
const QString kRefusal = QStringLiteral("المبلغ أكبر من المسموح");

// The using lines make the inherited helpers public here, because the case lambdas call them
// through a reference to this class.
class AmountBoundPagesTest : public PageTest {
public:
    using PageTest::exec;
    using PageTest::push;
    using PageTest::value;
    using PageTest::window;
    // Sends the key to whatever has the focus, so a broken focus order shows up as a failure. An
    // ASSERT in a helper leaves just that helper; the calling test runs on.
    static void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        QTest::keyClick(focus, key, modifiers);
    }
    // Tab until the widget of that name has the focus.
    static void tabTo(const QString& objectName) {
        // Thirty Tabs is the limit, so a name outside the focus chain fails below instead of
        // looping for ever. No Tab is sent if the widget already has the focus.
        for (int i = 0; i < 30 && QApplication::focusWidget() != nullptr &&
                        QApplication::focusWidget()->objectName() != objectName;
             ++i) {
            key(Qt::Key_Tab);
        }
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        ASSERT_EQ(QApplication::focusWidget()->objectName(), objectName);
    }
    // The amount typed into the field of that name in the popup that opened, then Enter.
    static void typeInPopup(const QString& popup, const QString& fieldName, const QString& amount) {
        SheetDialog* dialog = openPopup(popup);
        ASSERT_NE(dialog, nullptr);
        QLineEdit* typed = field(dialog, fieldName);
        ASSERT_NE(typed, nullptr);
        // Focus is set directly here, as the popup's Tab order is not under test; Enter in the
        // field submits the dialog.
        typed->setFocus();
        typeKeys(typed, amount);
        QTest::keyClick(typed, Qt::Key_Return);
    }
    // A message shown now over any window.
    static bool shown(const QString& text) {
        // The refusal may sit on the page's window or on a dialog above it, so each visible
        // top-level window is asked.
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->isVisible() && visibleMessage(top) == text) return true;
        }
        return false;
    }
    // One number for both tables: a refused entry that adds a row to either one changes the sum.
    long long posted() { return jsonInt(value("SELECT (SELECT COUNT(*) FROM audit_log) + (SELECT COUNT(*) FROM sync_outbox)")); }
    // The query has to match at least one row, since the first is taken unchecked.
    Row row(const std::string& sql) { return rows(sql).at(0); }
};

TEST_F(AmountBoundPagesTest, EachPageShowsTheRefusalAndTheLargestAmountIsStoredToTheCent) {
    // The id is kept because the purchase case looks the product up in the cart by it and finds
    // its cost field by a name built from it.
    const long long sugar = wait(BusinessService::instance().saveProduct(
        {.product = Json{{"name", "سكر"}, {"sale_price", 2.0}, {"cost_price", 1.0}, {"quantity", 5.0}}}));
    wait(BusinessService::instance().saveParty({.party = Json{{"name", "سامر"}}, .type = "customer"}));
    wait(BusinessService::instance().saveParty({.party = Json{{"name", "نور"}}, .type = "supplier"}));
    // Read when the entry starts, so each payment opens on the party's current row.
    auto customer = [](AmountBoundPagesTest& t) { return t.row("SELECT * FROM customers WHERE name = 'سامر'"); };
    auto supplier = [](AmountBoundPagesTest& t) { return t.row("SELECT * FROM suppliers WHERE name = 'نور'"); };
    // The product editor on a new product: its name, the price in its field, then its save button.
    auto productPrice = [](const char* fieldName) {
        return [fieldName](AmountBoundPagesTest& t, const QString& amount) {
            // The window is passed as a parameter because a coroutine copies its parameters into
            // its frame, whereas captures would die with this temporary lambda while the editor is
            // still open.
            startDetached([](QWidget* over) -> QCoro::Task<void> {
                co_await showProductEditor(over, std::nullopt);
            }(&t.window()));
            SheetDialog* sheet = openPopup(QStringLiteral("productEditor"));
            ASSERT_NE(sheet, nullptr);
            QLineEdit* name = field(sheet, QStringLiteral("nameField"));
            name->setFocus();
            // The Tabs that follow start from the focused widget, so the name field must really
            // hold the focus first.
            ASSERT_TRUE(until([&] { return QApplication::focusWidget() == name; }));
            typeKeys(name, QStringLiteral("صنف غالٍ"));
            tabTo(QString::fromLatin1(fieldName));
            typeKeys(QApplication::focusWidget(), amount);
            tabTo(QStringLiteral("saveButton"));
            key(Qt::Key_Return);
        };
    };

    struct Case {
        const char* what;
        // Called once with each amount, so it has to open its page or dialog afresh every time.
        std::function<void(AmountBoundPagesTest&, const QString&)> enter;
        std::string stored;  // the amount the accepted entry stored
    };
    // The three product cases save under one name. The sale price runs first, while its row is the
    // only one, so its query needs no filter; the cost and wholesale queries pick out their own
    // row by a value above 1.
    const Case cases[] = {
        {"customer payment",
         [customer](AmountBoundPagesTest& t, const QString& amount) {
             // Detached because the payment waits on its dialog, which the next line has yet to
             // fill in.
             startDetached(t.push<CustomersPage>()->payment(customer(t)));
             typeInPopup(QStringLiteral("paymentDialog"), QStringLiteral("amountField"), amount);
         },
         "SELECT credit FROM customer_ledger WHERE entry_type = 'payment'"},
        {"supplier payment",
         [supplier](AmountBoundPagesTest& t, const QString& amount) {
             startDetached(t.push<SuppliersPage>()->payment(supplier(t)));
             typeInPopup(QStringLiteral("supplierPayment"), QStringLiteral("amountField"), amount);
         },
         "SELECT debit FROM supplier_ledger WHERE entry_type = 'payment'"},
        {"expense",
         [](AmountBoundPagesTest& t, const QString& amount) {
             startDetached(t.push<ExpensesPage>()->add());
             SheetDialog* dialog = openPopup(QStringLiteral("expenseDialog"));
             ASSERT_NE(dialog, nullptr);
             // The category goes in first because Enter in the amount field submits; typeInPopup
             // then finds the same dialog, already open.
             typeKeys(field(dialog, QStringLiteral("categoryField")), QStringLiteral("إيجار"));
             typeInPopup(QStringLiteral("expenseDialog"), QStringLiteral("amountField"), amount);
         },
         "SELECT amount FROM expenses"},
        {"voucher",
         [](AmountBoundPagesTest& t, const QString& amount) {
             startDetached(t.push<CashPage>()->add(QStringLiteral("قبض")));
             typeInPopup(QStringLiteral("voucherDialog"), QStringLiteral("amountField"), amount);
         },
         "SELECT amount FROM cash_entries WHERE category = 'إيداع يدوي'"},
        {"purchase price",
         [sugar](AmountBoundPagesTest& t, const QString& amount) {
             t.exec("DELETE FROM settings WHERE key = 'purchase_draft'");  // each entry on a new invoice
             auto* editor = t.push<PurchaseEditorPage>();
             // Keys sent while the page is still loading, or before it has the focus, would go
             // astray.
             ASSERT_TRUE(until([&] { return !editor->loading && QApplication::focusWidget() == editor; }));
             tabTo(QStringLiteral("supplierField"));
             typeKeys(editor->supplierText(), QStringLiteral("نور"));
             key(Qt::Key_F, Qt::ControlModifier);
             typeKeys(editor->searchField(), QStringLiteral("سكر"));
             key(Qt::Key_Return);
             // Shows that Enter in the search put the product in the cart; without that line there
             // is no cost field to tab to.
             ASSERT_NE(editor->cart.find(sugar), nullptr);
             tabTo(QStringLiteral("lineCost-%1").arg(sugar));
             typeKeys(QApplication::focusWidget(), amount);
             key(Qt::Key_Return, Qt::ControlModifier);  // saves; a saved invoice asks about printing
             // A refused invoice is not saved, so this dialog is awaited for the accepted amount
             // alone.
             if (SheetDialog* saved = amount == kLargest ? openPopup(QStringLiteral("purchaseSavedDialog")) : nullptr) {
                 QTest::keyClick(saved, Qt::Key_Escape);
             }
         },
         "SELECT cost_price FROM purchase_items"},
        {"product sale price", productPrice("saleField"), "SELECT sale_price FROM products WHERE name = 'صنف غالٍ'"},
        {"product cost", productPrice("costField"), "SELECT cost_price FROM products WHERE name = 'صنف غالٍ' AND cost_price > 1"},
        {"product wholesale price", productPrice("wholesaleField"),
         "SELECT wholesale_price FROM products WHERE name = 'صنف غالٍ' AND wholesale_price > 1"},
    };
    for (const Case& c : cases) {
        // Names the case in each failure, including those raised inside the helpers.
        SCOPED_TRACE(c.what);
        // The message of the case before is not this one's.
        for (QWidget* top : QApplication::topLevelWidgets()) {
            // Otherwise a refusal left on screen would satisfy the wait below before this entry is
            // even judged.
            if (auto* bar = top->findChild<QLabel*>(QStringLiteral("messageBar"), Qt::FindDirectChildrenOnly)) bar->hide();
        }
        // Taken anew for each case, since the accepted entry of the case before has added rows.
        const long long before = posted();
        c.enter(*this, kTooLarge);
        EXPECT_TRUE(until([] { return shown(kRefusal); }));
        // Spaces become hyphens: "customer payment" gives refused-customer-payment.png.
        screenshot(QStringLiteral("refused-%1.png").arg(QString::fromLatin1(c.what).replace(u' ', u'-')));
        // Lets the event loop run a little longer, so a write that arrives after the message is
        // still counted.
        QTest::qWait(50);
        EXPECT_EQ(posted(), before);
        // A dialog the page keeps open over its refusal (the product editor) is left.
        for (QWidget* top : QApplication::topLevelWidgets()) {
            // A dialog left open could be taken for the one that the second entry opens.
            if (auto* open = qobject_cast<SheetDialog*>(top); open != nullptr && open->isVisible()) open->reject();
        }
        c.enter(*this, kLargest);
        // Polled because the save finishes asynchronously. Exact equality is intended: a stored
        // value off by a cent is a different double.
        EXPECT_TRUE(until([&] { return value(c.stored) == Json(70368744177663.99); })) << value(c.stored);
    }
}

}  // namespace
