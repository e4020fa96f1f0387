#pragma once
// Printing: every document is written as a receipt text (receipt_image.h) and then printed raw on
// an ESC/POS receipt printer, or silently through the system's HTML printing when that fails;
// copies are saved as an HTML page and a PDF in the invoices folder and shown in the file
// manager. One process-wide service; a print failure never touches the document saved before it.
#include <QString>
#include <QStringList>

#include <initializer_list>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "common/json.h"
#include "common/time_text.h"
#include "system/link_opener.h"
#include "system/print_platform.h"

namespace tpos {

// A printer as the settings page offers it: the name shown and the address stored in printer_address.
struct PrinterEntry {
    QString name;
    QString address;
    bool operator==(const PrinterEntry&) const = default;
};

inline constexpr const char* kDefaultPrinterAddress = "windows-default";

// A copy saved to be shared: where it was saved, and whether the file manager was opened on it.
struct SharedCopy {
    QString path;
    bool shown = false;
};

// A receipt field with its tabs, carriage returns and line feeds made spaces, so no value can
// end its line or field early and forge a line of its own.
QString receiptField(const QString& value);

// A typed value (a name) as it stands on paper: one holding a Latin letter is isolated with the
// direction of its own first letter (FSI ... PDI), so that inside a right-to-left line its
// punctuation stays where it was typed; any other value is left as it is. Paper only: what is
// stored, searched, exported or sent never carries the isolate.
QString typedInText(const QString& value);

// The lines of a receipt text, each field passed through receiptField.
class ReceiptText {
public:
    ReceiptText& marker();
    ReceiptText& line(const char* kind, std::initializer_list<QString> fields);
    ReceiptText& plain(const QString& text);
    QString text() const { return lines_.join(u'\n'); }

private:
    QStringList lines_;
};

struct BarcodeLabelArgs {
    int copies = 1;  // 1 to 200
};

class PrintService {
public:
    static PrintService& instance();
    // A service over the given system layers (tests pass the Windows or Linux form over a fake).
    PrintService(PrintPlatform& platform, LinkOpener& links);

    // The full text of the last raw attempt's failure; none when the last printText printed raw
    // or did not try.
    const std::optional<QString>& lastDirectPrintError() const { return lastDirectPrintError_; }
    // The installed printers, kept once a query found at least one.
    const std::optional<std::vector<PrinterEntry>>& installedPrinters() const { return installedPrinters_; }

    // printer_paper_width: 384 dots for a whole number below 70 (58 mm paper), else 576.
    QCoro::Task<int> paperDots();
    // printer_tail_feed in millimetres held to 0..80, times 8; 320 when it is no whole number.
    QCoro::Task<int> tailFeedDots();

    // Prints a receipt text: raw ESC/POS unless printer_escpos is "0", then, when that did not
    // print, the receipt page through HTML printing. Fails when the HTML route fails, or with
    // PrinterSilent as soon as a printing command did not end within its bound.
    QCoro::Task<void> printText(QString text);
    // The system's default printer first, then every installed printer. Never fails.
    QCoro::Task<std::vector<PrinterEntry>> pairedPrinters();
    // Writes the page into the invoices folder under the sanitised name (+ ".html") and, when
    // asked, a PDF beside it; yields the PDF's path when one was made, else the page's.
    QCoro::Task<QString> saveWindowsDocument(QString name, QString html, bool createPdf = false);
    // The receipt page of a receipt text.
    static QString receiptHtml(const QString& text);
    // "&", "<", ">" and the double quote as HTML entities.
    static QString escape(const QString& value);
    // Every character but ASCII letters, digits, ".", "_" and "-" made "-".
    static QString sanitizedName(const QString& name);

    // The steps of printText and pairedPrinters.
    QCoro::Task<void> printEscpos(QString text, std::optional<QString> printer);
    QCoro::Task<void> printSilently(QString path, std::optional<QString> printer);
    QCoro::Task<void> clearPageSetupTemplate();
    QCoro::Task<std::optional<QString>> defaultPrinterName();
    QCoro::Task<std::vector<PrinterEntry>> windowsPrinters();
    QCoro::Task<std::vector<PrinterEntry>> readWindowsPrinters();

    // Number formats of every printed document: two decimals without trailing zeros, no
    // grouping; a missing value counts 0. money adds a space and the currency.
    static QString number(double value);
    static QString number(const Json& value);
    static QString money(double value, const QString& currency);
    static QString money(const Json& value, const QString& currency);
    // A receipt switch: on unless its setting is exactly "0". The setting is receipt_<name>, and
    // receipt_footer_enabled for the footer.
    QCoro::Task<bool> enabled(QString name);

    // Sale and purchase receipts (through printText), their copies (a page and a PDF, shown in
    // the file manager) and the printer's test page. Each names its document by its stored
    // number (documentNumber), the copies' files too ("sale-7", "purchase-7-0696"). A copy saved
    // whose folder cannot be shown is no failure: its path comes back.
    QCoro::Task<void> printSale(Row sale);
    QCoro::Task<void> printPurchase(Row purchase);
    QCoro::Task<SharedCopy> shareSalePdf(Row sale);
    QCoro::Task<SharedCopy> sharePurchasePdf(Row purchase);
    QCoro::Task<void> testPrint();

    // The period report, a customer's statement (printed or as a copy), the customers' balances,
    // the stock report or price list, and barcode labels (a page opened in the default program).
    QCoro::Task<void> printReport(Json report, TimePoint from, TimePoint to);
    QCoro::Task<void> printCustomerStatement(Row customer);
    QCoro::Task<SharedCopy> shareCustomerStatementPdf(Row customer);
    QCoro::Task<void> printCustomers();
    QCoro::Task<void> printInventory(bool priceList, std::optional<QString> category);
    QCoro::Task<void> printProductBarcode(Row product, BarcodeLabelArgs args = {});

    // The receipt texts the operations above print or save.
    QCoro::Task<QString> saleReceiptText(Row sale);
    QCoro::Task<QString> purchaseReceiptText(Row purchase);
    QCoro::Task<QString> saleCopyText(Row sale);
    QCoro::Task<QString> purchaseCopyText(Row purchase);
    QCoro::Task<QString> testPageText();
    QCoro::Task<QString> reportText(Json report, TimePoint from, TimePoint to);
    QCoro::Task<QString> customerStatementText(Row customer);
    QCoro::Task<QString> customerStatementCopyText(Row customer);
    QCoro::Task<QString> customersText();
    QCoro::Task<QString> inventoryText(bool priceList, std::optional<QString> category);
    // The label page of a product; fails before anything is written (no barcode, copies outside
    // 1 to 200, a code the generator refuses).
    QCoro::Task<QString> barcodeLabelPage(Row product, BarcodeLabelArgs args = {});

private:
    // Saves the receipt page of the text with a PDF and shows the copy in the file manager.
    QCoro::Task<SharedCopy> shareCopy(QString name, QString text);

    PrintPlatform& platform_;
    LinkOpener& links_;
    std::optional<QString> lastDirectPrintError_;
    std::optional<std::vector<PrinterEntry>> installedPrinters_;
};

}  // namespace tpos
