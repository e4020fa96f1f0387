#include "system/image_picker.h"

#include <QFileDialog>
#include <QPointer>

#include "common/async.h"

namespace tpos {
namespace {

std::unique_ptr<ImagePicker>& installed() {
    static std::unique_ptr<ImagePicker> picker;
    return picker;
}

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
#else
    static DialogImagePicker* picker = new DialogImagePicker();
#endif
    return *picker;
}

void ImagePicker::install(std::unique_ptr<ImagePicker> picker) { installed() = std::move(picker); }

QCoro::Task<std::optional<QString>> WindowsImagePicker::pickPath(QWidget*) {
    ProcessRequest request;
    request.program = QStringLiteral("powershell.exe");
    request.arguments = {QStringLiteral("-NoProfile"), QStringLiteral("-STA"), QStringLiteral("-Command"),
                         QString::fromUtf8(kImagePickerScript)};
    request.decoding = OutputDecoding::Utf8;
    const ProcessOutcome outcome = co_await runner_.run(std::move(request));
    const QString path = outcome.outputText().trimmed();
    if (path.isEmpty()) co_return std::nullopt;
    co_return path;
}

QCoro::Task<std::optional<QString>> DialogImagePicker::pickPath(QWidget* context) {
    auto* dialog = new QFileDialog(context != nullptr ? context->window() : nullptr);
    QPointer<QFileDialog> guard(dialog);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter(QStringLiteral("Images (*.jpg *.jpeg *.png)"));
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    const int result = co_await nextEmission(dialog, &QDialog::finished);
    if (!guard || result != QDialog::Accepted || guard->selectedFiles().isEmpty()) co_return std::nullopt;
    co_return guard->selectedFiles().constFirst();
}

}  // namespace tpos
