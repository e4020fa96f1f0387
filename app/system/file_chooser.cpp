#include "system/file_chooser.h"

#include <QApplication>
#include <QFileDialog>
#include <QPointer>
#include <qcoro/qcorosignal.h>

namespace tpos {
namespace {

FileChooser* chooserOverride = nullptr;

bool wantsSpreadsheet(const QStringList& typeNames) {
    for (const QString& name : typeNames) {
        if (name.contains(QLatin1String("spreadsheet"))) return true;
    }
    return false;
}

}  // namespace

QString fileDialogFilter(const QStringList& typeNames) {
    return wantsSpreadsheet(typeNames) ? QStringLiteral("Excel files (*.xlsx)|*.xlsx")
                                       : QStringLiteral("JSON files (*.json)|*.json|All files (*.*)|*.*");
}

QCoro::Task<std::optional<QString>> QtFileChooser::choose(QStringList typeNames) {
    QPointer<QFileDialog> dialog = new QFileDialog(QApplication::activeWindow());
    dialog->setObjectName(QStringLiteral("fileChooser"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setNameFilters(wantsSpreadsheet(typeNames)
                               ? QStringList{QStringLiteral("Excel files (*.xlsx)")}
                               : QStringList{QStringLiteral("JSON files (*.json)"), QStringLiteral("All files (*)")});
    dialog->open();
    const int result = co_await qCoro(dialog.data(), &QDialog::finished);
    if (!dialog) co_return std::nullopt;
    const QStringList files = dialog->selectedFiles();
    dialog->deleteLater();
    if (result != QDialog::Accepted || files.isEmpty() || files.front().isEmpty()) co_return std::nullopt;
    co_return files.front();
}

FileChooser& fileChooser() {
    if (chooserOverride != nullptr) return *chooserOverride;
    static FileChooser* chooser = new QtFileChooser();  // never released, like every service
    return *chooser;
}

void setFileChooserForTesting(FileChooser* chooser) { chooserOverride = chooser; }

}  // namespace tpos
