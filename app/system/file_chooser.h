#pragma once
// The open-file dialog through which the restore and the workbook import let the user pick a
// file. The build's system picks its form: on Windows a PowerShell open-file dialog kept in
// front of the application by an invisible topmost owner window; elsewhere Qt's file dialog.
#include <QString>
#include <QStringList>

#include <optional>

#include <qcoro/qcorotask.h>

namespace tpos {

class FileChooser {
public:
    virtual ~FileChooser() = default;
    // The chosen file's path; none when the dialog was closed without a choice.
    virtual QCoro::Task<std::optional<QString>> choose(QStringList typeNames) = 0;
};

// The dialog's filter in the Windows form: "Excel files (*.xlsx)|*.xlsx" when any type name
// contains "spreadsheet", otherwise "JSON files (*.json)|*.json|All files (*.*)|*.*".
QString fileDialogFilter(const QStringList& typeNames);

// Qt's file dialog, over the active window.
class QtFileChooser : public FileChooser {
public:
    QCoro::Task<std::optional<QString>> choose(QStringList typeNames) override;
};

// The chooser in use: this system's form unless a test put another in its place (null restores it).
FileChooser& fileChooser();
void setFileChooserForTesting(FileChooser* chooser);

}  // namespace tpos
