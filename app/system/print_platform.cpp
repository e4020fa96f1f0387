/*
 * Picks the printing backend when the program is built, and holds small helpers for reading
 * command output, bounding a command's run time and locating the invoices folder.
 */
#include "system/print_platform.h"

#include <QDir>

#include "system/cups_printing.h"
#include "system/windows_printing.h"

namespace tpos {

QStringList outputLines(const QString& output) {
    QStringList lines;
    for (const QString& line : output.split(u'\n')) {
        // Trimming also removes the "\r" of Windows line ends, so "A\r\n\r\nB" gives A and B.
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty()) lines << trimmed;
    }
    return lines;
}

std::unique_ptr<PrintPlatform> makePrintPlatform(ProcessRunner& runner) {
#ifdef Q_OS_WIN
    return std::make_unique<WindowsPrintPlatform>(runner);
#else
    return std::make_unique<CupsPrintPlatform>(runner);
#endif
}

QCoro::Task<ProcessOutcome> runPrintCommand(ProcessRunner& runner, ProcessRequest request,
                                            std::chrono::milliseconds bound) {
    request.bound = bound;
    ProcessOutcome outcome = co_await runner.run(std::move(request));
    // Only a timeout is raised here; a failed start comes back in the outcome for the caller to
    // check.
    if (outcome.timedOut) throw PrinterSilent();
    co_return outcome;
}

QString invoicesFolder() {
    QString base = qEnvironmentVariable("USERPROFILE");
    if (base.isEmpty()) {
#ifdef Q_OS_WIN
        base = QDir::currentPath();
#else
        base = QDir::homePath();
#endif
    }
    // Only the path is built; the folder is not created here.
    return QDir::toNativeSeparators(QDir(base).filePath(QStringLiteral("Documents/Tolvane POS/Invoices")));
}

}  // namespace tpos
