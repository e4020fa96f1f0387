#pragma once
// The Linux form of printing's system layer: CUPS's command line (lpstat for the printers and the
// default one, "lp -o raw" for a raw job) through the process runner, and Qt's own printing for
// pages and PDF copies. A printer named "file:" followed by a path stands for a file: a raw job
// writes its bytes there and a printed page becomes a PDF there.
#include "system/print_platform.h"

namespace tpos {

class CupsPrintPlatform final : public PrintPlatform {
public:
    // bound: how long each CUPS command may run.
    explicit CupsPrintPlatform(ProcessRunner& runner, std::chrono::milliseconds bound = kPrintCommandBound);

    QString defaultPrinterLabel() const override { return QStringLiteral("طابعة النظام الافتراضية"); }
    QCoro::Task<QStringList> printerNames() override;
    QCoro::Task<std::optional<QString>> defaultPrinterName() override;
    QCoro::Task<void> sendRawJob(QByteArray bytes, QString printer) override;
    QCoro::Task<void> clearPageSetupTemplate() override;
    QCoro::Task<void> printHtml(QString path, std::optional<QString> printer) override;
    QCoro::Task<bool> makePdf(QString htmlPath, QString pdfPath) override;

private:
    QCoro::Task<ProcessOutcome> lpstat(const char* option);

    ProcessRunner& runner_;
    std::chrono::milliseconds bound_;
};

// The file a "file:" printer name stands for, or none for a real printer.
std::optional<QString> printerFile(const QString& printer);

}  // namespace tpos
