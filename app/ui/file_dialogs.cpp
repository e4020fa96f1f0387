#include "ui/file_dialogs.h"

#include <QApplication>
#include <QFileDialog>

#include <memory>

#include "common/async.h"

namespace tpos {
namespace {

// Opens a dialog that deletes itself on close and gives the file it was confirmed with, or none.
// The choice is read while the dialog finishes: the wait resumes from the event loop, after the
// dialog's deferred deletion, which its closing has already posted, may have run.
QCoro::Task<std::optional<QString>> chosenFile(QFileDialog* dialog) {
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

}  // namespace

QCoro::Task<std::optional<QString>> QtFileChooser::choose(QStringList typeNames) {
    auto* dialog = new QFileDialog(QApplication::activeWindow());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("fileChooser"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setNameFilters(wantsSpreadsheet(typeNames)
                               ? QStringList{QStringLiteral("Excel files (*.xlsx)")}
                               : QStringList{QStringLiteral("JSON files (*.json)"), QStringLiteral("All files (*)")});
    co_return co_await chosenFile(dialog);
}

QCoro::Task<QString> DesktopPictureChooser::choosePicture(QWidget* parent) {
    const QString path = QFileDialog::getOpenFileName(parent, QString(), QString(),
                                                      QStringLiteral("Images (*.jpg *.jpeg *.png)"));
    co_return path.trimmed();
}

QCoro::Task<std::optional<QString>> DialogImagePicker::pickPath(QWidget* context) {
    auto* dialog = new QFileDialog(context != nullptr ? context->window() : nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter(QStringLiteral("Images (*.jpg *.jpeg *.png)"));
    dialog->setWindowModality(Qt::WindowModal);
    co_return co_await chosenFile(dialog);
}

void useQtFileDialogs() {
    // Never released, like every service.
    static QtFileChooser* files = new QtFileChooser();
    static DesktopPictureChooser* pictures = new DesktopPictureChooser();
    static DialogImagePicker* photos = new DialogImagePicker();
    setDesktopFileChooser(files);
    PictureChooser::setDesktop(pictures);
    ImagePicker::setDesktop(photos);
}

}  // namespace tpos
