#pragma once
// The file-open dialog of the assistant's photo: the path of the chosen JPEG or PNG file, or
// none when the user cancelled. On Windows a PowerShell script shows the system's dialog (run
// through a process runner, so tests check the exact command); elsewhere Qt's file dialog.
#include <QString>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "system/process_runner.h"

class QWidget;

namespace tpos {

class ImagePicker {
public:
    virtual ~ImagePicker() = default;
    // The chosen path as the system gave it (untrimmed), or none.
    virtual QCoro::Task<std::optional<QString>> pickPath(QWidget* context) = 0;

    // The process-wide picker: the one installed, else this system's.
    static ImagePicker& instance();
    // Replaces it (tests); none restores this system's.
    static void install(std::unique_ptr<ImagePicker> picker);
};

// The dialog script; it writes the chosen path as UTF-8, so names in Arabic come through whole.
extern const char* const kImagePickerScript;

// powershell.exe -NoProfile -STA -Command kImagePickerScript; the output read as UTF-8.
class WindowsImagePicker final : public ImagePicker {
public:
    explicit WindowsImagePicker(ProcessRunner& runner = ProcessRunner::system()) : runner_(runner) {}
    QCoro::Task<std::optional<QString>> pickPath(QWidget* context) override;

private:
    ProcessRunner& runner_;
};

// Qt's own file dialog over the context's window.
class DialogImagePicker final : public ImagePicker {
public:
    QCoro::Task<std::optional<QString>> pickPath(QWidget* context) override;
};

}  // namespace tpos
