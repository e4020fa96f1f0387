#include "database/database_location.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <SQLiteCpp/Backup.h>
#include <SQLiteCpp/Database.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace tpos {
namespace {

// An empty variable counts as unset (Windows cannot hold one; a relative data folder would
// follow the working folder around).
QString envFolder(const char* name) {
    const char* v = std::getenv(name);
    return v == nullptr ? QString() : QString::fromLocal8Bit(v);
}

// A file with a log beside it, a write-ahead log or the journal of a transaction cut short, is
// the shop's data only together with that log: SQLite reads the two as one and writes the copy.
// Opened for writing where it can be, so that a journal cut short is rolled back first.
void copyThroughSqlite(const QString& from, const QString& to) {
    std::unique_ptr<SQLite::Database> source;
    try {
        source = std::make_unique<SQLite::Database>(from.toStdString(), SQLite::OPEN_READWRITE);
    } catch (const SQLite::Exception&) {
        source = std::make_unique<SQLite::Database>(from.toStdString(), SQLite::OPEN_READONLY);
    }
    SQLite::Database target(to.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    SQLite::Backup backup(target, *source);
    backup.executeStep();
}

bool hasLog(const QString& file) {
    return QFileInfo::exists(file + "-wal") || QFileInfo::exists(file + "-journal");
}

}  // namespace

std::string dataFolderFromEnvironment() {
    QString base = envFolder("APPDATA");
    if (base.isEmpty()) {
        const QString profile = envFolder("USERPROFILE");
        if (!profile.isEmpty()) base = QDir(profile).filePath("AppData/Roaming");
    }
    if (base.isEmpty()) {
        base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        if (base.isEmpty()) base = QDir(QDir::currentPath()).filePath("AppData/Roaming");
    }
    return QDir::cleanPath(QDir(base).filePath("Tolvane POS/Data")).toStdString();
}

std::string exportFolderFromEnvironment() {
    QString base = envFolder("USERPROFILE");
    if (base.isEmpty()) {
#ifdef Q_OS_WIN
        base = QDir::currentPath();
#else
        base = QDir::homePath();
#endif
    }
    return QDir::cleanPath(QDir(base).filePath("Documents/Tolvane POS")).toStdString();
}

std::vector<std::string> legacyDatabaseLocations(const std::string& programFolder, const std::string& workingFolder) {
    const QDir program(QString::fromStdString(programFolder));
    return {
        program.filePath("duvrel.db").toStdString(),
        QDir(program.filePath("data")).filePath("duvrel.db").toStdString(),
        QDir(QString::fromStdString(workingFolder)).filePath("duvrel.db").toStdString(),
    };
}

bool adoptLegacyFile(const std::string& targetPath, const std::vector<std::string>& candidates) {
    const QString target = QString::fromStdString(targetPath);
    if (QFileInfo::exists(target)) return false;
    for (const std::string& path : candidates) {
        const QString candidate = QString::fromStdString(path);
        if (candidate == target || !QFileInfo::exists(candidate)) continue;
        const QString temp = target + ".tmp";
        QFile::remove(temp);
        if (hasLog(candidate)) {
            try {
                copyThroughSqlite(candidate, temp);
            } catch (const std::exception& e) {
                QFile::remove(temp);
                throw std::runtime_error("could not copy " + path + " to " + temp.toStdString() + ": " + e.what());
            }
        } else if (!QFile::copy(candidate, temp)) {
            QFile::remove(temp);
            throw std::runtime_error("could not copy " + path + " to " + temp.toStdString());
        }
        if (!QFile::rename(temp, target)) {
            QFile::remove(temp);
            throw std::runtime_error("could not move " + temp.toStdString() + " to " + targetPath);
        }
        return true;
    }
    return false;
}

}  // namespace tpos
