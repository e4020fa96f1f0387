// Sale and purchase receipts, their copies and the printer's test page.
#include <QStringList>

#include <algorithm>
#include <optional>

#include "database/app_database.h"
#include "printing/document_rows.h"
#include "printing/print_service.h"
#include "queries/app_queries.h"
#include "queries/document_queries.h"

namespace tpos {
namespace {

// The customer's ledger entry of the sale: its balance after, debit and credit.
QCoro::Task<std::optional<Row>> saleLedgerEntry(long long customerId, long long saleId) {
    // The ids are copied into the job, which runs through the database object and not in this
    // function. A sale without a ledger entry gives an empty result, and the receipt then leaves
    // out its balance lines.
    auto job = [customerId, saleId](Db& db) {
        return db.row(
            "SELECT balance_after, debit, credit FROM customer_ledger "
            "WHERE customer_id = ? AND reference_type = 'sale' AND reference_id = ? LIMIT 1",
            {customerId, saleId});
    };
    co_return co_await AppDatabase::instance().run(std::move(job));
}

// The table of a document: its header and one numbered row per line.
void writeLines(ReceiptText& text, const std::vector<Row>& lines, const QString& priceHeader, const char* priceKey) {
    text.line("H", {QStringLiteral("الاسم"), QStringLiteral("الكمية"), priceHeader, QStringLiteral("المجموع")});
    int number = 0;
    for (const Row& line : lines) {
        // The number is raised before use, so lines count from 1 in the order the query returned
        // them. The price key differs by document: sales pass "price", purchases "cost_price".
        text.line("R", {numberedName(++number, memberText(line, "product_name")), tableNumber(line, "quantity"),
                        tableNumber(line, priceKey), tableNumber(line, "total")});
    }
}

// Quantities are added as they stand, whatever their units: 2 and 0.5 give 2.5.
double quantitySum(const std::vector<Row>& lines) {
    double sum = 0;
    for (const Row& line : lines) sum += jsonDouble(member(line, "quantity"));
    return sum;
}

// What every sale or purchase document prints: its lines, the shop's details, the currency, the
// two sums, and the receipt switches that are off.
struct Document {
    std::vector<Row> lines;
    QString businessName;
    QString phone;
    QString address;
    QString currency;
    double total = 0;
    double paid = 0;
    // Holds the names that were asked about and found off. With no names asked, as for the copies,
    // it stays empty.
    QStringList switchedOff;

    // A name that was never asked about counts as on. A new switch must therefore also be added to
    // the list its receipt passes to readDocument, or turning it off has no effect.
    bool on(const char* name) const { return !switchedOff.contains(QLatin1String(name)); }
};

enum class DocumentKind { Sale, Purchase };

// The copies read no switch (and print no phone or address).
const QStringList kNoSwitches;

// Every read happens here, one awaited step per statement; the texts are then written without
// waiting.
QCoro::Task<Document> readDocument(PrintService& service, DocumentKind kind, Row row, QStringList switches) {
    Document document;
    const long long id = jsonInt(member(row, "id"));
    if (kind == DocumentKind::Sale) {
        document.lines = co_await AppQueries::instance().saleItems(id);
    } else {
        document.lines = co_await AppQueries::instance().purchaseItems(id);
    }
    document.businessName = co_await settingText("business_name");
    document.currency = co_await settingText("currency");
    // Without switches the phone and address stay empty, and two reads are saved.
    if (!switches.isEmpty()) {
        document.phone = co_await settingText("business_phone");
        document.address = co_await settingText("business_address");
    }
    for (const QString& name : switches) {
        const bool on = co_await service.enabled(name);
        if (!on) document.switchedOff << name;
    }
    // The sums come from the document's own row and are not added up again from its lines.
    document.total = jsonDouble(member(row, "total"));
    document.paid = jsonDouble(member(row, "paid"));
    co_return document;
}

// A phone among Arabic lines: without an isolate its groups of digits would be laid out from the
// right ("01 234 567" read "567 234 01"). One written with Arabic letters is left as typed.
QString phoneInText(const QString& phone) {
    // One Arabic letter anywhere is enough to leave the phone as typed; a number of digits, spaces
    // and signs goes through numberInText.
    const bool arabic = std::any_of(phone.begin(), phone.end(),
                                    [](QChar c) { return c.isLetter() && c.script() == QChar::Script_Arabic; });
    return arabic ? phone : numberInText(phone);
}

// The shop's name, phone and address lines of a receipt, each under its switch.
void writeShopLines(ReceiptText& text, const Document& document) {
    // A line needs both its switch on and some text, so a setting left blank does not leave an
    // empty line on the paper.
    if (document.on("shop_name") && !document.businessName.isEmpty()) {
        text.line("C", {typedInText(document.businessName)});
    }
    if (document.on("phone") && !document.phone.isEmpty()) text.line("C", {phoneInText(document.phone)});
    if (document.on("address") && !document.address.isEmpty()) text.line("C", {document.address});
}

// The line count and the quantity sum, each under its switch.
void writeCounts(ReceiptText& text, const Document& document) {
    if (document.on("line_count")) {
        // This counts lines, not pieces: three lines with quantities 2, 2 and 1 print 3 here and 5
        // as the quantity sum.
        text.line("T", {QStringLiteral("عدد الأصناف"), QString::number(document.lines.size())});
    }
    if (document.on("total_quantity")) {
        text.line("T", {QStringLiteral("الكمية الإجمالية"), PrintService::number(quantitySum(document.lines))});
    }
}

// The total, the paid amount and what remains, always.
void writeSums(ReceiptText& text, const Document& document) {
    // What remains is worked out here: a total of 100 with 60 paid prints 40, and paying more than
    // the total gives a negative amount.
    text.line("T", {QStringLiteral("المجموع"), PrintService::money(document.total, document.currency)})
        .line("T", {QStringLiteral("المدفوع"), PrintService::money(document.paid, document.currency)})
        .line("T", {QStringLiteral("المتبقي"), PrintService::money(document.total - document.paid, document.currency)});
}

// The line that names the document: its number, never its row id, which another computer
// holds under another document.
QString numberLine(const Row& document) { return QStringLiteral("رقم الفاتورة: ") + documentNumberInText(document); }

}  // namespace

// Gathers all it needs first, the document, the ledger entry and the footer, and then writes the
// receipt from top to bottom. The order of the line calls is the order on paper.
QCoro::Task<QString> PrintService::saleReceiptText(Row sale) {
    // These names must match those given to on() below and in the shared writers, letter for
    // letter, because they are compared as plain text.
    static const QStringList switches{"shop_name", "phone",     "address",          "invoice_no",  "date",
                                      "customer",  "line_count", "total_quantity",  "total",       "previous_balance",
                                      "paid",      "remaining",  "new_balance",     "footer"};
    const Document document = co_await readDocument(*this, DocumentKind::Sale, sale, switches);
    std::optional<Row> ledger;
    // A sale without a customer has no account, so the ledger is not asked and neither balance
    // line prints, whatever its switch says.
    if (!member(sale, "customer_id").is_null()) {
        ledger = co_await saleLedgerEntry(jsonInt(member(sale, "customer_id")), jsonInt(member(sale, "id")));
    }
    const QString footer = co_await settingText("receipt_footer");
    const QString& currency = document.currency;

    ReceiptText text;
    text.marker().line("C", {QStringLiteral("فاتورة مبيعات")});
    writeShopLines(text, document);
    if (document.on("invoice_no")) {
        text.line("M", {numberLine(sale)});
    } else {
        // With the number switched off, a plain title takes its place, so this line is printed
        // either way.
        text.line("M", {QStringLiteral("فاتورة بيع")});
    }
    if (document.on("date")) {
        text.line("M", {QStringLiteral("التاريخ والوقت: ") + documentTime(memberText(sale, "created_at"))});
    }
    const QString customer = memberText(sale, "customer_name");
    if (document.on("customer") && !customer.isEmpty()) {
        text.line("M", {QStringLiteral("العميل: ") + typedInText(customer)});
    }
    text.line("S", {});
    writeLines(text, document.lines, QStringLiteral("السعر"), "price");
    text.line("S", {});
    writeCounts(text, document);
    if (document.on("total")) text.line("T", {QStringLiteral("المجموع"), money(document.total, currency)});
    if (ledger && document.on("previous_balance")) {
        // The balance before the sale is found by undoing its entry: with 150 after, a debit of
        // 100 and a credit of 30, it was 150 - 100 + 30 = 80.
        const double previous = jsonDouble((*ledger)["balance_after"]) - jsonDouble((*ledger)["debit"]) +
                                jsonDouble((*ledger)["credit"]);
        text.line("T", {QStringLiteral("الحساب السابق"), money(previous, currency)});
    }
    if (document.on("paid")) text.line("T", {QStringLiteral("المدفوع"), money(document.paid, currency)});
    if (document.on("remaining")) {
        // This is what is left of this one sale. The new balance below is the customer's whole
        // account after it, so the two can differ.
        text.line("T", {QStringLiteral("الحساب المتبقي"), money(document.total - document.paid, currency)});
    }
    if (ledger && document.on("new_balance")) {
        text.line("T", {QStringLiteral("الرصيد الجديد"), money((*ledger)["balance_after"], currency)});
    }
    // An empty footer setting falls back to a thank-you line; turning off the switch is the way to
    // print none.
    if (document.on("footer")) text.line("C", {footer.isEmpty() ? QStringLiteral("شكراً لزيارتكم") : footer});
    co_return text.text();
}

// Follows the sale receipt's layout with fewer choices: the document number and the three sums
// print without a switch, and there are no account balances.
QCoro::Task<QString> PrintService::purchaseReceiptText(Row purchase) {
    static const QStringList switches{"shop_name", "phone", "address", "date", "line_count", "total_quantity", "footer"};
    const Document document = co_await readDocument(*this, DocumentKind::Purchase, purchase, switches);

    ReceiptText text;
    text.marker().line("C", {QStringLiteral("فاتورة مشتريات")});
    writeShopLines(text, document);
    text.line("M", {numberLine(purchase)});
    if (document.on("date")) {
        text.line("M", {QStringLiteral("التاريخ والوقت: ") + documentTime(memberText(purchase, "created_at"))});
    }
    const QString supplier = memberText(purchase, "supplier_name");
    if (!supplier.isEmpty()) text.line("M", {QStringLiteral("المورد: ") + typedInText(supplier)});
    text.line("S", {});
    writeLines(text, document.lines, QStringLiteral("سعر الشراء"), "cost_price");
    text.line("S", {});
    writeCounts(text, document);
    writeSums(text, document);
    // The purchase footer is a fixed text; the receipt_footer setting is used on sale receipts
    // alone.
    if (document.on("footer")) text.line("C", {QStringLiteral("نسخة فاتورة شراء")});
    co_return text.text();
}

// Passing no switches makes this copy independent of the receipt settings, so its number, date,
// customer and sums are written whatever the shop has turned off.
QCoro::Task<QString> PrintService::saleCopyText(Row sale) {
    const Document document = co_await readDocument(*this, DocumentKind::Sale, sale, kNoSwitches);
    // The test further down is for null, not for empty text: a sale with no customer name is
    // labelled as a cash customer, while an empty name would print as empty.
    const Json& customer = member(sale, "customer_name");

    ReceiptText text;
    text.marker()
        .line("C", {QStringLiteral("فاتورة مبيعات")})
        .line("C", {typedInText(document.businessName)})
        .line("M", {numberLine(sale)})
        .line("M", {QStringLiteral("التاريخ: ") + documentTime(memberText(sale, "created_at"))})
        .line("M", {QStringLiteral("العميل: ") +
                    (customer.is_null() ? QStringLiteral("عميل نقدي") : typedInText(memberText(sale, "customer_name")))})
        .line("S", {});
    writeLines(text, document.lines, QStringLiteral("السعر"), "price");
    text.line("S", {});
    writeSums(text, document);
    text.line("C", {QStringLiteral("شكراً لزيارتكم")});
    co_return text.text();
}

// Built like the sale copy, with the same lack of switches, but it ends at the sums without a
// closing line.
QCoro::Task<QString> PrintService::purchaseCopyText(Row purchase) {
    const Document document = co_await readDocument(*this, DocumentKind::Purchase, purchase, kNoSwitches);

    ReceiptText text;
    text.marker()
        .line("C", {QStringLiteral("فاتورة مشتريات")})
        .line("C", {typedInText(document.businessName)})
        .line("M", {numberLine(purchase)})
        .line("M", {QStringLiteral("التاريخ: ") + documentTime(memberText(purchase, "created_at"))})
        .line("M", {QStringLiteral("المورّد: ") + typedInText(memberText(purchase, "supplier_name"))})
        .line("S", {});
    // The column has the same heading as on the sale copy, yet its figures are the purchase costs.
    writeLines(text, document.lines, QStringLiteral("السعر"), "cost_price");
    text.line("S", {});
    writeSums(text, document);
    co_return text.text();
}

// Uses plain lines and no marker, table or sums, and reads just the shop's name, so it can be made
// before any document exists.
QCoro::Task<QString> PrintService::testPageText() {
    const QString businessName = co_await settingText("business_name");
    ReceiptText text;
    text.plain(businessName)
        .plain(QStringLiteral("اختبار طابعة Quelmora"))
        .plain(QStringLiteral("تم الاتصال بنجاح"));
    co_return text.text();
}

QCoro::Task<void> PrintService::printSale(Row sale) {
    // The whole text is ready before printing starts, so an exception while reading the data
    // leaves nothing half printed.
    const QString text = co_await saleReceiptText(std::move(sale));
    co_await printText(text);
}

QCoro::Task<void> PrintService::printPurchase(Row purchase) {
    const QString text = co_await purchaseReceiptText(std::move(purchase));
    co_await printText(text);
}

QCoro::Task<SharedCopy> PrintService::shareSalePdf(Row sale) {
    // The name must be taken before the next line, which moves the sale away; read afterwards, the
    // row could be empty.
    const QString name = QStringLiteral("sale-") + documentNumber(sale);
    const QString text = co_await saleCopyText(std::move(sale));
    co_return co_await shareCopy(name, text);
}

QCoro::Task<SharedCopy> PrintService::sharePurchasePdf(Row purchase) {
    // As with the sale, the name is made while the row still holds its data.
    const QString name = QStringLiteral("purchase-") + documentNumber(purchase);
    const QString text = co_await purchaseCopyText(std::move(purchase));
    co_return co_await shareCopy(name, text);
}

QCoro::Task<void> PrintService::testPrint() {
    const QString text = co_await testPageText();
    co_await printText(text);
}

// Saves the text as a document and then tries to show it in its folder. The result carries the
// path in both cases, and the flag tells whether the folder was opened.
QCoro::Task<SharedCopy> PrintService::shareCopy(QString name, QString text) {
    // Saving stands outside the try block, so an exception from it reaches the caller and no path
    // is reported for a copy that was not written.
    const QString path = co_await saveWindowsDocument(name, receiptHtml(text), true);
    // The copy is saved whatever the file manager does: not being able to open its folder is
    // told by where the copy is, not as a failure.
    try {
        links_.showInFolder(path);
    } catch (const std::exception&) {
        // C++ allows co_return inside a handler but not co_await, so any later step that has to
        // wait must go after the catch block.
        co_return SharedCopy{path, false};
    }
    co_return SharedCopy{path, true};
}

}  // namespace tpos
