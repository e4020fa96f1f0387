// The period report, customer statements and balances, the stock report and price list, and
// barcode labels.
#include <QUrl>

#include <algorithm>
#include <utility>

#include "common/errors.h"
#include "database/order_clock.h"
#include "printing/barcode_svg.h"
#include "printing/document_rows.h"
#include "printing/print_service.h"
#include "queries/app_queries.h"
#include "queries/financial_position.h"

namespace tpos {
namespace {

// Separates the parts of the plain texts; the structured ones use an "S" line for this.
const QString kDashes(32, u'-');

// The customer's ledger, oldest first, each row with the running balance summed on read.
QCoro::Task<std::vector<Row>> ledgerOldestFirst(long long customerId) {
    std::vector<Row> rows = co_await AppQueries::instance().customerLedger(customerId);
    // Only the order changes: each row keeps the running balance it came with, so the balances
    // read downwards as the account moved.
    std::reverse(rows.begin(), rows.end());
    co_return rows;
}

// Shared by both forms of the statement, so an entry is named alike on paper and in the shared
// copy.
QString entryTitle(const Row& entry) { return memberText(entry, "entry_type") + u' ' + memberText(entry, "reference_no"); }

// With border-box the 50 by 30 mm include padding and border, so about 26 mm of height remain
// inside: 17 for the bars and some 9 for name and price. The name is held to one line and cut with
// an ellipsis, because a second line would take the price's room. Labels wrap into rows; an A4
// page, 206 mm wide inside its margins, holds four across.
const char* const kLabelStyle =
    "@page { margin: 2mm; }\n"
    "* { box-sizing: border-box; }\n"
    "body { margin: 0; font-family: Arial, sans-serif; display: flex; flex-wrap: wrap; align-content: flex-start; }\n"
    ".label { width: 50mm; height: 30mm; padding: 2mm; text-align: center; page-break-inside: avoid; "
    "overflow: hidden; border: 1px dotted #aaa; }\n"
    ".label b { font-size: 10px; display: block; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }\n"
    ".barcode { height: 17mm; direction: ltr; }\n"
    ".barcode svg { width: 100%; height: 100%; }\n"
    ".label strong { font-size: 11px; }\n";

}  // namespace

// Formats a report the caller has already computed; only the two settings are awaited. The marker
// has to come first, or plan would print the whole text, tabs included, as one paragraph.
QCoro::Task<QString> PrintService::reportText(Json report, TimePoint from, TimePoint to) {
    const QString currency = co_await settingText("currency");
    const QString businessName = co_await settingText("business_name");
    ReceiptText text;
    text.marker().line("C", {QStringLiteral("تقرير الأعمال")});
    if (!businessName.isEmpty()) text.line("C", {typedInText(businessName)});
    text.line("M", {QStringLiteral("من ") + QString::fromStdString(localTimeText(from)).left(10) + QStringLiteral(" إلى ") +
                    QString::fromStdString(localTimeText(to)).left(10)})
        .line("S", {});
    // The order here is the order on paper. Each key must match a member of the report's Json, and
    // the labels are narrow UTF-8 literals, hence fromUtf8 below.
    static const std::pair<const char*, const char*> figures[] = {
        {"رصيد الصندوق", "cash"},         {"صافي المبيعات", "sales"},
        {"صافي المشتريات", "purchases"},  {"المصروفات", "expenses"},
        {"الربح / الخسارة", "profit"},    {"مرتجعات البيع", "saleReturns"},
        {"مرتجعات الشراء", "purchaseReturns"}, {"ذمم العملاء", "receivables"},
        {"ذمم الموردين", "payables"},     {"قيمة المخزون", "inventoryValue"},
    };
    for (const auto& [label, key] : figures) {
        text.line("T", {QString::fromUtf8(label), money(member(report, key), currency)});
    }
    // A count, so it goes through number and carries no currency, unlike the figures above.
    text.line("M", {QStringLiteral("عدد فواتير البيع: ") + number(member(report, "invoices"))});
    co_return text.text();
}

// The plain form of the statement: it opens with its title and not with the marker, so plan reads
// it as a single paragraph in which line feeds break the lines.
QCoro::Task<QString> PrintService::customerStatementText(Row customer) {
    const std::vector<Row> ledger = co_await ledgerOldestFirst(jsonInt(member(customer, "id")));
    const QString currency = co_await settingText("currency");
    ReceiptText text;
    text.plain(QStringLiteral("كشف حساب ") + typedInText(memberText(customer, "name"))).plain(kDashes);
    for (const Row& entry : ledger) {
        // Two printed lines for each entry: the first ten characters of its time with its title,
        // then debit, credit and the balance after it.
        text.plain(memberText(entry, "created_at").left(10) + QStringLiteral("  ") + entryTitle(entry))
            .plain(QStringLiteral("عليه ") + number(member(entry, "debit")) + u' ' + currency + QStringLiteral(" | له ") +
                   number(member(entry, "credit")) + u' ' + currency + QStringLiteral(" | رصيد ") +
                   number(member(entry, "running_balance")) + u' ' + currency);
    }
    // This balance is taken from the customer row passed in and is not summed from the entries, so
    // the caller should pass a row that is up to date.
    text.plain(kDashes).plain(QStringLiteral("الرصيد الحالي: ") + money(member(customer, "balance"), currency));
    co_return text.text();
}

// The structured form of the same statement. It borrows the four-column table of the receipt
// language: title, debit, credit and balance stand where a receipt has name, quantity, price and
// total, and get those widths.
QCoro::Task<QString> PrintService::customerStatementCopyText(Row customer) {
    const std::vector<Row> ledger = co_await ledgerOldestFirst(jsonInt(member(customer, "id")));
    const QString currency = co_await settingText("currency");
    const QString businessName = co_await settingText("business_name");
    ReceiptText text;
    // The business name is added without a test for empty, as a "C" line whose text is blank takes
    // no band in plan.
    text.marker()
        .line("C", {QStringLiteral("كشف حساب عميل")})
        .line("C", {typedInText(businessName)})
        .line("M", {QStringLiteral("العميل: ") + typedInText(memberText(customer, "name"))})
        .line("M", {QStringLiteral("التاريخ: ") + documentTime(QString::fromStdString(localTimeText(documentNow())))})
        .line("S", {})
        .line("H", {QStringLiteral("البيان"), QStringLiteral("عليه"), QStringLiteral("له"), QStringLiteral("الرصيد")});
    for (const Row& entry : ledger) {
        text.line("R", {entryTitle(entry), tableNumber(entry, "debit"), tableNumber(entry, "credit"),
                        tableNumber(entry, "running_balance")});
    }
    text.line("S", {}).line("T", {QStringLiteral("الرصيد الحالي"), money(member(customer, "balance"), currency)});
    co_return text.text();
}

QCoro::Task<QString> PrintService::customersText() {
    PartyListArgs everyone;  // named: a default argument built inside co_await is destroyed twice (GCC 12)
    const std::vector<Row> customers = co_await AppQueries::instance().customers(std::move(everyone));
    const QString currency = co_await settingText("currency");
    ReceiptText text;
    text.plain(QStringLiteral("أرصدة العملاء")).plain(kDashes);
    double sum = 0;
    for (const Row& customer : customers) {
        // Summed from the very rows being printed, signs kept: balances of 100 and -30 give 70,
        // and an empty list gives 0.
        sum += jsonDouble(member(customer, "balance"));
        // The leading number is the customer's id and not a counter, so the list may show gaps.
        text.plain(memberText(customer, "id") + QStringLiteral(". ") + typedInText(memberText(customer, "name")) +
                   QStringLiteral("  ") + number(member(customer, "balance")) + u' ' + currency);
    }
    text.plain(kDashes).plain(QStringLiteral("الإجمالي: ") + money(sum, currency));
    co_return text.text();
}

// Builds two documents from one product list: a price list with name and sale price, or a stock
// report with quantity, cost and value. Without a category all the rows read are kept; with one,
// the rows, the title and the totals are limited to it.
QCoro::Task<QString> PrintService::inventoryText(bool priceList, std::optional<QString> category) {
    ProductsArgs args{.sortBy = "name"};
    std::vector<Row> products = co_await AppQueries::instance().products(std::move(args));
    if (category) {
        // Json strings hold UTF-8, so the wanted name is converted once and compared byte for
        // byte; case and spaces count.
        const std::string wanted = category->toStdString();
        std::erase_if(products, [&](const Row& p) {
            const Json& c = member(p, "category");
            // The type is tested first because get would throw on a null category. Products
            // without a category therefore drop out of any category list.
            return !c.is_string() || c.get<std::string>() != wanted;
        });
    }
    const QString currency = co_await settingText("currency");
    const QString businessName = co_await settingText("business_name");
    QString title;
    if (category) {
        title = (priceList ? QStringLiteral("أسعار فئة ") : QStringLiteral("مخزون فئة ")) + *category;
    } else {
        title = priceList ? QStringLiteral("نشرة أسعار") : QStringLiteral("تقرير جرد المخزون");
    }
    ReceiptText text;
    text.marker().line("C", {title});
    if (!businessName.isEmpty()) text.line("C", {typedInText(businessName)});
    text.line("S", {});
    if (priceList) {
        // The two empty fields keep the columns in place, so the price lands in the last one; the
        // rows below must leave the same two empty.
        text.line("H", {QStringLiteral("الاسم"), QString(), QString(), QStringLiteral("السعر")});
    } else {
        text.line("H", {QStringLiteral("الاسم"), QStringLiteral("الكمية"), QStringLiteral("سعر الشراء"),
                        QStringLiteral("القيمة")});
    }
    double quantitySum = 0;
    int n = 0;
    for (const Row& product : products) {
        // A missing factor counts 1, and so does one that is no positive number (it would divide by 0).
        double factor = jsonDouble(member(product, priceList ? "sale_factor" : "purchase_factor"), 1);
        // Written as a negation so that NaN, for which every comparison is false, also becomes 1.
        if (!(factor > 0)) factor = 1;
        const double quantity = jsonDouble(member(product, "quantity")) / factor;
        // Counted after the category filter, so the printed numbers run from 1 without gaps.
        const QString name = numberedName(++n, memberText(product, "name"));
        if (priceList) {
            text.line("R", {name, QString(), QString(), number(member(product, "sale_price"))});
            continue;
        }
        // Quantity is divided by the factor and cost multiplied by it, so the value does not
        // depend on the unit. With 24 in stock, a factor of 12 and a cost of 5, the row shows 2,
        // 60 and 120, the same as 24 times 5.
        const double cost = jsonDouble(member(product, "cost_price")) * factor;
        text.line("R", {name, number(quantity), number(cost), number(quantity * cost)});
        // Adds counts in each product's own purchase unit: 2 of one and 5 of another make 7,
        // whatever the units are.
        quantitySum += quantity;
    }
    text.line("S", {});
    if (!priceList) {
        // The value every other page shows for these products, whatever their order here.
        text.line("T", {QStringLiteral("مجموع الكمية"), number(quantitySum)})
            .line("T", {QStringLiteral("قيمة المخزون بسعر الشراء"), money(inventoryValue(products), currency)});
    }
    co_return text.text();
}

QCoro::Task<QString> PrintService::barcodeLabelPage(Row product, BarcodeLabelArgs args) {
    const QString barcode = memberText(product, "barcode").trimmed();
    // Both checks come before the first await, so a refused request reads no setting. Spaces alone
    // count as no barcode, and 1 and 200 copies are both allowed.
    if (barcode.isEmpty()) throw BadState("أضف باركود للمنتج أولًا");
    if (args.copies < 1 || args.copies > 200) throw InvalidArgument("عدد الملصقات غير صالح");
    const QString currency = co_await settingText("currency");
    // The name is a block of its own: a line break after it would push the price out of the label.
    const QString label = QStringLiteral("<div class=\"label\"><b>") + escape(typedInText(memberText(product, "name"))) +
                          QStringLiteral("</b><div class=\"barcode\">") + code128Svg(barcode) +
                          QStringLiteral("</div><strong>") + escape(money(member(product, "sale_price"), currency)) +
                          QStringLiteral("</strong></div>");
    // The label is built once and repeated, so the copies are identical. Name and price were
    // escaped for the markup, while the barcode's SVG goes in as markup itself.
    co_return QStringLiteral("<!DOCTYPE html>\n<html dir=\"rtl\">\n<head>\n<meta charset=\"utf-8\">\n<style>\n") +
                         QString::fromUtf8(kLabelStyle) + QStringLiteral("</style>\n</head>\n<body>\n") +
                         label.repeated(args.copies) + QStringLiteral("\n</body>\n</html>\n");
}

QCoro::Task<void> PrintService::printReport(Json report, TimePoint from, TimePoint to) {
    const QString text = co_await reportText(std::move(report), from, to);
    co_await printText(text);
}

QCoro::Task<void> PrintService::printCustomerStatement(Row customer) {
    const QString text = co_await customerStatementText(std::move(customer));
    co_await printText(text);
}

QCoro::Task<SharedCopy> PrintService::shareCustomerStatementPdf(Row customer) {
    // The name must be taken before the next statement moves the customer away.
    const QString name = QStringLiteral("customer-statement-") + memberText(customer, "id");
    const QString text = co_await customerStatementCopyText(std::move(customer));
    co_return co_await shareCopy(name, text);
}

QCoro::Task<void> PrintService::printCustomers() {
    const QString text = co_await customersText();
    co_await printText(text);
}

QCoro::Task<void> PrintService::printInventory(bool priceList, std::optional<QString> category) {
    const QString text = co_await inventoryText(priceList, std::move(category));
    co_await printText(text);
}

QCoro::Task<void> PrintService::printProductBarcode(Row product, BarcodeLabelArgs args) {
    // Read before the product is moved into barcodeLabelPage, and trimmed the same way so the file
    // name carries the code on the label. An empty barcode makes that call throw, so nothing is
    // saved or opened.
    const QString barcode = memberText(product, "barcode").trimmed();
    const QString page = co_await barcodeLabelPage(std::move(product), args);
    const QString path = co_await saveWindowsDocument(QStringLiteral("Quelmora-Barcode-") + barcode, page);
    // Opened only after the save has been awaited, so the page is on disk by then.
    links_.openLink(QUrl::fromLocalFile(path));
}

}  // namespace tpos
