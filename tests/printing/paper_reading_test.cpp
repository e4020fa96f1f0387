// What a reader sees on the paper the program hands out: a receipt with the shop's phone, a Latin
// product name and a name long enough to wrap, read as the receipt image, as the program's own
// PDF and as the saved page printed by a browser; and the barcode labels printed by a browser.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <algorithm>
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
