#pragma once
// What printing needs of the operating system: the printer list and the default printer, one raw
// job of printer bytes, silent printing of a saved HTML page, a PDF of such a page, and the
// invoices folder. The Windows form drives PowerShell, the HTML print handler, the registry tool
// and Edge through a process runner; the Linux form uses CUPS's command line and Qt's own
// printing. The build's system picks one; tests run either over a fake runner.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "common/errors.h"
#include "system/process_runner.h"

namespace tpos {

// The text of the failed silent print, whichever system printed.
inline constexpr const char* kSilentPrintFailed = "تعذرت الطباعة الصامتة، تحقق من إعداد الطابعة.";
// A raw job whose printer gave no reason for refusing it.
inline constexpr const char* kPrinterRefused = "رفضت الطابعة الفاتورة";
// A printing command that did not end within its bound.
inline constexpr const char* kPrinterSilent = "لم تستجب الطابعة في الوقت المحدد";
// How long one command on a document's way to the printer may run before it is ended.
inline constexpr std::chrono::milliseconds kPrintCommandBound{20000};

// A command on a document's way to the printer ended by its bound. The printer (or the system's
// printing) does not answer: trying another route would likely hang on it as well, or print the
// document twice should the first job reach it after all.
class PrinterSilent : public BadState {
public:
    PrinterSilent() : BadState(kPrinterSilent) {}
};

class PrintPlatform {
public:
    virtual ~PrintPlatform() = default;

    // How the printer list names the system's default printer.
    virtual QString defaultPrinterLabel() const = 0;
    // The installed printers' names in the system's order; empty when the query fails.
    virtual QCoro::Task<QStringList> printerNames() = 0;
    // The default printer's name; none when there is none or the query fails. PrinterSilent when
    // the query does not end within its bound.
    virtual QCoro::Task<std::optional<QString>> defaultPrinterName() = 0;
    // Sends the bytes to the named printer as one raw job. A refusal is raised as a state error
    // with the system's reason, a job past its bound as PrinterSilent; nothing of the job stays
    // behind on any path.
    virtual QCoro::Task<void> sendRawJob(QByteArray bytes, QString printer) = 0;
    // Run before a page is printed: the page header and footer that the system's HTML printing
    // would add are cleared. Never fails.
    virtual QCoro::Task<void> clearPageSetupTemplate() = 0;
    // Prints the saved page without a dialog on the named printer (none: the system decides).
    // Fails with kSilentPrintFailed, or PrinterSilent past a command's bound.
    virtual QCoro::Task<void> printHtml(QString path, std::optional<QString> printer) = 0;
    // Writes a PDF of the saved page at pdfPath; false when no PDF could be made.
    virtual QCoro::Task<bool> makePdf(QString htmlPath, QString pdfPath) = 0;
};

// A query's output as a list: each line trimmed, empty ones dropped.
QStringList outputLines(const QString& output);

// The form of this build's system over the given runner.
std::unique_ptr<PrintPlatform> makePrintPlatform(ProcessRunner& runner = ProcessRunner::system());

// Runs a printing command within `bound`; PrinterSilent when it was ended by it.
QCoro::Task<ProcessOutcome> runPrintCommand(ProcessRunner& runner, ProcessRequest request,
                                            std::chrono::milliseconds bound);

// Where copies, HTML receipts and label pages are written: the folder named by USERPROFILE
// followed by Documents/Tolvane POS/Invoices. Without USERPROFILE, Windows starts from the
// working folder and Linux from the home folder. Written with the system's separators.
QString invoicesFolder();

}  // namespace tpos
