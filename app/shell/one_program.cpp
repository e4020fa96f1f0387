/*
 * Takes the claim on the database file or, when it cannot be had, puts up a message box whose
 * closing calls exit with 0.
 */
#include "shell/one_program.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>

#include <cstdio>
#include <memory>

#include "database/app_database.h"
#include "system/shop_file_lock.h"

namespace tpos {

bool claimShopFile(const std::function<void(int)>& exit) {
    // Held until the program ends; a program that is killed leaves a claim the next start takes over.
    static std::unique_ptr<ShopFileLock> claim;
    claim = ShopFileLock::take(AppDatabase::databasePath());
    if (claim) return true;
    const QString text = QStringLiteral("البرنامج مفتوح بالفعل على ملف هذا المتجر، فاستعمل نافذته المفتوحة: "
                                        "لا يعمل على ملف المتجر إلا برنامج واحد في وقت واحد.");
    std::fprintf(stderr, "tolvane-pos: %s\n", text.toUtf8().constData());
    // Closing the last window would otherwise end the event loop by itself; the end is left to
    // exit(0) below.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Tolvane POS"), text, QMessageBox::Ok);
    box->setObjectName(QStringLiteral("alreadyOpen"));
    box->setLayoutDirection(Qt::RightToLeft);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->button(QMessageBox::Ok)->setText(QStringLiteral("إغلاق"));
    // The box is shown without blocking and outlives this call, so the handler keeps its own copy
    // of exit, and the caller must still run the event loop after false.
    QObject::connect(box, &QMessageBox::finished, box, [exit] { exit(0); });
    box->show();
    box->raise();
    box->activateWindow();
    return false;
}

}  // namespace tpos
