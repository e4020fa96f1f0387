// Enter in a dialog's field runs its affirmative button; a reader's burst in that field lands
// nowhere; a confirmation answers yes only on its own button. The pages' dialogs are found as they
// open through the shared popup code, not by name: each case types into the dialog it opened (by
// hand, 150 ms a key), presses Enter and reads the database; a dialog with an affirmative button
// that opened during the run but was not tried by a case fails the test, so a new dialog has to
// join the table.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "backoffice/cash_page.h"
#include "backoffice/customers_page.h"
#include "backoffice/data_deletion_page.h"
#include "backoffice/expenses_page.h"
#include "backoffice/financial_position_page.h"
#include "backoffice/settings_page.h"
#include "backoffice/suppliers_page.h"
#include "backoffice/warehouses_page.h"
#include "business/business_service.h"
#include "catalogue/categories_units_page.h"
#include "catalogue/purchase_editor_page.h"
#include "catalogue/purchases_page.h"
#include "common/async.h"
#include "common/time_text.h"
#include "selling/pos_page.h"
#include "selling/pos_state.h"
#include "support/fake_scanner_feedback.h"
#include "support/page_test.h"
#include "support/typing_clock.h"
#include "ui/form_parts.h"
#include "ui/scan_guard.h"
#include "ui/sheet_dialog.h"

using namespace tpos;
using namespace tpos::test;

namespace {

class DialogEnterTest;

struct DialogCase {
    const char* dialog;  // the object name of the dialog the action opens
    std::function<void(DialogEnterTest&)> open;
    std::vector<std::pair<const char*, QString>> typed;  // field, text; Enter goes to the last field
    std::string check;  // counts 1 once the dialog's action was applied
    std::vector<Qt::Key> before{};  // pressed in the last field before Enter
    // The sheet the action shows once it is done (after what `check` reads): closed before the
    // next case, which it would otherwise cover when it opens late.
    const char* shownAfter = nullptr;
};

class DialogEnterTest : public PageTest {
protected:
    void SetUp() override {
        PageTest::SetUp();
        // As the shell installs it: the guard of the whole window against a reader's burst.
        ScanGuard::instance().install();
        ScanGuard::instance().feedback = &feedback;
        setPopupWatcherForTesting([this](SheetDialog* dialog) {
            if (dialog->affirmative() == nullptr) return;
            opened.emplace_back(dialog);
            names.push_back(dialog->objectName());
        });
    }
    void TearDown() override {
        setPopupWatcherForTesting(nullptr);
        ScanGuard::instance().resetForTesting();
        PageTest::TearDown();
    }

public:
    // The dialogs with an affirmative button, as they opened.
    std::vector<QPointer<SheetDialog>> opened;
    std::vector<QString> names;

    Row row(const std::string& sql) { return rows(sql).at(0); }
    template <class Page, class... Args>
    Page* show(Args&&... args) {
        return push<Page>(std::forward<Args>(args)...);
    }
    long long count(const std::string& sql) { return jsonInt(value(sql)); }
    // One till for its dialogs, loaded.
    PosPage* till() {
        if (till_ == nullptr) {
            till_ = show<PosPage>([] {});
            EXPECT_TRUE(until([&] { return !till_->state().products().empty(); }));
        }
        return till_;
    }
    // The shop every case works on, and the cases of the dialogs, in an order where each finds
    // what the ones before it made.
    std::vector<DialogCase> dialogCases();
    // Opens the case's dialog and types its fields by hand, then its keys before Enter: the
    // dialog and the field Enter goes to; none when it did not open.
    std::pair<SheetDialog*, QLineEdit*> openAndType(const DialogCase& c);
    // Waits for what the case's action shows once it is done, then closes it.
    static void closeWhatFollows(const DialogCase& c) {
        if (c.shownAfter != nullptr) {
            EXPECT_TRUE(until([&] {
                for (QWidget* top : QApplication::topLevelWidgets()) {
                    if (top->objectName() == QString::fromUtf8(c.shownAfter) && top->isVisible()) return true;
                }
                return false;
            })) << c.shownAfter << " did not show";
        }
        closePopups();
    }
    static void closePopups() {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* left = qobject_cast<SheetDialog*>(top); left != nullptr && left->isVisible()) left->reject();
        }
    }

    TypingClock typing;
    FakeScannerFeedback feedback;
    long long productId = 0;
    long long samer = 0;
    long long nour = 0;

private:
    PosPage* till_ = nullptr;
    QTemporaryDir printed_;
};

std::vector<DialogCase> DialogEnterTest::dialogCases() {
    productId = wait(BusinessService::instance().saveProduct(
        {.product = Json{{"name", "عصير"}, {"sale_price", 2.0}, {"cost_price", 1.0}, {"quantity", 50.0}}}));
    samer = wait(BusinessService::instance().saveParty({.party = Json{{"name", "سامر"}}, .type = "customer"}));
    nour = wait(BusinessService::instance().saveParty({.party = Json{{"name", "نور"}}, .type = "supplier"}));
    wait(BusinessService::instance().saveSale({.customerId = samer,
                                               .customerName = "سامر",
                                               .items = {Json{{"product_id", productId}, {"cart_quantity", 10}}},
                                               .paid = 0,
                                               .paymentMethod = "آجل",
                                               .priceMode = "retail"}));
    wait(BusinessService::instance().createPurchase(
        {.items = {Json{{"product_id", productId}, {"quantity", 10}, {"cost_price", 1.0}}}, .paid = 0, .supplierId = nour}));
    auto customer = [](DialogEnterTest& t) { return t.row("SELECT * FROM customers WHERE name = 'سامر'"); };
    auto supplier = [](DialogEnterTest& t) { return t.row("SELECT * FROM suppliers WHERE name = 'نور'"); };
    const long long lineProduct = this->productId;
    const long long samerId = this->samer;
    auto editor = [lineProduct](DialogEnterTest& t) {
        auto* page = t.show<PurchaseEditorPage>();
        EXPECT_TRUE(PageTest::until([&] { return !page->products.empty(); }));
        page->addLine(t.row("SELECT * FROM products WHERE id = " + std::to_string(lineProduct)));
        return page;
    };
    const std::string draftLine = "SELECT COUNT(*) FROM settings WHERE key = 'purchase_draft' AND value LIKE ";
    const std::string heldLine = "SELECT COUNT(*) FROM settings WHERE key = 'pos_drafts' AND value LIKE ";
    exec("INSERT OR REPLACE INTO settings (key, value) VALUES ('printer_address', ?)",
         {"file:" + printed_.filePath("receipt.bin").toStdString()});
    auto product = [lineProduct](DialogEnterTest& t) { return t.row("SELECT * FROM products WHERE id = " + std::to_string(lineProduct)); };

    return {
        {"voucherDialog", [](DialogEnterTest& t) { startDetached(t.show<CashPage>()->add(QStringLiteral("قبض"))); },
         {{"amountField", "75"}},
         "SELECT COUNT(*) FROM cash_entries WHERE category = 'إيداع يدوي' AND amount = 75"},
        {"closeDayDialog", [](DialogEnterTest& t) { startDetached(t.show<CashPage>()->closeDay()); },
         {{"countedField", "3"}, {"noteField", QStringLiteral("مساء")}},
         "SELECT COUNT(*) FROM cash_closings WHERE counted_amount = 3 AND note = 'مساء'"},
        {"customerForm", [](DialogEnterTest& t) { startDetached(t.show<CustomersPage>()->add()); },
         {{"nameField", QStringLiteral("مها")}},
         "SELECT COUNT(*) FROM customers WHERE name = 'مها'"},
        {"paymentDialog", [customer](DialogEnterTest& t) { startDetached(t.show<CustomersPage>()->payment(customer(t))); },
         {{"amountField", "6"}},
         "SELECT COUNT(*) FROM customer_ledger WHERE entry_type = 'payment' AND credit = 6"},
        {"editPaymentDialog",
         [customer](DialogEnterTest& t) {
             startDetached(t.show<CustomersPage>()->editPayment(
                 customer(t), t.row("SELECT * FROM customer_ledger WHERE entry_type = 'payment'")));
         },
         {{"amountField", "5"}},
         "SELECT COUNT(*) FROM customer_ledger WHERE entry_type = 'payment' AND credit = 5"},
        {"movementDialog", [customer](DialogEnterTest& t) { startDetached(t.show<CustomersPage>()->manualMovement(customer(t))); },
         {{"amountField", "4"}},
         "SELECT COUNT(*) FROM customer_ledger WHERE entry_type = 'manual' AND debit = 4"},
        {"supplierForm", [](DialogEnterTest& t) { startDetached(t.show<SuppliersPage>()->edit()); },
         {{"nameField", QStringLiteral("رامي")}},
         "SELECT COUNT(*) FROM suppliers WHERE name = 'رامي'"},
        {"supplierPayment", [supplier](DialogEnterTest& t) { startDetached(t.show<SuppliersPage>()->payment(supplier(t))); },
         {{"amountField", "3"}},
         "SELECT COUNT(*) FROM supplier_ledger WHERE entry_type = 'payment' AND debit = 3"},
        {"editSupplierPayment",
         [supplier](DialogEnterTest& t) {
             startDetached(t.show<SuppliersPage>()->editPayment(
                 supplier(t), t.row("SELECT * FROM supplier_ledger WHERE entry_type = 'payment'")));
         },
         {{"amountField", "2"}},
         "SELECT COUNT(*) FROM supplier_ledger WHERE entry_type = 'payment' AND debit = 2"},
        {"supplierMovement", [supplier](DialogEnterTest& t) { startDetached(t.show<SuppliersPage>()->manualMovement(supplier(t))); },
         {{"amountField", "7"}},
         "SELECT COUNT(*) FROM supplier_ledger WHERE entry_type = 'manual' AND credit = 7"},
        {"expenseDialog", [](DialogEnterTest& t) { startDetached(t.show<ExpensesPage>()->add()); },
         {{"categoryField", QStringLiteral("كهرباء")}, {"amountField", "9"}},
         "SELECT COUNT(*) FROM expenses WHERE category = 'كهرباء' AND amount = 9 AND active = 1"},
        {"reconcileDialog", [](DialogEnterTest& t) { startDetached(t.show<FinancialPositionPage>()->reconcile(0)); },
         {{"targetField", "100"}},
         "SELECT COUNT(*) FROM financial_reconciliations WHERE target_net_assets = 100"},
        {"lockCodeDialog", [](DialogEnterTest& t) {
             startDetached([](SettingsPage* page) -> QCoro::Task<void> { co_await page->ensureLockCode(true); }(
                 t.show<SettingsPage>()));
         },
         {{"codeField", "2468"}},
         "SELECT COUNT(*) FROM settings WHERE key = 'lock_code_hash' AND value <> ''"},
        {"warehouseDialog", [](DialogEnterTest& t) { startDetached(t.show<WarehousesPage>()->add()); },
         {{"nameField", QStringLiteral("المخزن الثاني")}},
         "SELECT COUNT(*) FROM warehouses WHERE name = 'المخزن الثاني'"},
        {"lookupDialog", [](DialogEnterTest& t) { startDetached(t.show<CategoriesUnitsPage>()->edit(QStringLiteral("categories"))); },
         {{"nameField", QStringLiteral("مشروبات")}},
         "SELECT COUNT(*) FROM categories WHERE name_ar = 'مشروبات'"},
        {"newValueDialog",
         [](DialogEnterTest& t) {
             // The default category's picker, by keys: its box, then the list's last entry, "new".
             auto* page = t.show<SettingsPage>();
             EXPECT_TRUE(PageTest::until([&] { return !page->loading(); }));
             auto* box = page->findChild<QWidget*>("defaultCategory")->findChild<QPushButton*>("pickerBox");
             box->setFocus();
             QTest::keyClick(box, Qt::Key_Return);
             SheetDialog* sheet = openPopup(QStringLiteral("pickerSheet"));
             ASSERT_NE(sheet, nullptr);
             QWidget* list = sheet->findChild<QWidget*>("pickerList");
             QTest::keyClick(list, Qt::Key_End);
             QTest::keyClick(list, Qt::Key_Return);
         },
         {{"newValueField", QStringLiteral("مخبوزات")}},
         "SELECT COUNT(*) FROM categories WHERE name_ar = 'مخبوزات'"},
        {"linePricesDialog", [editor, lineProduct](DialogEnterTest& t) { startDetached(editor(t)->editLinePrices(lineProduct)); },
         {{"costField", "1.25"}},
         draftLine + "'%\"cost_price\":1.25%'"},
        {"lineCostDialog",
         [editor, lineProduct](DialogEnterTest& t) {
             PurchaseEditorPage* page = editor(t);
             startDetached(page->askLineCost(page, lineProduct));
         },
         {{"costField", "1.75"}},
         draftLine + "'%\"cost_price\":1.75%'"},
        {"lineQuantityDialog",
         [editor, lineProduct](DialogEnterTest& t) {
             PurchaseEditorPage* page = editor(t);
             startDetached(page->askLineQuantity(page, lineProduct));
         },
         {{"quantityField", "8"}},
         draftLine + "'%\"quantity\":8%'"},
        // The till: a weighed line, its quantity and price from the cart's dialogs, a quick product,
        // then a credit sale to a customer chosen from the suggestions by keys.
        {"weightDialog",
         [product](DialogEnterTest& t) { startDetached(t.till()->state().addWeightedProduct(product(t))); },
         {{"weightField", "0.5"}},
         heldLine + "'%\"quantity\":0.5%'"},
        {"cartQuantityDialog",
         [lineProduct](DialogEnterTest& t) { startDetached(t.till()->askCartQuantity(t.till(), lineProduct)); },
         {{"numberField", "4"}},
         heldLine + "'%\"quantity\":4.0%'"},
        {"cartPriceDialog",
         [lineProduct](DialogEnterTest& t) { startDetached(t.till()->askCartPrice(t.till(), lineProduct)); },
         {{"numberField", "3"}},
         heldLine + "'%\"price\":3.0%'"},
        {"quickProductDialog",
         [](DialogEnterTest& t) { startDetached(t.till()->state().quickCreateAndAddProduct()); },
         {{"nameField", QStringLiteral("شاي")}, {"salePriceField", "1.5"}},
         // The new product is in the till's held invoice too, so the next case starts from a still shop.
         "SELECT COUNT(*) FROM products p JOIN settings s ON s.key = 'pos_drafts' "
         "WHERE p.name = 'شاي' AND s.value LIKE '%\"id\":' || p.id || ',%'"},
        {"completionDialog",
         [](DialogEnterTest& t) {
             t.till()->state().invoices().activePaidText() = "0";
             startDetached(t.till()->checkout());
         },
         {{"customerField", QStringLiteral("سا")}},
         "SELECT COUNT(*) FROM sales WHERE id = (SELECT MAX(id) FROM sales) AND paid = 0 AND customer_id = " +
             std::to_string(samerId),
         {Qt::Key_Down, Qt::Key_Return},
         "saleCompleted"},
        {"deleteSectionDialog", [](DialogEnterTest& t) { startDetached(t.show<DataDeletionPage>()->remove(QStringLiteral("expenses"))); },
         {{"confirmWordField", QStringLiteral("حذف")}},
         "SELECT COUNT(*) = 0 FROM expenses"},
    };
}

std::pair<SheetDialog*, QLineEdit*> DialogEnterTest::openAndType(const DialogCase& c) {
    const size_t before = opened.size();
    c.open(*this);
    if (!until([&] { return opened.size() > before && opened.back() && opened.back()->isVisible(); })) {
        ADD_FAILURE() << c.dialog << " did not open";
        return {};
    }
    SheetDialog* dialog = opened.back();
    EXPECT_EQ(dialog->objectName(), QString::fromUtf8(c.dialog));
    QLineEdit* target = qobject_cast<QLineEdit*>(dialog->focusWidget());
    for (const auto& [name, text] : c.typed) {
        QLineEdit* typed = field(dialog, QString::fromUtf8(name));
        if (typed == nullptr) {
            ADD_FAILURE() << "no field " << name;
            return {};
        }
        typed->setFocus();
        typed->selectAll();
        typeKeys(typed, text);
        target = typed;
    }
    for (const Qt::Key key : c.before) {
        typing.advance(kHandGap);
        QTest::keyClick(target, key);
    }
    typing.advance(kHandGap);
    return {dialog, target};
}

TEST_F(DialogEnterTest, EnterInAFieldRunsTheAffirmativeButtonOfEveryDialog) {
    std::set<QString> tried;
    for (const DialogCase& c : dialogCases()) {
        SCOPED_TRACE(c.dialog);
        const auto [dialog, target] = openAndType(c);
        ASSERT_NE(target, nullptr);
        screenshot(QStringLiteral("dialog-%1.png").arg(QString::fromUtf8(c.dialog)));
        QTest::keyClick(target, Qt::Key_Return);
        ASSERT_TRUE(popupClosed(QString::fromUtf8(c.dialog)));
        EXPECT_TRUE(until([&] { return count(c.check) == 1; })) << c.check;
        tried.insert(QString::fromUtf8(c.dialog));
        closeWhatFollows(c);
    }
    for (const QString& name : names) EXPECT_TRUE(tried.count(name)) << name.toStdString() << " was not tried";
}

// A reader's burst in the field of any dialog lands nowhere: the database, the dialog, the field
// and the party chosen through it stay as they were, the reader's failure signal sounds and the
// window says why. Enter typed afterwards applies the dialog as if no scan had come.
TEST_F(DialogEnterTest, AReaderBurstInADialogFieldChangesNothing) {
    for (const DialogCase& c : dialogCases()) {
        SCOPED_TRACE(c.dialog);
        const auto [dialog, target] = openAndType(c);
        ASSERT_NE(target, nullptr);
        ASSERT_TRUE(until([] { return ScanGuard::instance().heldKeys() == 0; }));  // the last key typed landed
        const QString text = target->text();
        const std::string before = dump();
        const size_t signals = feedback.calls.size();
        scanKeys(target, QStringLiteral("6291041500213"));
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(target->text(), text);
        EXPECT_EQ(dump(), before);
        EXPECT_EQ(feedback.calls.size(), signals + 1);
        EXPECT_EQ(visibleMessage(dialog), ScanGuard::refusalText());
        typing.advance(kHandGap);
        QTest::keyClick(target, Qt::Key_Return);
        ASSERT_TRUE(popupClosed(QString::fromUtf8(c.dialog)));
        EXPECT_TRUE(until([&] { return count(c.check) == 1; })) << c.check;
        closeWhatFollows(c);
    }
}

// A confirmation that deletes or deactivates opens with the focus on its cancel button: Enter
// there (a reader's Enter too) answers no and leaves the record; moved to the confirming button,
// Enter answers yes.
TEST_F(DialogEnterTest, AConfirmationAnswersYesOnlyOnItsOwnButton) {
    dialogCases();  // the shop
    wait(BusinessService::instance().customerManualMovement({.amount = 4, .customerId = samer, .debit = true}));
    wait(BusinessService::instance().supplierManualMovement({.amount = 7, .credit = true, .supplierId = nour}));
    wait(BusinessService::instance().addExpense({.amount = 9, .category = "كهرباء", .date = "2026-12-15"}));
    auto customer = [](DialogEnterTest& t) { return t.row("SELECT * FROM customers WHERE name = 'سامر'"); };
    struct ConfirmationCase {
        const char* dialog;
        std::function<void(DialogEnterTest&)> open;
        std::string applied;  // counts 1 once the confirmation was answered yes
    };
    const ConfirmationCase cases[] = {
        {"removeMovement",
         [](DialogEnterTest& t) {
             startDetached(t.show<CustomersPage>()->removeManualMovement(
                 nullptr, t.row("SELECT * FROM customer_ledger WHERE entry_type = 'manual'")));
         },
         "SELECT COUNT(*) = 0 FROM customer_ledger WHERE entry_type = 'manual'"},
        {"removeMovement",
         [](DialogEnterTest& t) {
             startDetached(t.show<SuppliersPage>()->removeManualMovement(
                 nullptr, t.row("SELECT * FROM supplier_ledger WHERE entry_type = 'manual'")));
         },
         "SELECT COUNT(*) = 0 FROM supplier_ledger WHERE entry_type = 'manual'"},
        {"deleteExpenseDialog",
         [](DialogEnterTest& t) { startDetached(t.show<ExpensesPage>()->removeExpense(t.row("SELECT * FROM expenses"))); },
         "SELECT COUNT(*) FROM expenses WHERE active = 0"},
        {"confirm", [customer](DialogEnterTest& t) { startDetached(t.show<CustomersPage>()->deactivate(customer(t))); },
         "SELECT COUNT(*) FROM customers WHERE name = 'سامر' AND active = 0"},
        {"deleteDialog",
         [](DialogEnterTest& t) { startDetached(t.show<PurchasesPage>()->deleteInvoice(t.row("SELECT * FROM purchases"))); },
         "SELECT COUNT(*) = 0 FROM purchases"},
    };
    for (const ConfirmationCase& c : cases) {
        SCOPED_TRACE(c.dialog);
        c.open(*this);
        SheetDialog* dialog = openPopup(QString::fromUtf8(c.dialog));
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->affirmative(), nullptr);
        QWidget* cancel = dialog->findChild<QPushButton*>(QStringLiteral("cancelButton"));
        ASSERT_TRUE(until([&] { return QApplication::focusWidget() == cancel; }));
        // A reader's burst ends in Enter here too: it answers nothing.
        scanKeys(cancel, QStringLiteral("6291041500213"));
        EXPECT_TRUE(dialog->isVisible());
        typing.advance(kHandGap);
        QTest::keyClick(cancel, Qt::Key_Return);
        ASSERT_TRUE(popupClosed(QString::fromUtf8(c.dialog)));
        EXPECT_EQ(count(c.applied), 0) << c.applied;
        // Asked again: Tab to the confirming button, then Enter.
        c.open(*this);
        dialog = openPopup(QString::fromUtf8(c.dialog));
        ASSERT_NE(dialog, nullptr);
        cancel = dialog->findChild<QPushButton*>(QStringLiteral("cancelButton"));
        ASSERT_TRUE(until([&] { return QApplication::focusWidget() == cancel; }));
        typing.advance(kHandGap);
        QTest::keyClick(cancel, Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget()->objectName(),
                  QString::fromLatin1(dialog->objectName() == "confirm" ? "continueButton" : "confirmButton"));
        typing.advance(kHandGap);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        ASSERT_TRUE(popupClosed(QString::fromUtf8(c.dialog)));
        EXPECT_TRUE(until([&] { return count(c.applied) == 1; })) << c.applied;
    }
}

}  // namespace
