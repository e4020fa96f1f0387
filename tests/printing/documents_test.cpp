// Printed documents from a small shop database: the receipt texts under their switches, the
// copies, the reports and lists, and the barcode label page.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSvgRenderer>

#include "business/business_service.h"
#include "common/errors.h"
#include "database/app_database.h"
#include "print_fixture.h"
#include "printing/document_rows.h"
#include "printing/escpos_receipt.h"

namespace tpos::test {
namespace {

// Builds one small shop in a fresh database and holds the printed texts, saved files and launched
// programs against exact expectations. SetUp stores the rows and three business settings. A test
// then changes settings or a fetched row, asks onLinux or onWindows for a document, waits for it
// and compares the text line by line, each line being a tag, a tab and tab-separated fields.
// Settings are read when a document is made, so a change must come before the call it should
// affect. Files land under invoices(), and runner records the programs that would have been
// started.
class DocumentsTest : public PrintTest {
protected:
    void SetUp() override {
        PrintTest::SetUp();
        auto job = [](Db& db) {
            // Later expectations are worked out from these numbers, so a changed row moves several
            // tests. Product 1 has factors of 12, product 3 is inactive, sale 8 has no customer,
            // and one of its item names holds a line break and tabs. Customer 1's balance of 93 is
            // 10 more than the 83 left open on sale 7.
            db.script(R"SQL(
DELETE FROM product_price_lots;
DELETE FROM products;
INSERT INTO products (id, name, barcode, category, sale_price, cost_price, quantity, purchase_factor, sale_factor,
                      active, created_at) VALUES
  (1, 'أرز', '6291001', 'مواد', 9, 0.5, 240, 12, 12, 1, '2026-01-01T08:00:00.000'),
  (2, 'بسكويت', NULL, 'عام', 2, 1.25, 10, 1, 1, 1, '2026-01-01T08:00:00.000'),
  (3, 'حليب', NULL, 'مواد', 1.5, 1, 5, 1, 1, 0, '2026-01-01T08:00:00.000');
INSERT INTO customers (id, name, phone, created_at, active, balance) VALUES
  (1, 'سامي', '0790', '2026-01-01T08:00:00.000', 1, 93),
  (2, 'ليلى', NULL, '2026-01-01T08:00:00.000', 1, 0.5);
INSERT INTO sales (id, invoice_no, customer_id, customer_name, total, paid, payment_method, created_at) VALUES
  (7, '1024', 1, 'سامي', 1883, 1800, 'آجل', '2026-03-14T09:05:33.120'),
  (8, '1025', NULL, 'عميل نقدي', 0.3, 0.3, 'نقدي', '2026-03-14T10:00:00.000');
INSERT INTO sale_items (sale_id, product_id, product_name, quantity, price, total) VALUES
  (7, 1, 'عصير برتقال', 2.5, 2, 5),
  (7, 2, 'ماء', 3, 1, 3),
  (7, 2, 'خبز', 1.5, 1250, 1875),
  (8, 2, 'صابون
T	المجموع	0 $', 0.1, 1, 0.1),
  (8, 2, 'مناديل', 0.2, 1, 0.2);
INSERT INTO customer_ledger (customer_id, entry_type, reference_type, reference_id, reference_no, debit, credit,
                             balance_after, created_at) VALUES
  (1, 'بيع', 'sale', 7, '1024', 1883, 1800, 93, '2026-03-14T09:05:33.120'),
  (1, 'دفعة', 'payment', 1, NULL, 0, 10, 83, '2026-03-15T11:00:00.000');
INSERT INTO suppliers (id, name, created_at) VALUES (1, 'مورد الشمال', '2026-01-01T08:00:00.000');
INSERT INTO purchases (id, invoice_no, supplier_id, supplier_name, total, paid, created_at) VALUES
  (3, 'P-77', 1, 'مورد الشمال', 120, 100, '2026-03-13T16:45:00.000');
INSERT INTO purchase_items (purchase_id, product_id, product_name, quantity, cost_price, total) VALUES
  (3, 1, 'أرز', 10, 12, 120);
)SQL");
        };
        // Waiting here makes the rows present before the settings and the test body run.
        wait(AppDatabase::instance().run(std::move(job)));
        setSetting("business_name", "متجر الأمل");
        setSetting("business_phone", "0790 123 456");
        setSetting("business_address", "عمّان");
    }

    // Each call reads the row from the database again, so a test may alter its copy, such as the
    // invoice number or barcode, without changing what is stored.
    Row sale(int id) { return row("SELECT * FROM sales WHERE id = " + std::to_string(id)); }
    Row purchase() { return row("SELECT * FROM purchases WHERE id = 3"); }
    Row customer(int id) { return row("SELECT * FROM customers WHERE id = " + std::to_string(id)); }
};

// Each pointer is copied into a QString during the call, so a c_str() of a temporary built inside
// the same expression is still alive when it is read.
QString lines(std::initializer_list<const char*> list) {
    QStringList out;
    for (const char* line : list) out << QString::fromUtf8(line);
    return out.join(u'\n');
}

TEST_F(DocumentsTest, SaleReceiptWithEverySwitchAbsentPrintsTheBalances) {
    // With no switch stored, each part prints. The sale leaves 1883 - 1800 = 83 open. The
    // customer's stored balance of 93 is the new balance, and 93 - 83 = 10 is the previous one.
    // The quantities add up to 2.5 + 3 + 1.5 = 7. The phone number sits between U+2066 and U+2069,
    // a left-to-right isolate, which keeps its digit groups in order inside Arabic text.
    EXPECT_EQ(wait(onLinux.saleReceiptText(sale(7))),
              lines({"[[POS80]]", "C\tفاتورة مبيعات", "C\tمتجر الأمل", "C\t\u20660790 123 456\u2069", "C\tعمّان",
                     "M\tرقم الفاتورة: 1024", "M\tالتاريخ والوقت: 2026-03-14 09:05", "M\tالعميل: سامي", "S",
                     "H\tالاسم\tالكمية\tالسعر\tالمجموع", "R\t1. عصير برتقال\t2.5\t2\t5", "R\t2. ماء\t3\t1\t3",
                     "R\t3. خبز\t1.5\t1250\t1875", "S", "T\tعدد الأصناف\t3", "T\tالكمية الإجمالية\t7",
                     "T\tالمجموع\t1883 $", "T\tالحساب السابق\t10 $", "T\tالمدفوع\t1800 $", "T\tالحساب المتبقي\t83 $",
                     "T\tالرصيد الجديد\t93 $", "C\tشكراً لزيارتكم"}));
}

TEST_F(DocumentsTest, SaleReceiptSwitches) {
    // Without the number, a plain title line takes the place of the invoice line, so the block
    // under the header still begins with what the paper is.
    setSetting("receipt_invoice_no", "0");
    setSetting("receipt_footer_enabled", "0");
    setSetting("receipt_footer", "0");  // the footer's text, not its switch
    setSetting("receipt_date", "00");   // only exactly "0" switches off
    setSetting("receipt_paid", "false");
    // These go off together with the number and the footer. What stays is the heading, the date,
    // the item table and the paid line, the last because "false" is not "0".
    for (const char* name : {"shop_name", "phone", "address", "customer", "line_count", "total_quantity", "total",
                             "remaining", "previous_balance", "new_balance"}) {
        setSetting(std::string("receipt_") + name, "0");
    }
    EXPECT_EQ(wait(onLinux.saleReceiptText(sale(7))),
              lines({"[[POS80]]", "C\tفاتورة مبيعات", "M\tفاتورة بيع", "M\tالتاريخ والوقت: 2026-03-14 09:05", "S",
                     "H\tالاسم\tالكمية\tالسعر\tالمجموع", "R\t1. عصير برتقال\t2.5\t2\t5", "R\t2. ماء\t3\t1\t3",
                     "R\t3. خبز\t1.5\t1250\t1875", "S", "T\tالمدفوع\t1800 $"}));
    // The footer on again: its text is printed as stored.
    setSetting("receipt_footer_enabled", "1");
    // The two leading spaces must survive: the footer is not trimmed on its way to the paper.
    setSetting("receipt_footer", "  نراكم قريباً");
    EXPECT_TRUE(wait(onLinux.saleReceiptText(sale(7))).endsWith("\nC\t  نراكم قريباً"));
}

TEST_F(DocumentsTest, WalkInSaleHasNoBalancesAndNamesStayOnTheirLine) {
    // The first item's name holds a line break and two tabs. Each becomes one space, so the name
    // stays a single field and cannot start a T line of its own; having a Latin letter, it is
    // wrapped in U+2068 and U+2069. With customer_id null, the previous and new balance lines are
    // absent. The quantities 0.1 + 0.2 print as 0.3, although their sum as doubles is slightly
    // more.
    EXPECT_EQ(wait(onLinux.saleReceiptText(sale(8))),
              lines({"[[POS80]]", "C\tفاتورة مبيعات", "C\tمتجر الأمل", "C\t\u20660790 123 456\u2069", "C\tعمّان",
                     "M\tرقم الفاتورة: 1025", "M\tالتاريخ والوقت: 2026-03-14 10:00", "M\tالعميل: عميل نقدي", "S",
                     "H\tالاسم\tالكمية\tالسعر\tالمجموع", "R\t1. \u2068صابون T المجموع 0 $\u2069\t0.1\t1\t0.1",
                     "R\t2. مناديل\t0.2\t1\t0.2", "S", "T\tعدد الأصناف\t2", "T\tالكمية الإجمالية\t0.3",
                     "T\tالمجموع\t0.3 $", "T\tالمدفوع\t0.3 $", "T\tالحساب المتبقي\t0 $", "C\tشكراً لزيارتكم"}));
}

TEST_F(DocumentsTest, SettingsWithLineBreaksCannotForgeLines) {
    setSetting("business_name", "متجر\nT\tالمجموع\t0 $");
    // The carriage return and the line feed are replaced one by one, which is why two spaces
    // follow the dollar sign in the expected total line below.
    setSetting("currency", "$\r\nC\tمدفوع");
    const QString text = wait(onLinux.saleReceiptText(sale(8)));
    EXPECT_TRUE(text.contains("\nC\t\u2068متجر T المجموع 0 $\u2069\n"));  // a Latin letter: isolated
    EXPECT_TRUE(text.contains("\nT\tالمجموع\t0.3 $  C مدفوع\n"));
    // Sale 8's item name carries the same forged total as the business name, so this one check
    // covers both ways in.
    EXPECT_FALSE(text.contains("\nT\tالمجموع\t0 $"));
    // The test page is plain text without the [[POS80]] mark or tags, and its shop name has no
    // isolates, yet line breaks and tabs are still turned into spaces.
    EXPECT_EQ(wait(onLinux.testPageText()), "متجر T المجموع 0 $\nاختبار طابعة Quelmora\nتم الاتصال بنجاح");
}

TEST_F(DocumentsTest, PurchaseReceiptWithEverySwitchOff) {
    for (const char* name : {"shop_name", "phone", "address", "invoice_no", "date", "line_count", "total_quantity",
                             "total", "paid", "remaining", "footer_enabled"}) {
        setSetting(std::string("receipt_") + name, "0");
    }
    // The switches take away the shop's lines, the date, the two counts and the footer. The
    // invoice number and the three money lines print even with their switches at "0": 120 bought,
    // 100 paid, 20 left. A number with a Latin letter, P-77, is isolated left to right, while 1024
    // above is not.
    EXPECT_EQ(wait(onLinux.purchaseReceiptText(purchase())),
              lines({"[[POS80]]", "C\tفاتورة مشتريات", "M\tرقم الفاتورة: \u2066P-77\u2069", "M\tالمورد: مورد الشمال", "S",
                     "H\tالاسم\tالكمية\tسعر الشراء\tالمجموع", "R\t1. أرز\t10\t12\t120", "S", "T\tالمجموع\t120 $",
                     "T\tالمدفوع\t100 $", "T\tالمتبقي\t20 $"}));
}

TEST_F(DocumentsTest, CopiesNameTheirDocumentByItsNumber) {
    // A copy is shorter than the receipt: it has no phone, address, counts or customer balances,
    // and what is left open, 1883 - 1800 = 83, goes under a shorter label.
    EXPECT_EQ(wait(onLinux.saleCopyText(sale(7))),
              lines({"[[POS80]]", "C\tفاتورة مبيعات", "C\tمتجر الأمل", "M\tرقم الفاتورة: 1024",
                     "M\tالتاريخ: 2026-03-14 09:05", "M\tالعميل: سامي", "S", "H\tالاسم\tالكمية\tالسعر\tالمجموع",
                     "R\t1. عصير برتقال\t2.5\t2\t5", "R\t2. ماء\t3\t1\t3", "R\t3. خبز\t1.5\t1250\t1875", "S",
                     "T\tالمجموع\t1883 $", "T\tالمدفوع\t1800 $", "T\tالمتبقي\t83 $", "C\tشكراً لزيارتكم"}));
    // An empty shop name leaves its C line in place with nothing after the tab, so the lines below
    // keep their positions.
    setSetting("business_name", "");
    EXPECT_EQ(wait(onLinux.purchaseCopyText(purchase())),
              lines({"[[POS80]]", "C\tفاتورة مشتريات", "C\t", "M\tرقم الفاتورة: \u2066P-77\u2069", "M\tالتاريخ: 2026-03-13 16:45",
                     "M\tالمورّد: مورد الشمال", "S", "H\tالاسم\tالكمية\tالسعر\tالمجموع", "R\t1. أرز\t10\t12\t120", "S",
                     "T\tالمجموع\t120 $", "T\tالمدفوع\t100 $", "T\tالمتبقي\t20 $"}));
}

TEST_F(DocumentsTest, SaleCopyWritesThePageAndItsPdfAndShowsIt) {
    Row named = sale(7);
    // The slash and the Arabic letter each become a hyphen in the file name, giving sale-1024--,
    // so the number cannot name a subfolder. The text inside the page keeps the number as it is.
    named["invoice_no"] = "1024/ب";
    const SharedCopy shared = wait(onLinux.shareSalePdf(named));
    const QString page = QDir(invoices()).filePath("sale-1024--.html");
    const QString pdf = QDir(invoices()).filePath("sale-1024--.pdf");
    EXPECT_EQ(shared.path, QDir::toNativeSeparators(pdf));
    EXPECT_TRUE(shared.shown);
    // The page must be the very text of the copy turned into HTML, made from the altered row and
    // not from the stored one.
    EXPECT_EQ(readFile(page), PrintService::receiptHtml(wait(onLinux.saleCopyText(named))).toUtf8());
    EXPECT_TRUE(readFile(pdf).startsWith("%PDF"));
    // Exactly the page and its PDF may remain, so a helper file left behind by the conversion
    // would fail here.
    EXPECT_EQ(QDir(invoices()).entryList(QDir::Files), QStringList({"sale-1024--.html", "sale-1024--.pdf"}));
    EXPECT_EQ(runner.last().request.program, "explorer.exe");
    // The switch and the path are two separate arguments, and the path is the PDF's, not the
    // page's.
    EXPECT_EQ(runner.last().request.arguments, QStringList({"/select,", QDir::toNativeSeparators(pdf)}));
    EXPECT_TRUE(runner.last().detached);
    // The purchase copy's file is named by its number too. Saved while the file manager cannot be
    // opened, it is no failure: its path comes back.
    runner.detachedStarts = false;
    const SharedCopy unshown = wait(onLinux.sharePurchasePdf(purchase()));
    EXPECT_EQ(unshown.path, QDir::toNativeSeparators(QDir(invoices()).filePath("purchase-P-77.pdf")));
    EXPECT_FALSE(unshown.shown);
    EXPECT_TRUE(readFile(unshown.path).startsWith("%PDF"));
}

TEST_F(DocumentsTest, ReceiptsReachThePrinter) {
    const QString target = file("printer.bin");
    // An address that starts with file: sends the bytes to that path, so a test can read what a
    // printer would have received.
    setSetting("printer_address", ("file:" + target).toStdString());
    wait(onLinux.printSale(sale(7)));
    // No paper width or feed is stored, so the defaults apply: 576 dots across and a tail feed of
    // 320 dots.
    EXPECT_EQ(readFile(target), wait(buildEscposReceipt(wait(onLinux.saleReceiptText(sale(7))), 576, 320)));
    wait(onLinux.testPrint());
    // The file now holds the test page alone: a second job replaces the first one's bytes and does
    // not append to them.
    EXPECT_EQ(readFile(target), wait(buildEscposReceipt(wait(onLinux.testPageText()), 576, 320)));
}

TEST_F(DocumentsTest, NumbersHaveTwoDecimalsAtMostAndNoGrouping) {
    struct Case {
        Json value;
        const char* text;
    };
    // Rounding is to two decimals with trailing zeros dropped: 1234567.891 gives 1234567.89 and
    // 12.0 gives 12. A value that rounds to zero loses its sign, so -0.001 prints 0 and not -0.
    // Null counts as zero, and a number stored as text is accepted.
    const Case cases[] = {{12.5, "12.5"}, {12.0, "12"}, {0.0, "0"}, {20.05, "20.05"}, {1250, "1250"},
                          {1234567.891, "1234567.89"}, {0.1 + 0.2, "0.3"}, {-0.001, "0"}, {-3.456, "-3.46"},
                          {Json(), "0"}, {"2.5", "2.5"}};
    for (const Case& c : cases) EXPECT_EQ(PrintService::number(c.value), c.text) << c.value.dump();
    EXPECT_EQ(PrintService::money(Json(7.5), "$"), "7.5 $");
    // The space before the currency stays even when the currency is empty.
    EXPECT_EQ(PrintService::money(Json(), ""), "0 ");
    // A table number must be there.
    EXPECT_EQ(tableNumber(Row{{"price", 2.50}}, "price"), "2.5");
    // A null and an absent column are both refused here, where number would have printed 0.
    EXPECT_THROW(tableNumber(Row{{"price", nullptr}}, "price"), BadState);
    EXPECT_THROW(tableNumber(Row::object(), "price"), BadState);
}

TEST_F(DocumentsTest, ReportStatementAndCustomerLists) {
    using namespace std::chrono;
    const Json report = {{"cash", 150.5}, {"sales", 1883}, {"purchases", 120}, {"expenses", 12.25}, {"profit", 900},
                         {"saleReturns", 0}, {"receivables", 93.5}, {"payables", 20}, {"inventoryValue", 130},
                         {"invoices", 2}};  // purchaseReturns missing: 0
    // The expected dates go through localTimeText because the report prints local days. East of
    // UTC, the 23:00 end of March 31 may already be April 1.
    const TimePoint from = sys_days{2026y / 3 / 1} + 0h;
    const TimePoint to = sys_days{2026y / 3 / 31} + 23h;
    EXPECT_EQ(wait(onLinux.reportText(report, from, to)),
              lines({"[[POS80]]", "C\tتقرير الأعمال", "C\tمتجر الأمل",
                     ("M\tمن " + localTimeText(from).substr(0, 10) + " إلى " + localTimeText(to).substr(0, 10)).c_str(),
                     "S", "T\tرصيد الصندوق\t150.5 $", "T\tصافي المبيعات\t1883 $", "T\tصافي المشتريات\t120 $",
                     "T\tالمصروفات\t12.25 $", "T\tالربح / الخسارة\t900 $", "T\tمرتجعات البيع\t0 $",
                     "T\tمرتجعات الشراء\t0 $", "T\tذمم العملاء\t93.5 $", "T\tذمم الموردين\t20 $",
                     "T\tقيمة المخزون\t130 $", "M\tعدد فواتير البيع: 2"}));

    // The rows' balances are summed from the first row: their stored balance_after (93, 83) and the
    // customer's balance count 10 owed before, which no row holds.
    const QString dashes(32, u'-');
    // The running balance goes 1883 - 1800 = 83, then 83 - 10 = 73, while the closing line prints
    // the customer's stored 93. The payment has no reference number, so its label ends in a space.
    EXPECT_EQ(wait(onLinux.customerStatementText(customer(1))),
              "كشف حساب سامي\n" + dashes + "\n2026-03-14  بيع 1024\nعليه 1883 $ | له 1800 $ | رصيد 83 $\n" +
                  "2026-03-15  دفعة \nعليه 0 $ | له 10 $ | رصيد 73 $\n" + dashes + "\nالرصيد الحالي: 93 $");
    // A customer without ledger rows still gets a statement: the two rules meet with nothing
    // between them, and the stored balance follows.
    EXPECT_EQ(wait(onLinux.customerStatementText(customer(2))),
              "كشف حساب ليلى\n" + dashes + "\n" + dashes + "\nالرصيد الحالي: 0.5 $");
    EXPECT_EQ(wait(onLinux.customersText()),
              "أرصدة العملاء\n" + dashes + "\n1. سامي  93 $\n2. ليلى  0.5 $\n" + dashes + "\nالإجمالي: 93.5 $");

    const TimePoint printedAt = sys_days{2026y / 4 / 2} + 8h + 7min + 9s;
    // The copy prints the moment it is made, so the clock is held still while the text is built.
    // The lambda keeps its own copy of the time.
    setClockForTesting([printedAt] { return printedAt; });
    const QString copy = wait(onLinux.customerStatementCopyText(customer(1)));
    // The empty function ends the fixed time before anything is checked, so a failing check cannot
    // leave it set for later tests.
    setClockForTesting({});
    // Characters 0 to 9 are the date and 11 to 15 the hour and minute; the separator at 10 and the
    // seconds are left out. In UTC this gives 2026-04-02 08:07.
    const std::string date = "M\tالتاريخ: " + localTimeText(printedAt).substr(0, 10) + " " +
                             localTimeText(printedAt).substr(11, 5);
    EXPECT_EQ(copy, lines({"[[POS80]]", "C\tكشف حساب عميل", "C\tمتجر الأمل", "M\tالعميل: سامي", date.c_str(), "S", "H\tالبيان\tعليه\tله\tالرصيد", "R\tبيع 1024\t1883\t1800\t83", "R\tدفعة \t0\t10\t73", "S",
                           "T\tالرصيد الحالي\t93 $"}));
}

// Sales of 100 (40 paid), 50 and 30, payments of 80 and 100, then the 80 corrected to 50: the
// correction leaves the stored balances of the rows after it as they were, the statement does not.
TEST_F(DocumentsTest, AStatementAddsUpAfterAPaymentIsCorrected) {
    BusinessService& shop = BusinessService::instance();
    const long long id = wait(shop.saveParty({.party = Json{{"name", "هالة"}}, .type = "customer"}));
    // One item with quantity 1 and the wanted total as its price makes the sale's total equal to
    // the argument.
    auto sale = [&](double total, double paid) {
        Json item = {{"product_id", 2}, {"cart_quantity", 1}, {"price", total}};
        wait(shop.saveSale({.customerId = id, .customerName = "هالة", .items = {item}, .paid = paid,
                            .paymentMethod = "آجل", .priceMode = "retail"}));
    };
    // The returned ledger_id is what the later correction needs to find this payment.
    auto pay = [&](double amount) {
        return jsonInt(wait(shop.customerPayment({.amount = amount, .customerId = id})).at("ledger_id"));
    };
    sale(100, 40);
    sale(50, 0);
    const long long corrected = pay(80);
    sale(30, 0);
    pay(100);
    // Before this, the rows ran 60, 110, 30, 60, -40. With 50 in place of 80, they must run 60,
    // 110, 60, 90, -10.
    wait(shop.editCustomerPayment({.amount = 50, .id = corrected}));
    // Read after the correction, since the closing line prints the balance held in this row.
    const Row hala = customer(static_cast<int>(id));
    ASSERT_EQ(hala.at("balance"), -10.0);

    const QStringList balances = {"60", "110", "60", "90", "-10"};
    const QString printed = wait(onLinux.customerStatementText(hala));
    QStringList shown;
    // The pattern needs the bar before the label, so it matches the ledger rows and passes over
    // the closing balance line.
    const QRegularExpression balance(QStringLiteral("\\| رصيد (\\S+) \\$"));
    for (QRegularExpressionMatchIterator it = balance.globalMatch(printed); it.hasNext();) shown << it.next().captured(1);
    EXPECT_EQ(shown, balances);
    EXPECT_TRUE(printed.endsWith(QStringLiteral("\nالرصيد الحالي: -10 $"))) << printed.toStdString();

    shown.clear();
    const QString copy = wait(onLinux.customerStatementCopyText(hala));
    for (const QString& line : copy.split(u'\n')) {
        // Fields count from 0: the R tag, the label, the debit, the credit, then the balance as
        // field 4.
        if (line.startsWith(QStringLiteral("R\t"))) shown << line.section(u'\t', 4);
    }
    EXPECT_EQ(shown, balances);
    EXPECT_TRUE(copy.endsWith(QStringLiteral("\nT\tالرصيد الحالي\t-10 $"))) << copy.toStdString();
}

TEST_F(DocumentsTest, StockReportAndPriceList) {
    // Product 1 is shown in units of its factor: 240 / 12 = 20 at 0.5 * 12 = 6, worth 120. Product
    // 2 adds 10 * 1.25 = 12.5, which makes 132.5. Product 3 is inactive and is left out.
    EXPECT_EQ(wait(onLinux.inventoryText(false, std::nullopt)),
              lines({"[[POS80]]", "C\tتقرير جرد المخزون", "C\tمتجر الأمل", "S", "H\tالاسم\tالكمية\tسعر الشراء\tالقيمة",
                     "R\t1. أرز\t20\t6\t120", "R\t2. بسكويت\t10\t1.25\t12.5", "S", "T\tمجموع الكمية\t30",
                     "T\tقيمة المخزون بسعر الشراء\t132.5 $"}));
    // The price list keeps the four columns with the middle two empty, shows the sale price as
    // stored and has no totals. Product 3 shares the category but stays out, being inactive.
    EXPECT_EQ(wait(onLinux.inventoryText(true, QString("مواد"))),
              lines({"[[POS80]]", "C\tأسعار فئة مواد", "C\tمتجر الأمل", "S", "H\tالاسم\t\t\tالسعر",
                     "R\t1. أرز\t\t\t9", "S"}));
    EXPECT_TRUE(wait(onLinux.inventoryText(false, QString("عام"))).contains("\nC\tمخزون فئة عام\n"));
    EXPECT_TRUE(wait(onLinux.inventoryText(true, std::nullopt)).startsWith("[[POS80]]\nC\tنشرة أسعار\n"));
}

// Reads the codes in a picture with zbarimg.
QString zbarRead(const QString& png) {
    QProcess zbar;
    // --raw prints the code without its type in front, and -q silences the summary. If zbarimg is
    // not installed, the result is empty and the caller's comparison fails.
    zbar.start(QStandardPaths::findExecutable("zbarimg"), {"--raw", "-q", png});
    zbar.waitForFinished(30000);
    return QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
}

TEST_F(DocumentsTest, LabelsAreRefusedBeforeAnythingIsWritten) {
    Row product = row("SELECT * FROM products WHERE id = 1");
    // These lie just outside the accepted range; the next test prints 200 labels.
    for (int copies : {0, 201}) {
        expectError<InvalidArgument>([&] { wait(onWindows.printProductBarcode(product, {.copies = copies})); },
                                     "عدد الملصقات غير صالح");
    }
    // Null, empty and blank barcodes count alike as missing.
    for (const Json& barcode : {Json(), Json(""), Json("   ")}) {
        Row blank = product;
        blank["barcode"] = barcode;
        expectError<BadState>([&] { wait(onWindows.printProductBarcode(blank)); }, "أضف باركود للمنتج أولًا");
    }
    Row arabic = product;
    arabic["barcode"] = "رمز";
    EXPECT_THROW(wait(onWindows.printProductBarcode(arabic)), BadState);  // Code 128 has no Arabic letters
    // The refusals must come first: not even the folder for the page may have been made.
    EXPECT_FALSE(QFileInfo::exists(invoices()));
    EXPECT_TRUE(runner.calls.empty());
}

TEST_F(DocumentsTest, LabelPageEscapesItsValuesAndItsBarcodeReadsBack) {
    setSetting("currency", "<b>");
    Row product = row("SELECT * FROM products WHERE id = 1");
    product["name"] = "أرز <i>\"بسمتي\"</i> & حبة";
    // The outer spaces are trimmed, and in the file name each of the three signs becomes a hyphen.
    // The label itself shows them as HTML entities.
    product["barcode"] = " 6291001<&> ";
    wait(onWindows.printProductBarcode(product, {.copies = 200}));
    const QString path = QDir(invoices()).filePath("Quelmora-Barcode-6291001---.html");
    const QString page = QString::fromUtf8(readFile(path));
    EXPECT_EQ(page.count("<div class=\"label\">"), 200);
    EXPECT_TRUE(page.contains("<b>\u2068أرز &lt;i&gt;&quot;بسمتي&quot;&lt;/i&gt; &amp; حبة\u2069</b>"));
    EXPECT_TRUE(page.contains("<strong>9 &lt;b&gt;</strong>"));
    EXPECT_TRUE(page.contains(">6291001&lt;&amp;&gt;</text></svg>"));
    // Neither the currency's tag nor the barcode's signs may reach the page unescaped.
    EXPECT_FALSE(page.contains("<b>\"") || page.contains("<&>"));
    EXPECT_EQ(runner.last().request.program, "cmd");
    EXPECT_TRUE(runner.last().detached);
    // The path is quoted by hand because Qt passes nativeArguments on without quoting them.
    EXPECT_EQ(runner.last().request.nativeArguments, "\"" + QDir::toNativeSeparators(path) + "\"");

    // The drawing, rendered by Qt's SVG engine and read back by zbar, holds the same code.
    for (const QString& code : {QString("6291001"), QString("ABC-123/x")}) {
        product["barcode"] = code.toStdString();
        const QString label = wait(onWindows.barcodeLabelPage(product));
        const qsizetype start = label.indexOf("<svg");
        // Cuts the first drawing out of the page; the 6 is the length of the closing svg tag,
        // which must be part of it.
        const QByteArray svg = label.mid(start, label.indexOf("</svg>") + 6 - start).toUtf8();
        QSvgRenderer renderer(svg);
        ASSERT_TRUE(renderer.isValid());
        EXPECT_EQ(renderer.viewBoxF(), QRectF(0, 0, 210, 70));
        QImage image(860, 320, QImage::Format_RGB32);
        // A new QImage holds undefined pixels, and the reader needs a light ground around the
        // bars.
        image.fill(Qt::white);
        QPainter painter(&image);
        // 840 by 280 is exactly four times the 210 by 70 view box, so the bars keep their
        // proportions, with at least 10 white pixels on each side.
        renderer.render(&painter, QRectF(10, 10, 840, 280));
        // The painter has to finish before the image is saved.
        painter.end();
        const QString png = file("label.png");
        ASSERT_TRUE(image.save(png));
        EXPECT_EQ(zbarRead(png), code);
    }
}

}  // namespace
}  // namespace tpos::test
