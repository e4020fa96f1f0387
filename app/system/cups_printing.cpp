/*
 * Lists printers and sends raw bytes by running lpstat and lp as child processes, and draws HTML
 * pages inside this process through Qt. Both print paths first ask printerFile whether the name
 * stands for a file, and go on to a real printer when it does not. A failed print job throws,
 * while printerNames answers failure with an empty list and makePdf with false. The commands share
 * the runner and the time bound given at construction.
 */
#include "system/cups_printing.h"

#include <QFile>
#include <QPrinter>
#include <QPrinterInfo>

#include "common/errors.h"
#include "system/job_folder.h"
#include "system/page_printing.h"

namespace tpos {
namespace {

// None means the file could not be opened; an empty file gives an empty string, which counts as a
// page.
std::optional<QString> readPage(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return QString::fromUtf8(file.readAll());
}

}  // namespace

std::optional<QString> printerFile(const QString& printer) {
    if (!printer.startsWith(QStringLiteral("file:"))) return std::nullopt;
    // Drops the five characters of the prefix: "file:/tmp/a.pdf" gives "/tmp/a.pdf", and "file:"
    // alone gives an empty path, not none.
    return printer.mid(5);
}

CupsPrintPlatform::CupsPrintPlatform(ProcessRunner& runner, std::chrono::milliseconds bound)
    : runner_(runner), bound_(bound) {}

QCoro::Task<ProcessOutcome> CupsPrintPlatform::lpstat(const char* option) {
    // The C locale keeps lpstat's sentences in English, the form read below.
    ProcessRequest request{.program = "lpstat",
                           .arguments = {QString::fromLatin1(option)},
                           .environment = {{"LC_ALL", "C"}},
                           .decoding = OutputDecoding::SystemCodePage};
    co_return co_await runPrintCommand(runner_, std::move(request), bound_);
}

QCoro::Task<QStringList> CupsPrintPlatform::printerNames() {
    ProcessOutcome outcome;
    try {
        outcome = co_await lpstat("-e");
    } catch (const PrinterSilent&) {
        co_return QStringList();  // the list never fails: a silent system lists nothing
    }
    // A caller cannot tell a failed lpstat from a system without printers: both are an empty list.
    if (!outcome.started || outcome.exitCode != 0) co_return QStringList();
    co_return outputLines(outcome.outputText());
}

QCoro::Task<std::optional<QString>> CupsPrintPlatform::defaultPrinterName() {
    // Unlike in printerNames, a PrinterSilent thrown here is not caught and reaches the caller.
    const ProcessOutcome outcome = co_await lpstat("-d");
    if (!outcome.started || outcome.exitCode != 0) co_return std::nullopt;
    // "system default destination: NAME", or "no system default destination"
    const QString text = outcome.outputText().trimmed();
    const QString prefix = QStringLiteral("system default destination:");
    // The "no system default" sentence fails this test; "system default destination: Till" passes
    // and leaves "Till" after the trim.
    if (!text.startsWith(prefix)) co_return std::nullopt;
    const QString name = text.mid(prefix.size()).trimmed();
    if (name.isEmpty()) co_return std::nullopt;
    co_return name;
}

QCoro::Task<void> CupsPrintPlatform::sendRawJob(QByteArray bytes, QString printer) {
    if (const auto file = printerFile(printer)) {
        writeFileAtomically(*file, bytes);
        co_return;
    }
    // Lives in the coroutine's frame, so the file stays in place while lp runs and reads it.
    JobFolder folder;  // removed with its file on every path below
    // The name must be one of those JobFolder::write accepts, else it throws.
    const QString job = folder.write(QStringLiteral("receipt.bin"), bytes);
    // "-o raw" has CUPS pass the bytes on unfiltered, as printer commands need. No locale is
    // forced, since lp's output is not parsed.
    ProcessRequest request{.program = "lp",
                           .arguments = {"-d", printer, "-o", "raw", job},
                           .decoding = OutputDecoding::SystemCodePage};
    const ProcessOutcome outcome = co_await runPrintCommand(runner_, std::move(request), bound_);
    if (!outcome.started) throw BadState("تعذر تشغيل lp: " + outcome.errorString.toStdString());
    if (outcome.exitCode != 0) {
        // lp's own words are the better reason; the general text stands in when it printed none.
        const QString reason = outcome.errorText().trimmed();
        throw BadState(reason.isEmpty() ? std::string(kPrinterRefused) : reason.toStdString());
    }
}

QCoro::Task<void> CupsPrintPlatform::clearPageSetupTemplate() { co_return; }  // Qt adds no header or footer

QCoro::Task<void> CupsPrintPlatform::printHtml(QString path, std::optional<QString> printer) {
    const std::optional<QString> page = readPage(path);
    // No printer named is a failure here: the system's default is not looked up in its place.
    if (!page || !printer) throw BadState(kSilentPrintFailed);
    if (const auto file = printerFile(*printer)) {
        if (!writePagePdf(*page, *file)) throw BadState(kSilentPrintFailed);
        co_return;
    }
    const QPrinterInfo info = QPrinterInfo::printerInfo(*printer);
    // Qt answers a name it does not know with a null info.
    if (info.isNull()) throw BadState(kSilentPrintFailed);
    QPrinter device(info, QPrinter::HighResolution);
    device.setDocName(QStringLiteral("Tolvane POS receipt"));
    // The order counts: the device is checked before drawing starts, and its state afterwards,
    // since an error may arise while the page is printed.
    if (!device.isValid() || !printPage(*page, device) || device.printerState() == QPrinter::Error) {
        throw BadState(kSilentPrintFailed);
    }
}

QCoro::Task<bool> CupsPrintPlatform::makePdf(QString htmlPath, QString pdfPath) {
    const std::optional<QString> page = readPage(htmlPath);
    // An unreadable page gives false before the PDF path is touched.
    co_return page && writePagePdf(*page, pdfPath);
}

}  // namespace tpos
