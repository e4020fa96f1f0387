#pragma once
// The file-open dialog of the assistant's photo: the path of the chosen JPEG or PNG file, or
// none when the user cancelled. On Windows a PowerShell script shows the system's dialog (run
// through a process runner, so tests check the exact command); elsewhere Qt's file dialog, which
// ui/ puts in place at start-up (ui/file_dialogs.h).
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
    // This system's picker outside Windows (Qt's dialog, from ui/); without one, every pick fails.
    static void setDesktop(ImagePicker* picker);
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

}  // namespace tpos
