/*
 * Gives a test its own folder and shop database, keeping the path so that the same file can be
 * opened again.
 */
#include "support/temp_db.h"

#include <QDir>
#include <stdexcept>

#include "database/app_database.h"

namespace tpos::test {

TempFolder::TempFolder() {
    if (!dir_.isValid()) throw std::runtime_error("no temporary folder");
}

std::string TempFolder::path() const { return dir_.path().toStdString(); }

std::string TempFolder::file(const std::string& name) const {
    return QDir(dir_.path()).filePath(QString::fromStdString(name)).toStdString();
}

TempDatabase::TempDatabase() : path_(folder_.file("duvrel.db")) { db_ = openShopDatabase(path_); }

void TempDatabase::reopen() {
    // The old connection goes before the new one opens, so references taken from db() earlier are
    // dead afterwards.
    db_.reset();
    db_ = openShopDatabase(path_);
}

}  // namespace tpos::test
