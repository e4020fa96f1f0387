/*
 * Builds receipt text, chooses how it reaches paper, and formats the values documents show.
 * printText tries raw printing first: printEscpos reads the feed and paper settings, encodes the
 * text and sends one job. If that fails other than with PrinterSilent, or is switched off, the
 * text becomes an HTML page, saved by saveWindowsDocument and handed to printSilently. Two results
 * outlive a call: the last raw failure, which printText resets on each run, and the printer list,
 * which windowsPrinters keeps once a query finds something.
 */
#include "printing/print_service.h"

#include <QDir>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/errors.h"
#include "common/number_text.h"
#include "common/time_text.h"
#include "database/app_database.h"
#include "printing/document_rows.h"
#include "printing/escpos_receipt.h"
#include "printing/receipt_image.h"
#include "system/job_folder.h"

namespace tpos {
namespace {

constexpr const char* kNoPrinter = "اختر طابعة من الإعدادات أولاً";

// A whole decimal number ("58", "-5", "+3"); none for anything else ("58.0", "", "abc"). Too many
// digits for a 64-bit integer hold at its limit.
std::optional<long long> wholeNumber(const QString& text) {
    static const QRegularExpression whole(QStringLiteral("^[+-]?[0-9]+$"));
    if (!whole.match(text).hasMatch()) return std::nullopt;
    bool ok = false;
    // The pattern has let through only digits with an optional sign, so a failed conversion means
    // overflow. Holding at the limit lets the callers' comparison and clamp still give the right
    // end of their range.
    const long long value = text.toLongLong(&ok);
    if (ok) return value;
    return text.startsWith(u'-') ? std::numeric_limits<long long>::min() : std::numeric_limits<long long>::max();
}

}  // namespace

QString receiptField(const QString& value) {
    QString field = value;
    // Replaced one for one, so the length stays the same and a CR LF pair becomes two spaces.
    for (QChar& c : field) {
        if (c == u'\t' || c == u'\r' || c == u'\n') c = u' ';
    }
    return field;
}

QString typedInText(const QString& value) {
    const bool latin = std::any_of(value.begin(), value.end(),
                                   [](QChar c) { return c.isLetter() && c.script() == QChar::Script_Latin; });
    // U+2068 FIRST STRONG ISOLATE ... U+2069 POP DIRECTIONAL ISOLATE.
    return latin ? QChar(0x2068) + value + QChar(0x2069) : value;
}

ReceiptText& ReceiptText::marker() {
    lines_ << QString::fromLatin1(kReceiptMarker);
    return *this;
}

ReceiptText& ReceiptText::line(const char* kind, std::initializer_list<QString> fields) {
    QString line = QString::fromLatin1(kind);
    // An empty field still writes its tab, which keeps later fields at their index for the
    // readers. Kind "T" with "a", "" and "5" gives four tab-separated parts, the third empty.
    for (const QString& field : fields) line += u'\t' + receiptField(field);
    lines_ << line;
    return *this;
}

ReceiptText& ReceiptText::plain(const QString& text) {
    // With its tabs gone the text stays a single field, so a typed "H", tab, "x" cannot be read as
    // a table row.
    lines_ << receiptField(text);
    return *this;
}

PrintService& PrintService::instance() {
    static PrintService* service = [] {
        // The service holds only a reference to the platform, so the platform has to be static
        // too.
        static std::unique_ptr<PrintPlatform> platform = makePrintPlatform();
        return new PrintService(*platform, LinkOpener::system());  // never released, like every service
    }();
    return *service;
}

PrintService::PrintService(PrintPlatform& platform, LinkOpener& links) : platform_(platform), links_(links) {}

QCoro::Task<int> PrintService::paperDots() {
    const auto millimetres = wholeNumber((co_await settingText("printer_paper_width")).trimmed());
    // "58" gives 384 and "80" gives 576; an empty or non-numeric setting also falls to 576.
    co_return millimetres && *millimetres < 70 ? 384 : 576;
}

QCoro::Task<int> PrintService::tailFeedDots() {
    const auto millimetres = wholeNumber((co_await settingText("printer_tail_feed")).trimmed());
    if (!millimetres) co_return 320;
    // Clamped while still 64 bits wide, so a huge value cannot be cut to a wrong int: "120" gives
    // 80 * 8 = 640, and "-5" gives 0, no feed.
    co_return static_cast<int>(std::clamp(*millimetres, 0LL, 80LL)) * 8;
}

QCoro::Task<void> PrintService::printText(QString text) {
    const QString trimmedAddress = (co_await settingText("printer_address")).trimmed();
    const std::optional<QString> address =
        trimmedAddress.isEmpty() ? std::nullopt : std::optional<QString>(trimmedAddress);
    // Cleared before the attempt, so a failure from an earlier receipt is not reported for this
    // one.
    lastDirectPrintError_.reset();
    const QString escpos = co_await settingText("printer_escpos");
    if (escpos != QLatin1String("0")) {
        bool printed = false;
        try {
            std::optional<QString> printer = address;
            // Looked up inside the try, so a failed lookup or a system without a default printer
            // still leads to the HTML route. address itself stays unchanged, since printSilently
            // does its own lookup.
            if (!printer || *printer == QLatin1String(kDefaultPrinterAddress)) printer = co_await defaultPrinterName();
            co_await printEscpos(text, printer);
            printed = true;
        } catch (const PrinterSilent& e) {
            // Not tried again through HTML: it would hang on the same printer, or print twice.
            lastDirectPrintError_ = QString::fromStdString(e.what());
            throw;
        } catch (const std::exception& e) {
            lastDirectPrintError_ = QString::fromStdString(e.what());
        } catch (...) {
            lastDirectPrintError_ = QStringLiteral("تعذرت الطباعة المباشرة");
        }
        if (printed) co_return;
    }
    // This route has to stay after the handlers: C++ does not allow co_await inside a catch block.
    // The milliseconds in the name keep successive receipts in separate files.
    const QString name = QStringLiteral("receipt-") + QString::number(millisSinceEpoch(now()));
    const QString path = co_await saveWindowsDocument(name, receiptHtml(text));
    co_await printSilently(path, address);
}

QCoro::Task<void> PrintService::printEscpos(QString text, std::optional<QString> printer) {
    // Checked before the settings are read and the picture is rendered, so nothing is prepared for
    // a job that has nowhere to go.
    if (!printer || printer->trimmed().isEmpty()) throw BadState(kNoPrinter);
    const int feed = co_await tailFeedDots();
    const int paper = co_await paperDots();
    QByteArray bytes = co_await buildEscposReceipt(text, paper, feed);
    co_await platform_.sendRawJob(std::move(bytes), *printer);
}

QCoro::Task<void> PrintService::printSilently(QString path, std::optional<QString> printer) {
    co_await clearPageSetupTemplate();
    // May still be empty afterwards when the system names no default; the platform receives it as
    // it is.
    if (!printer || *printer == QLatin1String(kDefaultPrinterAddress)) printer = co_await defaultPrinterName();
    co_await platform_.printHtml(path, printer);
}

QCoro::Task<void> PrintService::clearPageSetupTemplate() { co_await platform_.clearPageSetupTemplate(); }

QCoro::Task<std::optional<QString>> PrintService::defaultPrinterName() {
    co_return co_await platform_.defaultPrinterName();
}

QCoro::Task<std::vector<PrinterEntry>> PrintService::pairedPrinters() {
    // Only the shown name is the system's: the address stays the one stored settings and the shop's
    // other computers know.
    std::vector<PrinterEntry> entries{{platform_.defaultPrinterLabel(), QString::fromLatin1(kDefaultPrinterAddress)}};
    const std::vector<PrinterEntry> installed = co_await windowsPrinters();
    entries.insert(entries.end(), installed.begin(), installed.end());
    co_return entries;
}

QCoro::Task<std::vector<PrinterEntry>> PrintService::windowsPrinters() {
    // A kept list is returned without asking the platform again; readWindowsPrinters goes past it
    // and queries afresh.
    if (installedPrinters_) co_return *installedPrinters_;
    std::vector<PrinterEntry> printers = co_await readWindowsPrinters();
    if (!printers.empty()) installedPrinters_ = printers;  // an empty answer is asked again next time
    co_return printers;
}

QCoro::Task<std::vector<PrinterEntry>> PrintService::readWindowsPrinters() {
    const QStringList names = co_await platform_.printerNames();
    std::vector<PrinterEntry> printers;
    // The system's name doubles as the address, so a stored choice can be passed to the platform
    // unchanged.
    for (const QString& name : names) printers.push_back({name, name});
    co_return printers;
}

QCoro::Task<QString> PrintService::saveWindowsDocument(QString name, QString html, bool createPdf) {
    const QString folder = invoicesFolder();
    if (!QDir().mkpath(folder)) throw BadState("تعذر إنشاء مجلد الفواتير: " + folder.toStdString());
    // Path separators become "-", so the name cannot lead out of the folder. Names that differ
    // only in replaced characters share a file: "a/b" and "a b" both give "a-b".
    const QString base = QDir(folder).filePath(sanitizedName(name));
    const QString htmlPath = QDir::toNativeSeparators(base + QStringLiteral(".html"));
    // The page must be on disk before makePdf, which is given its path. It stays there beside the
    // PDF, and its path is the answer when no PDF is made.
    writeFileAtomically(htmlPath, html.toUtf8());
    if (!createPdf) co_return htmlPath;
    const QString pdfPath = QDir::toNativeSeparators(base + QStringLiteral(".pdf"));
    if (co_await platform_.makePdf(htmlPath, pdfPath)) co_return pdfPath;
    co_return htmlPath;
}

QString PrintService::sanitizedName(const QString& name) {
    QString out;
    for (const char32_t u : name.toUcs4()) {  // a character outside the BMP is one "-", not two
        const bool kept = (u >= U'a' && u <= U'z') || (u >= U'A' && u <= U'Z') || (u >= U'0' && u <= U'9') ||
                          u == U'.' || u == U'_' || u == U'-';
        out += kept ? QChar(static_cast<char16_t>(u)) : QChar(u'-');
    }
    return out;
}

QString PrintService::escape(const QString& value) {
    QString out = value;
    // The ampersand goes first; later it would escape the entities just written, turning "<" into
    // "&amp;lt;".
    out.replace(u'&', QStringLiteral("&amp;"));
    out.replace(u'<', QStringLiteral("&lt;"));
    out.replace(u'>', QStringLiteral("&gt;"));
    out.replace(u'"', QStringLiteral("&quot;"));
    return out;
}

QString PrintService::number(double value) {
    return smartNumber(value).remove(u',');  // the display form of every screen, without grouping
}

// Null prints as 0 here; tableNumber rejects it before calling this.
QString PrintService::number(const Json& value) { return number(value.is_null() ? 0.0 : jsonDouble(value)); }

QString PrintService::money(double value, const QString& currency) { return number(value) + u' ' + currency; }

QString PrintService::money(const Json& value, const QString& currency) { return number(value) + u' ' + currency; }

QCoro::Task<bool> PrintService::enabled(QString name) {
    // The footer's switch has a key of its own: receipt_footer holds the footer's text.
    const std::string key = name == QLatin1String("footer") ? "receipt_footer_enabled" : "receipt_" + name.toStdString();
    const std::string value = co_await AppDatabase::instance().setting(key);
    // Compared without trimming, so "false" or " 0" leaves the switch on.
    co_return value != "0";
}

}  // namespace tpos
