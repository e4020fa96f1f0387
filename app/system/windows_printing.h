#pragma once
// The Windows form of printing's system layer: PowerShell queries the printers and sends raw jobs
// through a generated script, the HTML print handler (rundll32) prints pages after the page
// header and footer are cleared in the registry, and a headless Edge makes PDF copies. Built on
// every system, so tests check each command over a fake runner.
#include <QStringList>

#include "system/print_platform.h"

namespace tpos {

// The two PowerShell queries, run with "-NoProfile" "-Command".
extern const char* const kPrinterListQuery;
extern const char* const kDefaultPrinterQuery;
// The registry key whose "header" and "footer" values the HTML print handler reads.
extern const char* const kPageSetupKey;

// The raw print script "send-receipt.ps1" (UTF-8), as shipped in the program's resources.
QByteArray sendReceiptScript();

class WindowsPrintPlatform final : public PrintPlatform {
public:
    // edgePaths: where Edge is looked for, first existing one wins; bound: how long each command
    // on a document's way to the printer may run.
    explicit WindowsPrintPlatform(ProcessRunner& runner, QStringList edgePaths = defaultEdgePaths(),
                                  std::chrono::milliseconds bound = kPrintCommandBound);
    static QStringList defaultEdgePaths();

    QString defaultPrinterLabel() const override { return QStringLiteral("طابعة Windows الافتراضية"); }
    QCoro::Task<QStringList> printerNames() override;
    QCoro::Task<std::optional<QString>> defaultPrinterName() override;
    QCoro::Task<void> sendRawJob(QByteArray bytes, QString printer) override;
    QCoro::Task<void> clearPageSetupTemplate() override;
    QCoro::Task<void> printHtml(QString path, std::optional<QString> printer) override;
    QCoro::Task<bool> makePdf(QString htmlPath, QString pdfPath) override;

private:
    QCoro::Task<ProcessOutcome> powershellQuery(const char* command);

    ProcessRunner& runner_;
    QStringList edgePaths_;
    std::chrono::milliseconds bound_;
};

}  // namespace tpos
