/*
 * Hands out the process-wide image picker and, on Windows, shows the dialog by running a
 * PowerShell script. instance() prefers an installed picker, then the system's own, and outside
 * Windows falls back to one that fails. install() takes ownership, while setDesktop() keeps a bare
 * pointer whose object must outlive its use.
 */
#include "system/image_picker.h"

#include "common/errors.h"

namespace tpos {
namespace {

// A static inside a function is built at first use, so it is ready even if asked for during static
// initialisation.
std::unique_ptr<ImagePicker>& installed() {
    static std::unique_ptr<ImagePicker> picker;
    return picker;
}

ImagePicker* desktopPicker = nullptr;

// Where no picker was set: every pick fails.
class MissingImagePicker final : public ImagePicker {
public:
    QCoro::Task<std::optional<QString>> pickPath(QWidget*) override {
        throw BadState("لا يوجد مربع لاختيار الصور على هذا النظام");
        // Not reached; it makes this a coroutine, so the failure surfaces at the await.
        co_return std::nullopt;
    }
};

}  // namespace

// The console's encoding is set before the path is written: the system's default code page
// cannot carry every file name, Arabic ones among them.
const char* const kImagePickerScript =
    "Add-Type -AssemblyName System.Windows.Forms\n"
    "$dialog = New-Object System.Windows.Forms.OpenFileDialog\n"
    "$dialog.Filter = 'Images (*.jpg;*.jpeg;*.png)|*.jpg;*.jpeg;*.png'\n"
    "[Console]::OutputEncoding = [System.Text.Encoding]::UTF8\n"
    "if ($dialog.ShowDialog() -eq [System.Windows.Forms.DialogResult]::OK) { [Console]::Write($dialog.FileName) }";

ImagePicker& ImagePicker::instance() {
    if (installed()) return *installed();
#ifdef Q_OS_WIN
    static WindowsImagePicker* picker = new WindowsImagePicker();
    return *picker;
#else
    if (desktopPicker != nullptr) return *desktopPicker;
    static MissingImagePicker missing;
    return missing;
#endif
}

// Destroys the picker installed before, so references to it from instance() must no longer be in
// use.
void ImagePicker::install(std::unique_ptr<ImagePicker> picker) { installed() = std::move(picker); }

void ImagePicker::setDesktop(ImagePicker* picker) { desktopPicker = picker; }

QCoro::Task<std::optional<QString>> WindowsImagePicker::pickPath(QWidget*) {
    ProcessRequest request;
    request.program = QStringLiteral("powershell.exe");
    request.arguments = {QStringLiteral("-NoProfile"), QStringLiteral("-STA"), QStringLiteral("-Command"),
                         QString::fromUtf8(kImagePickerScript)};
    request.decoding = OutputDecoding::Utf8;
    const ProcessOutcome outcome = co_await runner_.run(std::move(request));
    const QString path = outcome.outputText().trimmed();
    // Cancelling writes no path, which arrives here as empty output.
    if (path.isEmpty()) co_return std::nullopt;
    co_return path;
}

}  // namespace tpos
