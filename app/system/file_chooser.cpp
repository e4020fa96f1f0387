#include "system/file_chooser.h"

#include <QApplication>
#include <QFileDialog>

#include <memory>
#include <stdexcept>

#include "common/async.h"

namespace tpos {
namespace {

FileChooser* chooserOverride = nullptr;

bool wantsSpreadsheet(const QStringList& typeNames) {
    for (const QString& name : typeNames) {
        if (name.contains(QLatin1String("spreadsheet"))) return true;
    }
    return false;
}

}  // namespace

QString fileDialogFilter(const QStringList& typeNames) {
    return wantsSpreadsheet(typeNames) ? QStringLiteral("Excel files (*.xlsx)|*.xlsx")
                                       : QStringLiteral("JSON files (*.json)|*.json|All files (*.*)|*.*");
}

QString openFileDialogScript(const QString& filter) {
    const QStringList lines = {
        QStringLiteral("Add-Type -AssemblyName System.Windows.Forms"),
        QStringLiteral("[Console]::OutputEncoding = [Text.Encoding]::UTF8"),
        QStringLiteral("$owner = New-Object System.Windows.Forms.Form"),
        QStringLiteral("$owner.TopMost = $true"),
        QStringLiteral("$owner.ShowInTaskbar = $false"),
        QStringLiteral("$owner.Opacity = 0"),
        QStringLiteral("$owner.Show()"),
        QStringLiteral("$dialog = New-Object System.Windows.Forms.OpenFileDialog"),
        QStringLiteral("$dialog.Filter = '") + filter + QStringLiteral("'"),
        QStringLiteral("$picked = $dialog.ShowDialog($owner)"),
        QStringLiteral("$owner.Close()"),
        QStringLiteral("if ($picked -eq [System.Windows.Forms.DialogResult]::OK) { [Console]::Write($dialog.FileName) }"),
    };
    return lines.join(u'\n');
}

QCoro::Task<std::optional<QString>> PowerShellFileChooser::choose(QStringList typeNames) {
    ProcessRequest request{.program = QStringLiteral("powershell.exe"),
                           .arguments = {QStringLiteral("-NoProfile"), QStringLiteral("-STA"), QStringLiteral("-Command"),
                                         openFileDialogScript(fileDialogFilter(typeNames))},
                           .decoding = OutputDecoding::Utf8};
    const ProcessOutcome outcome = co_await runner_.run(std::move(request));
    if (!outcome.started) {
        throw std::runtime_error("powershell.exe could not be started: " + outcome.errorString.toStdString());
    }
    const QString path = outcome.outputText().trimmed();
    if (outcome.exitCode != 0 || path.isEmpty()) co_return std::nullopt;
    co_return path;
}

QCoro::Task<std::optional<QString>> QtFileChooser::choose(QStringList typeNames) {
    auto* dialog = new QFileDialog(QApplication::activeWindow());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("fileChooser"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setNameFilters(wantsSpreadsheet(typeNames)
                               ? QStringList{QStringLiteral("Excel files (*.xlsx)")}
                               : QStringList{QStringLiteral("JSON files (*.json)"), QStringLiteral("All files (*)")});
    // The choice is read while the dialog finishes: the wait below resumes from the event loop,
    // after the dialog's deferred deletion, which its closing has already posted, may have run.
    auto chosen = std::make_shared<std::optional<QString>>();
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, chosen](int result) {
        if (result != QDialog::Accepted) return;
        const QStringList files = dialog->selectedFiles();
        if (!files.isEmpty() && !files.front().isEmpty()) *chosen = files.front();
    });
    dialog->open();
    co_await nextEmission(dialog, &QDialog::finished);
    co_return *chosen;
}

FileChooser& fileChooser() {
    if (chooserOverride != nullptr) return *chooserOverride;
#ifdef Q_OS_WIN
    static FileChooser* chooser = new PowerShellFileChooser();  // never released, like every service
#else
    static FileChooser* chooser = new QtFileChooser();
#endif
    return *chooser;
}

void setFileChooserForTesting(FileChooser* chooser) { chooserOverride = chooser; }

}  // namespace tpos
