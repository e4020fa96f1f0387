// What a reader sees on the paper the program hands out: a receipt with the shop's phone, a Latin
// product name and a name long enough to wrap, read as the receipt image, as the program's own
// PDF and as the saved page printed by a browser; the saved pages of a small shop's documents
// printed by a browser; and the barcode labels printed by a browser.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <algorithm>
#include <chrono>
#include <functional>

#include "database/app_database.h"
#include "paper_readers.h"
#include "print_fixture.h"
#include "printing/receipt_image.h"
#include "system/page_printing.h"

namespace tpos::test {
namespace {

const QString kPhone = QStringLiteral("01 234 567");
const QString kLatinName = QStringLiteral("(Promo) Tea!");

class PaperReadingTest : public PrintTest {
protected:
    void SetUp() override {
        PrintTest::SetUp();
        QString longName;
        while (longName.size() < 140) longName += QStringLiteral("شاي أخضر ممتاز ");
        longName.truncate(140);
        auto job = [longName](Db& db) {
            db.script("DELETE FROM product_price_lots; DELETE FROM products;");
            db.exec("INSERT INTO products (id, name, barcode, sale_price, cost_price, quantity, active, created_at) "
                    "VALUES (1, '(Promo) Tea!', '6291001', 1234.5, 1, 1, 1, '2026-01-01T08:00:00.000')");
            db.exec("INSERT INTO sales (id, invoice_no, customer_name, total, paid, payment_method, created_at) "
                    "VALUES (1, '40', 'Ali \"Smith\" & Co.', 10, 10, 'نقدي', '2026-03-14T10:00:00.000')");
            db.exec("INSERT INTO sale_items (sale_id, product_id, product_name, quantity, price, total) VALUES "
                    "(1, 1, '(Promo) Tea!', 2, 2.5, 5), (1, 1, ?, 1, 5, 5)",
                    {longName.toStdString()});
        };
        wait(AppDatabase::instance().run(std::move(job)));
        setSetting("business_name", "متجر الأمل");
        setSetting("business_phone", kPhone.toStdString());
        receipt = wait(onLinux.saleReceiptText(*wait(AppDatabase::instance().run(
            [](Db& db) { return db.row("SELECT * FROM sales WHERE id = 1"); }))));
        ASSERT_TRUE(receipt.contains(kPhone) && receipt.contains(kLatinName));
    }

    // The receipt page as the program saves it.
    QString savedPage() {
        const QString path = file("receipt.html");
        QFile page(path);
        EXPECT_TRUE(page.open(QIODevice::WriteOnly));
        page.write(PrintService::receiptHtml(receipt).toUtf8());
        return path;
    }

    QString receipt;
};

// The middle of the columns in which the receipt image changes when `from` is written `to`: where
// that piece of text is drawn. -1 when nothing changed.
double drawnAt(const QString& receipt, const QString& from, const QString& to) {
    QString changed = receipt;
    changed.replace(from, to);
    const QImage a = renderReceiptImageNow(receipt, 576);
    const QImage b = renderReceiptImageNow(changed, 576);
    if (a.size() != b.size()) return -1;
    int left = a.width();
    int right = -1;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (a.pixel(x, y) == b.pixel(x, y)) continue;
            left = std::min(left, x);
            right = std::max(right, x);
        }
    }
    return right < 0 ? -1 : (left + right) / 2.0;
}

// Digits share one width, and so do the two parentheses: changing one character moves nothing else.
TEST_F(PaperReadingTest, TheReceiptImageDrawsThePhoneAndALatinNameInTypedOrder) {
    const double firstGroup = drawnAt(receipt, kPhone, QStringLiteral("91 234 567"));
    const double lastGroup = drawnAt(receipt, kPhone, QStringLiteral("01 234 568"));
    ASSERT_GE(firstGroup, 0);
    ASSERT_GE(lastGroup, 0);
    EXPECT_LT(firstGroup, lastGroup);
    const double opening = drawnAt(receipt, kLatinName, QStringLiteral(")Promo) Tea!"));
    const double closing = drawnAt(receipt, kLatinName, QStringLiteral("(Promo( Tea!"));
    ASSERT_GE(opening, 0);
    ASSERT_GE(closing, 0);
    EXPECT_LT(opening, closing);
}

// The words of one line, left to right: those whose middle is level with the first word found
// holding `text`.
QStringList lineHolding(const std::vector<PdfWord>& words, const QString& text) {
    const auto found = std::find_if(words.begin(), words.end(), [&](const PdfWord& w) { return w.text.contains(text); });
    if (found == words.end()) return {};
    std::vector<PdfWord> line;
    for (const PdfWord& w : words) {
        if (w.page == found->page && std::abs(w.box.center().y() - found->box.center().y()) < 2) line.push_back(w);
    }
    std::sort(line.begin(), line.end(), [](const PdfWord& a, const PdfWord& b) { return a.box.left() < b.box.left(); });
    QStringList out;
    for (const PdfWord& w : line) out << w.text;
    return out;
}

// A PDF of the receipt reads the phone's groups, a product's Latin name and a Latin customer name
// left to right as they were typed.
void expectTypedOrder(const QString& pdf) {
    const std::vector<PdfWord> words = pdfWords(pdf);
    ASSERT_FALSE(words.empty()) << pdf.toStdString();
    EXPECT_EQ(lineHolding(words, QStringLiteral("234")), QStringList({"01", "234", "567"}));
    // Readers split words at punctuation differently: the words are read joined.
    const QStringList name = lineHolding(words, QStringLiteral("Promo"));
    EXPECT_TRUE(name.join(QString()).contains(QStringLiteral("(Promo)Tea!"))) << name.join(u'|').toStdString();
    const QStringList customer = lineHolding(words, QStringLiteral("Smith"));
    EXPECT_TRUE(customer.join(QString()).contains(QStringLiteral("Ali\"Smith\"&Co."))) << customer.join(u'|').toStdString();
}

TEST_F(PaperReadingTest, TheProgramsPdfReadsThePhoneAndLatinNamesInTypedOrder) {
    const QString pdf = file("receipt.pdf");
    ASSERT_TRUE(writePagePdf(PrintService::receiptHtml(receipt), pdf));
    expectTypedOrder(pdf);
}

TEST_F(PaperReadingTest, ABrowserPrintsTheSavedReceiptOnOneSlipInTypedOrder) {
    const std::optional<QString> browser = chromium();
    if (!browser) GTEST_SKIP() << "no Chromium installed";
    const QString pdf = file("browser.pdf");
    ASSERT_TRUE(browserPdf(*browser, savedPage(), pdf));
    EXPECT_EQ(pdfPages(pdf), 1);
    expectTypedOrder(pdf);
}

// A small shop's documents as their saved pages: sales of a few and of many short lines, a credit
// sale with its balances, cartons and a weighed line, names that wrap in the name column, a
// purchase's copy and the period report.
class SavedPagesTest : public PrintTest {
protected:
    void SetUp() override {
        PrintTest::SetUp();
        auto job = [](Db& db) {
            db.script(R"SQL(
DELETE FROM product_price_lots;
DELETE FROM products;
INSERT INTO products (id, name, sale_price, cost_price, quantity, active, created_at) VALUES
  (1, 'خبز', 1, 0.5, 500, 1, '2026-01-01T08:00:00.000');
INSERT INTO customers (id, name, phone, created_at, active, balance) VALUES
  (1, 'سامي', '0790', '2026-01-01T08:00:00.000', 1, 93);
INSERT INTO sales (id, invoice_no, customer_id, customer_name, total, paid, payment_method, created_at) VALUES
  (1, '101', NULL, 'عميل نقدي', 28, 28, 'نقدي', '2026-03-14T09:00:00.000'),
  (2, '102', 1, 'سامي', 83, 50, 'آجل', '2026-03-14T09:30:00.000'),
  (3, '103', NULL, 'عميل نقدي', 70.19, 70.19, 'نقدي', '2026-03-14T10:00:00.000'),
  (4, '104', NULL, 'عميل نقدي', 120, 120, 'نقدي', '2026-03-14T10:30:00.000'),
  (5, '105', NULL, 'عميل نقدي', 31.5, 31.5, 'نقدي', '2026-03-14T11:00:00.000');
INSERT INTO sale_items (sale_id, product_id, product_name, quantity, conversion_factor, base_quantity, price,
                        total) VALUES
  (2, 1, 'أرز', 2, 1, 2, 9, 18),
  (2, 1, 'سكر', 5, 1, 5, 3, 15),
  (2, 1, 'زيت', 2, 1, 2, 25, 50),
  (3, 1, 'مياه معدنية', 2, 12, 24, 30, 60),
  (3, 1, 'جبنة بيضاء', 0.735, 1, 0.735, 12.5, 9.19),
  (3, 1, 'خبز', 1, 1, 1, 1, 1),
  (5, 1, 'شاي أخضر بالنعناع المغربي الطبيعي عبوة عائلية كبيرة', 1, 1, 1, 20, 20),
  (5, 1, 'Nescafé Gold Blend قهوة سريعة الذوبان 200g', 1, 1, 1, 11.5, 11.5);
INSERT INTO customer_ledger (customer_id, entry_type, reference_type, reference_id, reference_no, debit, credit,
                             balance_after, created_at) VALUES
  (1, 'بيع', 'sale', 2, '102', 83, 50, 93, '2026-03-14T09:30:00.000');
INSERT INTO suppliers (id, name, created_at) VALUES (1, 'مورد الشمال', '2026-01-01T08:00:00.000');
INSERT INTO purchases (id, invoice_no, supplier_id, supplier_name, total, paid, created_at) VALUES
  (1, 'P-77', 1, 'مورد الشمال', 240, 200, '2026-03-13T16:45:00.000');
INSERT INTO purchase_items (purchase_id, product_id, product_name, quantity, cost_price, total) VALUES
  (1, 1, 'أرز', 10, 12, 120),
  (1, 1, 'سكر', 20, 2, 40),
  (1, 1, 'زيت', 4, 20, 80);
)SQL");
            const char* const names[] = {"خبز",  "حليب", "أرز", "سكر",  "شاي", "ماء",  "عصير",  "جبنة",
                                         "زيت",  "ملح",  "بيض", "تمر",  "عسل", "قهوة", "صابون"};
            for (int sale : {1, 4}) {
                for (int i = 0; i < (sale == 1 ? 7 : 15); ++i) {
                    db.exec("INSERT INTO sale_items (sale_id, product_id, product_name, quantity, price, total) "
                            "VALUES (?, 1, ?, 1, 4, 4)",
                            {sale, std::string(names[i])});
                }
            }
        };
        wait(AppDatabase::instance().run(std::move(job)));
        setSetting("business_name", "متجر الأمل");
        setSetting("business_phone", "0790 123 456");
        setSetting("business_address", "عمّان، شارع الجامعة");
    }

    QString saleReceipt(int id) {
        return wait(onLinux.saleReceiptText(row("SELECT * FROM sales WHERE id = " + std::to_string(id))));
    }
};

// Each page, printed by a browser with whatever fonts serve its families, is one slip that ends
// with the document's last line. The last lines are read without their harakat (pdfPageText).
TEST_F(SavedPagesTest, ABrowserPrintsEachOnOneSlipDownToItsLastLine) {
    const std::optional<QString> browser = chromium();
    if (!browser) GTEST_SKIP() << "no Chromium installed";
    using namespace std::chrono;
    const Json report = {{"cash", 150.5}, {"sales", 1883}, {"purchases", 240}, {"expenses", 12.25}, {"profit", 900},
                         {"saleReturns", 0}, {"purchaseReturns", 0}, {"receivables", 93}, {"payables", 40},
                         {"inventoryValue", 1300}, {"invoices", 4}};
    const TimePoint from = sys_days{2026y / 3 / 1} + 0h;
    const TimePoint to = sys_days{2026y / 3 / 31} + 23h;
    const QString footer = QStringLiteral("شكرا لزيارتكم");
    struct Case {
        const char* name;
        QString text;
        QString lastLine;
    };
    const Case cases[] = {
        {"a cash sale of seven lines", saleReceipt(1), footer},
        {"a credit sale with its balances", saleReceipt(2), footer},
        {"cartons and a weighed line", saleReceipt(3), footer},
        {"fifteen lines", saleReceipt(4), footer},
        {"names wrapping in their column", saleReceipt(5), footer},
        {"a purchase's copy", wait(onLinux.purchaseCopyText(row("SELECT * FROM purchases WHERE id = 1"))),
         QStringLiteral("المتبقي")},
        {"the period report", wait(onLinux.reportText(report, from, to)), QStringLiteral("عدد فواتير البيع")},
    };
    std::vector<PageToPrint> pages;
    for (const Case& c : cases) {
        const std::string name = "page" + std::to_string(pages.size());
        pages.push_back({file(name + ".html"), file(name + ".pdf")});
        QFile page(pages.back().page);
        ASSERT_TRUE(page.open(QIODevice::WriteOnly));
        page.write(PrintService::receiptHtml(c.text).toUtf8());
    }
    ASSERT_TRUE(browserPdfs(*browser, pages));
    for (std::size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(pdfPages(pages[i].pdf), 1);
        const QString firstPage = pdfPageText(pages[i].pdf, 1);
        EXPECT_TRUE(firstPage.contains(cases[i].lastLine)) << firstPage.toStdString();
    }
}

// Printed by a browser on its default paper, the labels stand in rows 30 mm apart from the 2 mm
// margin, four to a row on its letter paper: every word of a label, its price last, must end above
// its label's lower edge, and every label's code must decode at 300 dpi.
TEST_F(PaperReadingTest, ABrowsersLabelsShowTheirWholePriceAndEveryCodeDecodes) {
    const std::optional<QString> browser = chromium();
    if (!browser) GTEST_SKIP() << "no Chromium installed";
    setSetting("currency", "$");
    const Row product = *wait(AppDatabase::instance().run([](Db& db) { return db.row("SELECT * FROM products"); }));
    constexpr double kPoint = 72 / 25.4;  // points in a millimetre
    for (int copies : {1, 20}) {
        SCOPED_TRACE(copies);
        const QString page = file("labels.html");
        QFile out(page);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(wait(onLinux.barcodeLabelPage(product, {.copies = copies})).toUtf8());
        out.close();
        const QString pdf = file("labels.pdf");
        ASSERT_TRUE(browserPdf(*browser, page, pdf));

        const std::vector<PdfWord> words = pdfWords(pdf);
        EXPECT_TRUE(lineHolding(words, QStringLiteral("Promo")).join(QString()).contains(QStringLiteral("(Promo)Tea!")));
        int prices = 0;
        for (const PdfWord& word : words) {
            const int row = int((word.box.top() / kPoint - 2) / 30);
            const double labelBottom = (2 + 30 * (row + 1)) * kPoint;
            EXPECT_LT(word.box.bottom(), labelBottom) << word.text.toStdString() << " in row " << row;
            if (word.text.contains(QStringLiteral("1234"))) ++prices;
        }
        EXPECT_EQ(prices, copies);

        // Each label cut out of the page on its own, from the right as the page runs: every one
        // holds one code that decodes.
        const QImage printed = pdfPage(pdf, 300);
        ASSERT_FALSE(printed.isNull());
        const double dot = 300 / 25.4;  // dots in a millimetre
        std::vector<QImage> labels;
        for (double top = 2; (top + 30) * dot <= printed.height(); top += 30) {
            for (double right = printed.width() / dot - 2; right - 50 >= 0; right -= 50) {
                labels.push_back(printed.copy(QRectF((right - 50) * dot, top * dot, 50 * dot, 30 * dot).toRect()));
            }
        }
        EXPECT_EQ(barcodesIn(labels), QStringList(copies, QStringLiteral("6291001")));
    }
}

}  // namespace
}  // namespace tpos::test
