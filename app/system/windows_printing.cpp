/*
 * Turns each printing step into a command line for a Windows program, runs it through the
 * ProcessRunner, and reads the result from whether it started, its exit code and its output.
 * Commands that query or print go through runPrintCommand with the time bound, while the registry
 * step and the PDF copy call the runner directly. Failure is reported by what the caller can do
 * about it: printing throws BadState, the queries answer with an empty list or no name, and the
 * PDF copy answers false.
 */
#include "system/windows_printing.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include "common/errors.h"
#include "system/job_folder.h"

namespace tpos {

// Both queries set the console's output to UTF-8 because powershellQuery decodes it as UTF-8; in
// the console's own code page, Arabic printer names would arrive garbled.
const char* const kPrinterListQuery =
    "[Console]::OutputEncoding=[Text.Encoding]::UTF8; Get-Printer | Select-Object -ExpandProperty Name";
const char* const kDefaultPrinterQuery =
    "[Console]::OutputEncoding=[Text.Encoding]::UTF8; "
    "(Get-CimInstance -ClassName Win32_Printer | Where-Object { $_.Default }).Name";
const char* const kPageSetupKey = "HKCU\\Software\\Microsoft\\Internet Explorer\\PageSetup";

QByteArray sendReceiptScript() {
    QFile script(QStringLiteral(":/system/send-receipt.ps1"));
    if (!script.open(QIODevice::ReadOnly)) throw BadState("نص الطباعة المباشرة غير موجود في البرنامج");
    return script.readAll();
}

WindowsPrintPlatform::WindowsPrintPlatform(ProcessRunner& runner, QStringList edgePaths,
                                           std::chrono::milliseconds bound)
    : runner_(runner), edgePaths_(std::move(edgePaths)), bound_(bound) {}

QStringList WindowsPrintPlatform::defaultEdgePaths() {
    return {QStringLiteral("C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe"),
            QStringLiteral("C:\\Program Files\\Microsoft\\Edge\\Application\\msedge.exe")};
}

QCoro::Task<ProcessOutcome> WindowsPrintPlatform::powershellQuery(const char* command) {
    ProcessRequest request{.program = "powershell",
                           .arguments = {"-NoProfile", "-Command", QString::fromUtf8(command)},
                           .decoding = OutputDecoding::Utf8};
    co_return co_await runPrintCommand(runner_, std::move(request), bound_);
}

QCoro::Task<QStringList> WindowsPrintPlatform::printerNames() {
    ProcessOutcome outcome;
    try {
        outcome = co_await powershellQuery(kPrinterListQuery);
    } catch (const PrinterSilent&) {
        co_return QStringList();  // the list never fails: a silent system lists nothing
    }
    // A failed query looks the same to the caller as a system without printers.
    if (!outcome.started || outcome.exitCode != 0) co_return QStringList();
    co_return outputLines(outcome.outputText());
}

QCoro::Task<std::optional<QString>> WindowsPrintPlatform::defaultPrinterName() {
    const ProcessOutcome outcome = co_await powershellQuery(kDefaultPrinterQuery);
    const QString name = outcome.outputText().trimmed();
    // A system with no default printer can exit with 0 and print nothing, so an empty name counts
    // as none. PrinterSilent is not caught here as it is in printerNames; it goes on to the
    // caller.
    if (!outcome.started || outcome.exitCode != 0 || name.isEmpty()) co_return std::nullopt;
    co_return name;
}

// The arguments are taken by value because a coroutine keeps its own copies across co_await;
// references could outlive what they point to.
QCoro::Task<void> WindowsPrintPlatform::sendRawJob(QByteArray bytes, QString printer) {
    JobFolder folder;  // removed with its files on every path below
    const QString job = folder.write(QStringLiteral("receipt.bin"), bytes);
    const QString script = folder.write(QStringLiteral("send-receipt.ps1"), sendReceiptScript());
    // The printer name and job path travel in the environment, so spaces or quotes in them need no
    // escaping on the command line. -File needs the script on disk, hence its copy in the job
    // folder, and Bypass lets it run where the execution policy blocks script files.
    ProcessRequest request{.program = "powershell.exe",
                           .arguments = {"-NoProfile", "-ExecutionPolicy", "Bypass", "-File", script},
                           .environment = {{"TPOS_PRINTER", printer}, {"TPOS_JOB", job}},
                           .decoding = OutputDecoding::Utf8};
    const ProcessOutcome outcome = co_await runPrintCommand(runner_, std::move(request), bound_);
    if (!outcome.started) throw BadState("تعذر تشغيل powershell.exe: " + outcome.errorString.toStdString());
    if (outcome.exitCode != 0) {
        // What the script wrote to its error stream becomes the message; the general refusal text
        // stands in when it wrote nothing.
        const QString reason = outcome.errorText().trimmed();
        throw BadState(reason.isEmpty() ? std::string(kPrinterRefused) : reason.toStdString());
    }
}

QCoro::Task<void> WindowsPrintPlatform::clearPageSetupTemplate() {
    static const char* const values[] = {"header", "footer"};
    for (const char* value : values) {
        // /f overwrites an existing value without asking. Without it reg would stop at a question
        // nobody answers, until the bound ran out.
        ProcessRequest request{.program = "reg",
                               .arguments = {"add", kPageSetupKey, "/v", value, "/d", "", "/f"},
                               .decoding = OutputDecoding::SystemCodePage,
                               .bound = bound_};
        co_await runner_.run(std::move(request));  // the outcome does not matter, a hung one neither
    }
}

QCoro::Task<void> WindowsPrintPlatform::printHtml(QString path, std::optional<QString> printer) {
    ProcessRequest request{.program = "rundll32.exe", .arguments = {"mshtml.dll,PrintHTML", path}};
    // The printer is a further argument only when one is named; otherwise it is left out, not
    // passed empty.
    if (printer) request.arguments << *printer;
    const ProcessOutcome outcome = co_await runPrintCommand(runner_, std::move(request), bound_);
    if (!outcome.started || outcome.exitCode != 0) throw BadState(kSilentPrintFailed);
}

QCoro::Task<bool> WindowsPrintPlatform::makePdf(QString htmlPath, QString pdfPath) {
    QString edge;
    for (const QString& candidate : edgePaths_) {
        if (QFileInfo(candidate).isFile()) {
            edge = candidate;
            break;
        }
    }
    // Without Edge nothing is run and a file already at pdfPath stays.
    if (edge.isEmpty()) co_return false;
    QFile::remove(pdfPath);  // an older copy must not pass for the new one
    // Edge gets an absolute file URL, percent-encoded, so a space in the path becomes %20 and does
    // not break the address.
    const QString page = QUrl::fromLocalFile(QFileInfo(htmlPath).absoluteFilePath()).toString(QUrl::FullyEncoded);
    ProcessRequest request{.program = edge,
                           .arguments = {"--headless", "--disable-gpu", "--no-pdf-header-footer",
                                         "--print-to-pdf=" + pdfPath, page}};
    const ProcessOutcome outcome = co_await runner_.run(std::move(request));
    // Exit code 0 alone is not enough: the file must also be there, which is why the older one was
    // removed before the run.
    if (outcome.started && outcome.exitCode == 0 && QFileInfo(pdfPath).isFile()) co_return true;
    QFile::remove(pdfPath);  // whatever a failed run left is no copy
    co_return false;
}

}  // namespace tpos
