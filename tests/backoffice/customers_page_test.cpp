/*
 * Drives the customers screen through its chain of dialogs: the list opens a customer's sheet, and
 * the sheet leads to the sales, the movements, the payment and the edit forms. The tests prepare
 * debts and payments through the business service, open the page with the number of rows it must
 * load, then act by mouse or keyboard. Saving is asynchronous, so each result is awaited in the
 * database, the list or the message bar before the next step. Many checks compare three things
 * that must agree: what a payment gives each sale, the customer's balance and the cash entries.
 */
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QScrollBar>
#include <QStackedWidget>

#include <functional>
#include <tuple>

#include "backoffice/backoffice_fixture.h"
#include "backoffice/customers_page.h"
#include "common/async.h"
#include "database/app_database.h"
#include "business/business_service.h"
#include "queries/app_queries.h"
#include "support/temp_db.h"
#include "support/widget_driver.h"
#include "ui/form_parts.h"
#include "ui/formatting.h"
#include "ui/paged_loader.h"
#include "ui/sheet_dialog.h"
#include "ui/theme.h"

using namespace tpos;
using namespace tpos::test;

namespace {

class CustomersPageTest : public BackofficeTest {
protected:
    // Set by open() and owned by the window through its layout, so a test must not delete it.
    CustomersPage* page = nullptr;

    // Waits for the row count and an idle loader together, since an idle loader alone could also
    // mean that the read has not begun. The parameter hides the fixture's rows() inside this
    // method.
    void open(size_t rows) {
        page = show<CustomersPage>();
        ASSERT_TRUE(QTest::qWaitFor([&] { return page->loader().rows().size() == rows && !page->loader().loading(); }));
    }
    // Looks the line up by name on each call, because a payment or a reload can change the order.
    // Gives -1 when the name is not among the loaded rows.
    int rowOf(const QString& name) {
        for (int i = 0; i < page->list()->rowModel()->rowsShown(); ++i)
            if (page->list()->rowModel()->lineAt(i).title == name) return i;
        return -1;
    }
    // The name must be in the loaded list. After a change, wait for the reload first, or the click
    // may go to a line that is about to move.
    SheetDialog* sheetOf(const QString& name) {
        clickRow(page->list(), rowOf(name));
        return popup("customerSheet");
    }
    // The sections share the label name "sectionCount", so the search starts from the section and
    // not from the sheet.
    QString count(SheetDialog* sheet, const QString& section) {
        return sheet->findChild<QWidget*>(section)->findChild<QLabel*>("sectionCount")->text();
    }
};

}  // namespace

TEST_F(CustomersPageTest, ListsBalancesByColourWithTheDebtTotalSearchAndSort) {
    const long long samer = customer("سامر", "03 111 222");
    const long long layla = customer("ليلى");
    customer("هادي");
    creditSale(samer, 120, 0);
    // A payment with no sale behind it leaves ليلى 25 in credit.
    wait(BusinessService::instance().customerPayment({.amount = 25, .customerId = layla}));
    open(3);
    RowListModel* model = page->list()->rowModel();
    EXPECT_EQ(page->sortOrder(), "balance_desc");
    ASSERT_EQ(model->rowCount(), 3);  // a short page: no progress item
    // Lines are ordered by the size of the balance without its sign: 120 owed, 25 in credit, then
    // 0. A signed descending order would put هادي before ليلى. The amount is shown without a
    // minus, so the colour alone tells debt from credit.
    const struct {
        const char* name;
        QString amount;
        QColor colour;
        QString subtitle;
    } expected[] = {{"سامر", money(120), theme::red, "03 111 222"},
                    {"ليلى", money(25), theme::blue, ""},
                    {"هادي", money(0), theme::grey, ""}};
    for (int i = 0; i < 3; ++i) {
        const ListLine line = model->lineAt(i);
        EXPECT_EQ(line.title, QString::fromUtf8(expected[i].name));
        EXPECT_EQ(line.trailing, expected[i].amount);
        EXPECT_EQ(line.trailingColor, expected[i].colour);
        EXPECT_EQ(line.subtitle, expected[i].subtitle);
    }
    // Debts alone are added up: the credit of 25 is not taken off, which would give 95.
    EXPECT_EQ(page->findChild<QLabel*>("debtFooter")->text(), QStringLiteral("مجموع الديون: ") + money(120));

    // The search waits for a pause in typing, then reads from the first row.
    keys(page->search(), QStringLiteral("لي"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->loader().rows().size() == 1 && !page->loader().loading(); }));
    EXPECT_EQ(model->lineAt(0).title, QStringLiteral("ليلى"));
    type(page->search(), QStringLiteral("لا أحد"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->loader().rows().empty() && !page->loader().loading(); }));
    auto* stack = page->findChild<QStackedWidget*>("listStack");
    EXPECT_EQ(static_cast<EmptyState*>(stack->currentWidget())->message(), QStringLiteral("لا يوجد عملاء"));
    // Clearing the search and changing the order both ask for new rows; the wait for three idle
    // rows covers the two.
    page->search()->clear();
    page->findChild<QAction*>("sort_name")->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->loader().rows().size() == 3 && !page->loader().loading(); }));
    EXPECT_EQ(page->sortOrder(), "name");
    EXPECT_EQ(model->lineAt(0).title, QStringLiteral("سامر"));
}

TEST_F(CustomersPageTest, ExactlyOneFullPageEndsAfterAnEmptyRead) {
    wait(AppDatabase::instance().run([](Db& db) {
        // Written with SQL in one database call, which fills the page without 60 separate saves.
        for (int i = 0; i < 60; ++i)
            db.exec("INSERT INTO customers (name, balance, active, created_at) VALUES (?, 0, 1, '2026-01-01T10:00:00')",
                    {"عميل " + std::to_string(i)});
        return 0;
    }));
    open(60);
    // A full page of 60 cannot tell whether a 61st row exists, so the list keeps its progress item
    // until another read answers.
    EXPECT_TRUE(page->list()->rowModel()->showsProgress());
    QScrollBar* bar = page->list()->verticalScrollBar();
    // Reaching the bottom is what asks for the next page. It comes back empty, which clears
    // hasMore and removes the progress item while the 60 rows stay.
    bar->setValue(bar->maximum());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->loader().hasMore() && !page->loader().loading(); }));
    EXPECT_EQ(page->loader().rows().size(), 60u);
    EXPECT_FALSE(page->list()->rowModel()->showsProgress());
}

TEST_F(CustomersPageTest, TheFormAddsAndEditsKeepingNotesAndABlankNameSavesNothing) {
    customer("نادر", "01 000", "يدفع آخر الشهر");
    open(1);
    click(page->findChild<QWidget*>("addButton"));
    SheetDialog* form = popup("customerForm");
    EXPECT_EQ(form->findChild<QLabel*>("dialogTitle")->text(), QStringLiteral("عميل جديد"));
    // The spaces around the name must be gone when it is stored, as the query below looks for the
    // exact name.
    keys(field(form, "nameField"), QStringLiteral("  مها "));
    keys(field(form, "phoneField"), QStringLiteral("03 456"));
    clickButton(form, "confirmButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->loader().rows().size() == 2 && !page->loader().loading(); }));
    EXPECT_EQ(rows("SELECT name, phone, address FROM customers WHERE name = 'مها'").at(0),
              (Row{{"name", "مها"}, {"phone", "03 456"}, {"address", ""}}));

    click(page->findChild<QWidget*>("addButton"));
    form = popup("customerForm");
    type(field(form, "nameField"), QStringLiteral("   "));
    clickButton(form, "confirmButton");
    EXPECT_TRUE(form->isVisible());  // until named, or left
    QTest::keyClick(form, Qt::Key_Escape);
    closed("customerForm");
    // Lets whatever the closing dialog queued run before the count, so a blank customer saved late
    // would show up as a third row.
    QCoreApplication::processEvents();
    EXPECT_EQ(value("SELECT COUNT(*) FROM customers"), 2);

    // An edit sends what the form shows; the notes another screen stored stay.
    SheetDialog* sheet = sheetOf(QStringLiteral("نادر"));
    clickButton(sheet, "editCustomer");
    form = popup("customerForm");
    EXPECT_EQ(form->findChild<QLabel*>("dialogTitle")->text(), QStringLiteral("تعديل العميل"));
    EXPECT_EQ(field(form, "phoneField")->text(), "01 000");
    type(field(form, "phoneField"), "01 999");
    clickButton(form, "confirmButton");
    // Polls the table because the form saves after it is confirmed; once the phone is there, the
    // notes of the same row can be checked.
    ASSERT_TRUE(QTest::qWaitFor([&] { return value("SELECT phone FROM customers WHERE name = 'نادر'") == "01 999"; }));
    EXPECT_EQ(value("SELECT notes FROM customers WHERE name = 'نادر'"), "يدفع آخر الشهر");
}

// The 60 paid against sales of 30 and 50 is given out in the order of ticking. B, ticked first in
// the end, takes its whole 50 and A gets the remaining 10, which leaves 20 of the 80 owed.
TEST_F(CustomersPageTest, APaymentIsSplitInTickOrderAndItsEditKeepsOneLinkedBeginning) {
    const long long id = customer("سامر");
    const long long saleA = creditSale(id, 30, 0);
    const long long saleB = creditSale(id, 50, 0);
    open(1);
    SheetDialog* sheet = sheetOf(QStringLiteral("سامر"));
    EXPECT_EQ(sheet->findChild<QLabel*>("balanceLine")->text(), QStringLiteral("عليه: ") + money(80));
    EXPECT_EQ(count(sheet, "unpaidSection"), "2");
    // Movements count payments and manual entries; the two credit sales are listed in their own
    // section and add nothing here.
    EXPECT_EQ(count(sheet, "movementsSection"), "0");
    EXPECT_EQ(count(sheet, "allSalesSection"), "2");
    clickButton(sheet, "recordPayment");
    SheetDialog* dialog = popup("paymentDialog");
    keys(field(dialog, "amountField"), "60");
    // Each box is named after its sale's id, and Space toggles it as a user's key would.
    auto tick = [&](long long saleId) { QTest::keyClick(dialog->findChild<QCheckBox*>(QStringLiteral("sale_%1").arg(saleId)), Qt::Key_Space); };
    tick(saleA);
    tick(saleB);
    tick(saleA);  // cleared,
    tick(saleA);  // ticked again: now after B
    clickButton(dialog, "confirmButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return value("SELECT COUNT(*) FROM customer_payment_allocations") == 2; }));
    EXPECT_EQ(rows("SELECT sale_id, amount FROM customer_payment_allocations ORDER BY id"),
              (std::vector<Row>{{{"sale_id", saleB}, {"amount", 50.0}}, {{"sale_id", saleA}, {"amount", 10.0}}}));
    // However many sales share it, the payment is one cash receipt of 60.
    EXPECT_EQ(rows("SELECT type, amount FROM cash_entries WHERE category = 'دفعة عميل'"),
              (std::vector<Row>{{{"type", "قبض"}, {"amount", 60.0}}}));
    // The new balance in the list shows that the reload is done, so the sheets opened next start
    // from current rows.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->list()->rowModel()->lineAt(0).trailing == money(20); }));

    // The edit: the links are shown, the note starts as the user's own part only.
    const QString linked = QStringLiteral("%1, %2").arg(saleB).arg(saleA);
    // Two edits in a row. The first finds an empty note field and stores the links followed by
    // "نقدا"; the second finds just "نقدا" and replaces it. If the field also held the stored
    // beginning, the second save would write the list of sales twice.
    for (const char* note : {"نقدا", "نقدا مع خصم"}) {
        sheet = sheetOf(QStringLiteral("سامر"));
        // Still one movement on the second pass: an edit changes the payment in place.
        EXPECT_EQ(count(sheet, "movementsSection"), "1");
        clickButton(sheet, "movementsSection");
        SheetDialog* movements = popup("customerMovements");
        clickRow(movements->findChild<RowListView*>("movementsList"), 0);
        dialog = popup("editPaymentDialog");
        EXPECT_EQ(field(dialog, "amountField")->text(), "60.0");
        EXPECT_EQ(dialog->findChild<QLabel*>("linkedInvoices")->text(), QStringLiteral("الفواتير المرتبطة: ") + linked);
        // The note is turned into a std::string because == on two char pointers would compare
        // addresses.
        EXPECT_EQ(field(dialog, "noteField")->text(), std::string(note) == "نقدا" ? QString() : QStringLiteral("نقدا"));
        type(field(dialog, "noteField"), QString::fromUtf8(note));
        clickButton(dialog, "confirmButton");
        const std::string stored = "مرتبط بالفواتير: " + linked.toStdString() + " • " + note;
        ASSERT_TRUE(QTest::qWaitFor([&] { return value("SELECT note FROM customer_ledger WHERE entry_type = 'payment'") == stored; }));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !page->loader().loading(); }));
    }
}

// A note corrected in the payment's edit, with keys, keeps the sales the payment names (also those
// it holds nothing of now) and its place among her payments, so what the payments give follows
// them when a sale goes or a payment moves afterwards.
TEST_F(CustomersPageTest, ANoteCorrectedKeepsTheSalesThePaymentNames) {
    // Sales and payments are given as positions in these vectors and turned into ids once posted.
    // The amounts in owing and balance describe the books after then has run, not after the note
    // is corrected.
    struct Case {
        const char* name;
        std::vector<double> sales;                      // what each sale owes
        std::vector<std::vector<int>> payments;         // 30, then 50 or 30: the sales each names
        std::vector<double> amounts;
        int corrected;                                  // the payment whose note is corrected
        std::function<void(const std::vector<long long>&, const std::vector<long long>&)> then;
        std::vector<double> owing;                      // what each sale still owes, by hand
        double balance;
    };
    // سارة's 30 names both sales but fills the first; when that sale is deleted the 30 must pass
    // to the second: 80 - 50 - 30 = 0. ريم's second 30 names a sale the first payment already
    // fills, so it gives nothing until that payment moves to the sale of 50. It then covers the
    // 30, and 50 - 30 = 20 is left. Had the correction dropped the names, the sums would be 30 and
    // 50.
    const Case cases[] = {
        {"سارة", {30, 80}, {{0, 1}, {1}}, {30, 50}, 0,
         [](const std::vector<long long>& sales, const std::vector<long long>&) {
             wait(BusinessService::instance().deleteSale({.id = sales[0]}));
         },
         {0, 0}, 0},
        {"ريم", {30, 50}, {{0}, {0}}, {30, 30}, 1,
         [](const std::vector<long long>& sales, const std::vector<long long>& payments) {
             wait(BusinessService::instance().editCustomerPayment({.amount = 30, .id = payments[0], .saleIds = {sales[1]}}));
         },
         {0, 20}, 20},
    };
    // The ids of one case's documents, in the order of the case's own vectors.
    struct Books {
        long long customer = 0;
        std::vector<long long> sales;
        std::vector<long long> payments;
    };
    std::vector<Books> books;
    for (const Case& c : cases) {
        // The reference is used within this round only, since the next emplace_back may move the
        // elements.
        Books& b = books.emplace_back(Books{.customer = customer(c.name)});
        for (const double owed : c.sales) b.sales.push_back(creditSale(b.customer, owed, 0));
        for (size_t i = 0; i < c.payments.size(); ++i) {
            std::vector<long long> named;
            for (const int sale : c.payments[i]) named.push_back(b.sales[sale]);
            b.payments.push_back(jsonInt(wait(BusinessService::instance().customerPayment(
                {.amount = c.amounts[i], .customerId = b.customer, .saleIds = named}))["ledger_id"]));
        }
    }
    // Opened once for all cases, after every customer is posted, so the list has one row per case.
    open(std::size(cases));
    for (size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        const Books& b = books[k];
        SCOPED_TRACE(c.name);
        // The allocation's own id orders the rows but is not selected, so an edit may write them
        // anew as long as sale, amount and order stay the same.
        const std::string allocations =
            "SELECT ledger_id, sale_id, amount FROM customer_payment_allocations WHERE customer_id = ? ORDER BY id";
        const std::vector<Row> before = rows(allocations, {b.customer});

        clickButton(sheetOf(QString::fromUtf8(c.name)), "movementsSection");
        auto* movements = popup("customerMovements")->findChild<RowListView*>("movementsList");
        // Finds the payment by its ledger id, because the list's order need not follow the order
        // of posting. The loop relies on the payment being listed.
        int line = 0;
        while (jsonInt(movements->rowModel()->rowAt(line)->at("id")) != b.payments[c.corrected]) ++line;
        clickRow(movements, line);
        popup("editPaymentDialog");
        // Sends keys through the window, so they go where the focus is: Tab leaves the amount for
        // the note, and Return confirms. It hides the fixture's keys() from here on.
        WindowKeys keys(&window());
        keys.press(Qt::Key_Tab);
        keys.type(QStringLiteral("تصحيح"));
        keys.press(Qt::Key_Return);
        closed("editPaymentDialog");
        ASSERT_TRUE(QTest::qWaitFor([&] {
            // Compares the end of the note, as the names of the linked sales are stored in front
            // of the user's words.
            return jsonString(value("SELECT note FROM customer_ledger WHERE id = ?", {b.payments[c.corrected]}))
                .ends_with("تصحيح");
        }));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !page->loader().loading(); }));
        // Her payments give what they gave.
        EXPECT_EQ(rows(allocations, {b.customer}), before);

        // Runs the later change through the service, once the correction is known to have left the
        // allocations alone.
        c.then(b.sales, b.payments);
        const std::vector<Row> listed = wait(AppQueries::instance().customerSales(b.customer));
        for (size_t i = 0; i < b.sales.size(); ++i) {
            const auto sale = std::find_if(listed.begin(), listed.end(),
                                           [&](const Row& r) { return jsonInt(r.at("id")) == b.sales[i]; });
            // A sale that then deleted is no longer listed and has nothing to compare.
            if (sale != listed.end()) {
                EXPECT_EQ(jsonDouble(sale->at("outstanding")), c.owing[i]) << "sale " << i + 1;
            }
        }
        // With true the query returns unpaid sales alone: none for سارة, one for ريم.
        const std::vector<Row> unpaid = wait(AppQueries::instance().customerSales(b.customer, true));
        EXPECT_EQ(unpaid.size(),
                  static_cast<size_t>(std::count_if(c.owing.begin(), c.owing.end(), [](double o) { return o > 0; })));
        // The change was made behind the page's back, so the list is read again before the sheet
        // is opened.
        wait(page->load(true));
        SheetDialog* sheet = sheetOf(QString::fromUtf8(c.name));
        EXPECT_EQ(sheet->findChild<QLabel*>("balanceLine")->text(), QStringLiteral("عليه: ") + money(c.balance));
        // Closed before the next case, which needs the list for its own click.
        QTest::keyClick(sheet, Qt::Key_Escape);
        closed("customerSheet");
    }
}

// Charging 40 by hand raises the debt and pays 40 out of the cash box. Removing the movement must
// undo both, so the balance returns to 0 and the cash entry is gone.
TEST_F(CustomersPageTest, AManualMovementPaysOutOfTheBoxAndItsRemovalRestoresTheBalance) {
    customer("سامر");
    open(1);
    SheetDialog* sheet = sheetOf(QStringLiteral("سامر"));
    clickButton(sheet, "addMovement");
    SheetDialog* dialog = popup("movementDialog");
    // The debit side is chosen from the start, which is why the test types nothing but an amount.
    EXPECT_TRUE(dialog->findChild<QPushButton*>("debitSegment")->isChecked());
    keys(field(dialog, "amountField"), "40");
    clickButton(dialog, "confirmButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return value("SELECT balance FROM customers") == 40.0; }));
    EXPECT_EQ(rows("SELECT type, amount, description FROM cash_entries WHERE category = 'حركة حساب عميل'"),
              (std::vector<Row>{{{"type", "صرف"}, {"amount", 40.0}, {"description", "مبلغ على العميل"}}}));
    // The database has the 40 before the list does, so the sheet is opened again only after the
    // line shows it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->list()->rowModel()->lineAt(0).trailing == money(40); }));

    sheet = sheetOf(QStringLiteral("سامر"));
    clickButton(sheet, "movementsSection");
    SheetDialog* movements = popup("customerMovements");
    auto* list = movements->findChild<RowListView*>("movementsList");
    EXPECT_EQ(list->rowModel()->lineAt(0).leading, QStringLiteral("عليه"));
    clickRow(list, 0);
    SheetDialog* removal = popup("removeMovement");
    clickButton(removal, "cancelButton");  // "تراجع": nothing changes, the list stays
    closed("removeMovement");
    // Cancelling closes the question alone, and the same list can be clicked again below.
    EXPECT_TRUE(movements->isVisible());
    clickRow(list, 0);
    removal = popup("removeMovement");
    EXPECT_EQ(removal->findChild<QPushButton*>("confirmButton")->text(), QStringLiteral("حذف"));
    clickButton(removal, "confirmButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return visibleMessage(page) == QStringLiteral("حُذفت الحركة"); }));
    // A removal that succeeds closes the movements list too, unlike the cancelled one.
    closed("customerMovements");
    EXPECT_EQ(value("SELECT balance FROM customers"), 0.0);
    EXPECT_EQ(value("SELECT COUNT(*) FROM cash_entries"), 0);
}

TEST_F(CustomersPageTest, AnInvoiceSettledByALinkedPaymentShowsPaid) {
    const long long id = customer("سامر");
    // 40 paid at once and 60 by the linked payment add up to the 100, so nothing is left unpaid.
    const long long sale = creditSale(id, 100, 40);
    wait(BusinessService::instance().customerPayment({.amount = 60, .customerId = id, .saleIds = {sale}}));
    open(1);
    SheetDialog* sheet = sheetOf(QStringLiteral("سامر"));
    EXPECT_EQ(count(sheet, "unpaidSection"), "0");
    clickButton(sheet, "allSalesSection");
    SheetDialog* sales = popup("customerSales");
    const ListLine line = sales->findChild<RowListView*>("salesList")->rowModel()->lineAt(0);
    EXPECT_EQ(line.trailing, QStringLiteral("مسددة"));
    EXPECT_EQ(line.trailingColor, theme::blue);
    clickButton(sales, "closeButton");
    closed("customerSales");

    sheet = sheetOf(QStringLiteral("سامر"));
    clickButton(sheet, "unpaidSection");
    sales = popup("customerSales");
    // The section can be opened at a count of 0 and then shows a notice in place of lines.
    EXPECT_EQ(sales->findChild<QLabel*>("emptyNotice")->text(), QStringLiteral("لا توجد فواتير"));
}

// A credit sale of 20 of which 9 came back without cash: 11 is owed on it in the unpaid sales, the
// sale's detail and the payment dialog, and a payment of 20 tied to it gives it 11, keeping 9.
TEST_F(CustomersPageTest, ASalesRestCountsItsReturnWhereverItIsShown) {
    const long long id = customer("سامر");
    const long long sale = creditSale(id, 20, 0);
    const Json line = value("SELECT id FROM sale_items WHERE sale_id = ?", {sale});
    // The line is one unit at 20, so returning 0.45 of it takes 20 × 0.45 = 9 off the debt.
    wait(BusinessService::instance().returnSale(
        {.items = {Json{{"sale_item_id", line}, {"quantity", 0.45}}}, .saleId = sale}));
    open(1);
    clickButton(sheetOf(QStringLiteral("سامر")), "unpaidSection");
    SheetDialog* sales = popup("customerSales");
    auto* list = sales->findChild<RowListView*>("salesList");
    ASSERT_EQ(list->rowModel()->rowsShown(), 1);
    EXPECT_EQ(list->rowModel()->lineAt(0).trailing, money(11));
    clickRow(list, 0);
    SheetDialog* shown = popup("customerSale");
    // The return lowers the rest but not the other figures: the total stays 20 and the paid amount
    // 0, though 20 - 0 is not 11.
    EXPECT_EQ(shown->findChild<QLabel*>("saleTotals")->text(),
              QStringLiteral("الإجمالي ") + money(20) + QStringLiteral("\nالمدفوع ") + money(0) +
                  QStringLiteral("\nالمتبقي ") + money(11));
    clickButton(shown, "closeButton");
    closed("customerSale");

    clickButton(sheetOf(QStringLiteral("سامر")), "recordPayment");
    SheetDialog* dialog = popup("paymentDialog");
    auto* box = dialog->findChild<QCheckBox*>(QStringLiteral("sale_%1").arg(sale));
    EXPECT_TRUE(box->text().endsWith(QStringLiteral(" • ") + money(11))) << box->text().toStdString();
    screenshot(QStringLiteral("payment-dialog-rest.png"));
    keys(field(dialog, "amountField"), "20");
    QTest::keyClick(box, Qt::Key_Space);
    clickButton(dialog, "confirmButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return value("SELECT COUNT(*) FROM customer_payment_allocations") == 1; }));
    // The sale takes no more than its rest of 11. The other 9 stays with the customer as credit:
    // 20 - 9 - 20 = -9.
    EXPECT_EQ(value("SELECT amount FROM customer_payment_allocations"), 11.0);
    EXPECT_EQ(value("SELECT balance FROM customers"), -9.0);
}

TEST_F(CustomersPageTest, ASaleAndAPaymentsLinksAreNamedByTheSalesNumber) {
    const long long id = customer("سامر");
    // The first sale deleted: the next is numbered 1 in row 2.
    wait(BusinessService::instance().deleteSale({.id = creditSale(id, 30, 0)}));
    const long long sale = creditSale(id, 50, 0);
    // The test needs id and number to differ. With an id of 1 the checks below would pass
    // whichever of the two was shown.
    ASSERT_EQ(sale, 2);
    wait(BusinessService::instance().customerPayment({.amount = 20, .customerId = id, .saleIds = {sale}}));
    open(1);
    clickButton(sheetOf(QStringLiteral("سامر")), "allSalesSection");
    SheetDialog* sales = popup("customerSales");
    auto* list = sales->findChild<RowListView*>("salesList");
    EXPECT_EQ(list->rowModel()->lineAt(0).title, QStringLiteral("1"));
    clickRow(list, 0);
    SheetDialog* shown = popup("customerSale");
    EXPECT_EQ(shown->findChild<QLabel*>("dialogTitle")->text(), QStringLiteral("فاتورة 1"));
    clickButton(shown, "closeButton");
    closed("customerSale");

    clickButton(sheetOf(QStringLiteral("سامر")), "movementsSection");
    clickRow(popup("customerMovements")->findChild<RowListView*>("movementsList"), 0);
    SheetDialog* dialog = popup("editPaymentDialog");
    // The link names the sale's number 1, although the payment was tied to it by id 2.
    EXPECT_EQ(dialog->findChild<QLabel*>("linkedInvoices")->text(), QStringLiteral("الفواتير المرتبطة: 1"));
    clickButton(dialog, "cancelButton");
    closed("editPaymentDialog");
}

TEST_F(CustomersPageTest, DeactivationAsksFirst) {
    customer("سامر");
    open(1);
    // The first round cancels and the second confirms. The second can open the sheet again only
    // because cancelling left the customer in the list.
    for (const bool sure : {false, true}) {
        clickButton(sheetOf(QStringLiteral("سامر")), "deactivateCustomer");
        SheetDialog* question = popup("confirm");
        EXPECT_EQ(question->findChild<QLabel*>("confirmMessage")->text(), QStringLiteral("تعطيل العميل سامر؟"));
        clickButton(question, sure ? "continueButton" : "cancelButton");
        closed("confirm");
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->loader().rows().empty() && !page->loader().loading(); }));
    // The customer leaves the list but the row remains, marked inactive.
    EXPECT_EQ(value("SELECT active FROM customers"), 0);
}

TEST_F(CustomersPageTest, AmountsThatAreNoPlainNumberAreRefusedAndNothingIsWritten) {
    customer("سامر");
    open(1);
    // The ledger's count as text, compared again after all the cases.
    const std::string before = rows("SELECT COUNT(*) AS n FROM customer_ledger").at(0).dump();
    // A thousands separator, Arabic-Indic digits and an empty field: none is read as a number. The
    // movement dialog answers with a message of its own.
    const struct {
        const char* button;
        const char* dialog;
        const char* typed;
        const char* message;
    } cases[] = {
        {"recordPayment", "paymentDialog", "1,500", "المبلغ غير صالح"},
        {"recordPayment", "paymentDialog", "١٥", "المبلغ غير صالح"},
        {"addMovement", "movementDialog", "", "أدخل مبلغاً صحيحاً"},
    };
    for (const auto& c : cases) {
        SheetDialog* sheet = sheetOf(QStringLiteral("سامر"));
        clickButton(sheet, c.button);
        SheetDialog* dialog = popup(c.dialog);
        // A customer without unpaid invoices is offered none to link.
        EXPECT_EQ(dialog->findChildren<QCheckBox*>().size(), 0);
        keys(field(dialog, "amountField"), QString::fromUtf8(c.typed));
        clickButton(dialog, "confirmButton");
        ASSERT_TRUE(QTest::qWaitFor([&] { return visibleMessage(page) == QString::fromUtf8(c.message); })) << c.typed;
        // The dialog closes on a refused amount too, so each case starts again from the customer's
        // sheet.
        closed(c.dialog);
        // The bar shows one message at a time, each for seconds: a new bar for the next case.
        delete window().findChild<QLabel*>("messageBar");
    }
    EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM customer_ledger").at(0).dump(), before);
    EXPECT_EQ(value("SELECT COUNT(*) FROM cash_entries"), 0);
}

// A payment's edit by keys: an amount that is no number, or 0, typed with a new note and Enter, is
// refused with the operation's message once the dialog closed, and nothing of the payment changes:
// its amount and note, what it gives the sale, the cash box.
TEST_F(CustomersPageTest, APaymentsEditRefusesAnAmountThatIsNoNumberOrZeroAndChangesNothing) {
    const long long id = customer("سامر");
    const long long sale = creditSale(id, 40, 0);
    wait(BusinessService::instance().customerPayment({.amount = 10, .customerId = id, .saleIds = {sale}}));
    open(1);
    // Reads whole rows of the four tables a payment touches, so a change in any column counts as a
    // difference.
    auto books = [&] {
        return std::tuple{rows("SELECT * FROM customer_ledger ORDER BY id"),
                          rows("SELECT * FROM customer_payment_allocations ORDER BY id"),
                          rows("SELECT * FROM cash_entries ORDER BY id"), rows("SELECT balance FROM customers")};
    };
    const auto before = books();
    for (const char* typed : {"abc", "0"}) {
        SCOPED_TRACE(typed);
        clickButton(sheetOf(QStringLiteral("سامر")), "movementsSection");
        clickRow(popup("customerMovements")->findChild<RowListView*>("movementsList"), 0);
        SheetDialog* dialog = popup("editPaymentDialog");
        ASSERT_NE(dialog, nullptr);
        QLineEdit* amount = field(dialog, "amountField");
        // Window keys follow the focus; typed before the amount field has it, they could end up in
        // another widget.
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == amount; }));
        // Selected so that the typed text replaces the amount already there instead of joining it.
        amount->selectAll();
        WindowKeys keys(&window());
        keys.type(QString::fromLatin1(typed));
        keys.press(Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t"));
        keys.type(QStringLiteral("تصحيح"));
        keys.press(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        closed("editPaymentDialog");
        ASSERT_TRUE(QTest::qWaitFor([&] { return visibleMessage(page) == QStringLiteral("المبلغ غير صالح"); }));
        // Both rounds expect the same text, so a bar left from "abc" would satisfy the wait for
        // "0" at once.
        delete window().findChild<QLabel*>("messageBar");
        EXPECT_EQ(books(), before);
    }
}

TEST_F(CustomersPageTest, ThePaymentEditShowsItsLinksOnlyWhenThereIsSomethingToLink) {
    const long long id = customer("سامر");
    wait(BusinessService::instance().customerPayment({.amount = 10, .customerId = id}));
    open(1);
    for (const bool withUnpaid : {false, true}) {
        // Posted between the rounds: the payment of 10 came first and names no sale, so the second
        // round shows the links line with none in it, while the first has no such line.
        if (withUnpaid) creditSale(id, 40, 0);
        SheetDialog* sheet = sheetOf(QStringLiteral("سامر"));
        clickButton(sheet, "movementsSection");
        clickRow(popup("customerMovements")->findChild<RowListView*>("movementsList"), 0);
        SheetDialog* dialog = popup("editPaymentDialog");
        auto* links = dialog->findChild<QLabel*>("linkedInvoices");
        EXPECT_EQ(links != nullptr, withUnpaid);
        if (links != nullptr) { EXPECT_EQ(links->text(), QStringLiteral("الفواتير المرتبطة: لا يوجد")); }
        // Cancelled, so the second round meets the same unlinked payment.
        clickButton(dialog, "cancelButton");
        closed("editPaymentDialog");
    }
}

TEST_F(CustomersPageTest, TheKeyboardOpensASheetAndEscapeClosesIt) {
    customer("سامر");
    customer("ليلى");
    open(2);
    RowListView* list = page->list();
    // The list needs the focus before the arrow keys can move its current row.
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Return);
    SheetDialog* sheet = popup("customerSheet");
    // Both customers owe nothing, so the line reads the same whichever of them the arrows reached.
    EXPECT_EQ(sheet->findChild<QLabel*>("balanceLine")->text(), QStringLiteral("عليه: ") + money(0));
    QTest::keyClick(sheet, Qt::Key_Escape);
    closed("customerSheet");
    // Opening and leaving a sheet by keyboard must not record a movement.
    EXPECT_EQ(value("SELECT COUNT(*) FROM customer_ledger"), 0);
}
