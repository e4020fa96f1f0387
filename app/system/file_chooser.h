#pragma once
// The open-file dialog through which the restore and the workbook import let the user pick a
// file. The build's system picks its form: on Windows a PowerShell open-file dialog kept in
// front of the application by an invisible topmost owner window; elsewhere Qt's file dialog, which
// ui/ puts in place at start-up (ui/file_dialogs.h) so that nothing here includes a widget.
#include <QString>
#include <QStringList>

#include <optional>

#include <qcoro/qcorotask.h>

#include "system/process_runner.h"

namespace tpos {

class FileChooser {
public:
    virtual ~FileChooser() = default;
    // The chosen file's path; none when the dialog was closed without a choice.
    virtual QCoro::Task<std::optional<QString>> choose(QStringList typeNames) = 0;
};

// Some type name contains "spreadsheet": the dialog offers workbooks only.
bool wantsSpreadsheet(const QStringList& typeNames);

// The dialog's filter in the Windows form: "Excel files (*.xlsx)|*.xlsx" when any type name
// contains "spreadsheet", otherwise "JSON files (*.json)|*.json|All files (*.*)|*.*".
QString fileDialogFilter(const QStringList& typeNames);

// The PowerShell script of the Windows dialog, lines joined by line feeds, the filter between the
// quotes of its ninth line (the filter is one of the program's two texts above).
QString openFileDialogScript(const QString& filter);

// Windows: "powershell.exe -NoProfile -STA -Command <script>"; the chosen path is the child's
// standard output, read as UTF-8 and trimmed. A child that cannot be started fails the choice;
// one that ends with another code than 0, or says nothing, means no choice.
class PowerShellFileChooser : public FileChooser {
public:
    explicit PowerShellFileChooser(ProcessRunner& runner = ProcessRunner::system()) : runner_(runner) {}
    QCoro::Task<std::optional<QString>> choose(QStringList typeNames) override;

private:
    ProcessRunner& runner_;
};

// The chooser in use: this system's form unless a test put another in its place (null restores it).
// Outside Windows the form is the one set below; without one, every choice fails.
FileChooser& fileChooser();
void setFileChooserForTesting(FileChooser* chooser);
// The form outside Windows (Qt's dialog, from ui/).
void setDesktopFileChooser(FileChooser* chooser);

}  // namespace tpos
