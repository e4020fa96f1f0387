/*
 * Chooses which open-file dialog serves the program and, on Windows, runs it as a PowerShell
 * child. The type names become a filter, the filter goes into a script, and the child's output
 * comes back as the path. The test override and the desktop form are plain pointers, not owned
 * here, so whoever sets one keeps it alive while it is in use. Outside Windows one of them must be
 * set before a choice is made.
 */
#include "system/file_chooser.h"

#include <stdexcept>

namespace tpos {
namespace {

FileChooser* chooserOverride = nullptr;
FileChooser* desktopChooser = nullptr;

// Where no form was set: every choice fails.
class MissingFileChooser : public FileChooser {
public:
    QCoro::Task<std::optional<QString>> choose(QStringList) override {
        throw std::runtime_error("no open-file dialog on this system");
        // Not reached, but it makes the function a coroutine, so the exception is delivered when
        // the task is awaited and not at the call.
        co_return std::nullopt;
    }
};

}  // namespace

bool wantsSpreadsheet(const QStringList& typeNames) {
    for (const QString& name : typeNames) {
        // Case-sensitive, and one match decides for the whole list: spreadsheet and JSON types
        // together offer workbooks alone.
        if (name.contains(QLatin1String("spreadsheet"))) return true;
    }
    return false;
}

QString fileDialogFilter(const QStringList& typeNames) {
    return wantsSpreadsheet(typeNames) ? QStringLiteral("Excel files (*.xlsx)|*.xlsx")
                                       : QStringLiteral("JSON files (*.json)|*.json|All files (*.*)|*.*");
}

QString openFileDialogScript(const QString& filter) {
    // The order matters: the console turns to UTF-8 before the path is written, and the owner is
    // shown before the dialog is opened over it. The filter stands in single quotes unescaped, so
    // it must contain none.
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
    // Windows Forms dialogs need a single-threaded apartment, hence -STA.
    ProcessRequest request{.program = QStringLiteral("powershell.exe"),
                           .arguments = {QStringLiteral("-NoProfile"), QStringLiteral("-STA"), QStringLiteral("-Command"),
                                         openFileDialogScript(fileDialogFilter(typeNames))},
                           .decoding = OutputDecoding::Utf8};
    const ProcessOutcome outcome = co_await runner_.run(std::move(request));
    if (!outcome.started) {
        throw std::runtime_error("powershell.exe could not be started: " + outcome.errorString.toStdString());
    }
    const QString path = outcome.outputText().trimmed();
    // The script writes nothing unless OK was pressed, so a cancelled dialog arrives as empty
    // output.
    if (outcome.exitCode != 0 || path.isEmpty()) co_return std::nullopt;
    co_return path;
}

FileChooser& fileChooser() {
    if (chooserOverride != nullptr) return *chooserOverride;
#ifdef Q_OS_WIN
    static FileChooser* chooser = new PowerShellFileChooser();  // never released, like every service
    return *chooser;
#else
    // Read again at each call, so a form set after an earlier failure serves the next choice.
    if (desktopChooser != nullptr) return *desktopChooser;
    static MissingFileChooser missing;
    return missing;
#endif
}

void setFileChooserForTesting(FileChooser* chooser) { chooserOverride = chooser; }

void setDesktopFileChooser(FileChooser* chooser) { desktopChooser = chooser; }

}  // namespace tpos
