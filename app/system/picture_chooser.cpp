/*
 * Gets a picture's path from a PowerShell script that prints it, or outside Windows from a chooser
 * registered beforehand with setDesktop. The chooser is looked up on each call to system(), so one
 * registered later serves the next call.
 */
#include "system/picture_chooser.h"

#include "common/errors.h"

namespace tpos {
namespace {

// Not owned: whoever sets it must keep it alive while it can be used. Null brings back the chooser
// that fails.
PictureChooser* desktopChooser = nullptr;

// Where no chooser was set: every choice fails.
class MissingPictureChooser final : public PictureChooser {
public:
    // The unreachable co_return makes this a coroutine, so the error is held in the task and
    // reaches whoever awaits it.
    QCoro::Task<QString> choosePicture(QWidget*) override {
        throw BadState("لا يوجد مربع لاختيار الصور على هذا النظام");
        co_return QString();
    }
};

}  // namespace

QStringList pictureDialogScript() {
    return {
        QStringLiteral("Add-Type -AssemblyName System.Windows.Forms"),
        QStringLiteral("$dialog = New-Object System.Windows.Forms.OpenFileDialog"),
        QStringLiteral("$dialog.Filter = 'Images (*.jpg;*.jpeg;*.png)|*.jpg;*.jpeg;*.png'"),
        // The console writes in the system code page unless told otherwise, which cannot carry
        // every letter of a file name.
        QStringLiteral("if ($dialog.ShowDialog() -eq [System.Windows.Forms.DialogResult]::OK) { "
                       "[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false; "
                       "[Console]::Write($dialog.FileName) }"),
    };
}

QCoro::Task<QString> WindowsPictureChooser::choosePicture(QWidget*) {
    // Windows Forms dialogs need a single-threaded apartment, hence -STA.
    ProcessRequest request{.program = QStringLiteral("powershell.exe"),
                           .arguments = {QStringLiteral("-NoProfile"), QStringLiteral("-STA"), QStringLiteral("-Command"),
                                         pictureDialogScript().join(u'\n')},
                           .decoding = OutputDecoding::Utf8};
    const ProcessOutcome outcome = co_await runner_.run(std::move(request));
    if (!outcome.started) throw BadState("تعذر تشغيل powershell.exe: " + outcome.errorString.toStdString());
    QString path = outcome.outputText();
    // A byte order mark is not white space, so trimmed() would leave it at the front of the path.
    if (path.startsWith(QChar(0xFEFF))) path.remove(0, 1);
    co_return path.trimmed();
}

PictureChooser& PictureChooser::system() {
#ifdef Q_OS_WIN
    static WindowsPictureChooser chooser(ProcessRunner::system());
    return chooser;
#else
    if (desktopChooser != nullptr) return *desktopChooser;
    static MissingPictureChooser missing;
    return missing;
#endif
}

void PictureChooser::setDesktop(PictureChooser* chooser) { desktopChooser = chooser; }

}  // namespace tpos
