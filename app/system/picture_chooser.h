#pragma once
// Choosing a product picture: the system's file-open dialog for images (*.jpg, *.jpeg, *.png),
// answering the chosen file's full path, or "" when the dialog was cancelled. The file is not
// copied. Windows runs PowerShell's Windows Forms dialog through a process runner; Linux shows
// Qt's own file dialog, which ui/ puts in place at start-up (ui/file_dialogs.h).
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include "system/process_runner.h"

class QWidget;

namespace tpos {

class PictureChooser {
public:
    virtual ~PictureChooser() = default;
    // The chosen path, trimmed; "" when nothing was chosen. Fails when the dialog cannot be shown.
    virtual QCoro::Task<QString> choosePicture(QWidget* parent) = 0;

    // The chooser of this build's system: outside Windows the one set below; without one, every
    // choice fails.
    static PictureChooser& system();
    // The chooser outside Windows (Qt's dialog, from ui/).
    static void setDesktop(PictureChooser* chooser);
};

// The lines of the PowerShell script: the dialog, its filter, and the chosen path written as
// UTF-8, so that a file name in Arabic letters arrives whole.
QStringList pictureDialogScript();

class WindowsPictureChooser final : public PictureChooser {
public:
    explicit WindowsPictureChooser(ProcessRunner& runner) : runner_(runner) {}
    QCoro::Task<QString> choosePicture(QWidget* parent) override;

private:
    ProcessRunner& runner_;
};

}  // namespace tpos
