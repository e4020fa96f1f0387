#include "database/app_database.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "database/schema.h"
#include "database/settings_store.h"
#include "database/sync_ids.h"

namespace tpos {
namespace {

QString envPath(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) return {};
    return QString::fromLocal8Bit(v);
}

bool envSet(const char* name) { return std::getenv(name) != nullptr; }

QString programFolder() {
    if (QCoreApplication::instance() != nullptr) return QCoreApplication::applicationDirPath();
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? QDir::currentPath() : QFileInfo(QString::fromStdString(exe.string())).absolutePath();
}

// On a first run, a database of an older installation is taken over. The copy goes to a
// temporary name first, so a copy cut short is never opened as the shop's database.
void adoptLegacyFile(const QString& target) {
    if (QFileInfo::exists(target)) return;
    const QString program = programFolder();
    const std::array<QString, 3> candidates = {
        QDir(program).filePath("duvrel.db"),
        QDir(QDir(program).filePath("data")).filePath("duvrel.db"),
        QDir(QDir::currentPath()).filePath("duvrel.db"),
    };
    for (const QString& candidate : candidates) {
        if (!QFileInfo::exists(candidate) || candidate == target) continue;
        const QString temp = target + ".tmp";
        QFile::remove(temp);
        if (!QFile::copy(candidate, temp)) {
            QFile::remove(temp);
            throw std::runtime_error("could not copy " + candidate.toStdString() + " to " + temp.toStdString());
        }
        if (!QFile::rename(temp, target)) {
            QFile::remove(temp);
            throw std::runtime_error("could not move " + temp.toStdString() + " to " + target.toStdString());
        }
        return;
    }
}

}  // namespace

AppDatabase& AppDatabase::instance() {
    static AppDatabase* db = new AppDatabase();  // never released: the connection is never closed
    return *db;
}

AppDatabase::AppDatabase() {
    pool_.setMaxThreadCount(1);  // one thread, jobs in call order
    pool_.setExpiryTimeout(-1);
}

std::string AppDatabase::dataFolder() {
    QString base;
    if (envSet("APPDATA")) {
        base = envPath("APPDATA");
    } else if (envSet("USERPROFILE")) {
        base = QDir(envPath("USERPROFILE")).filePath("AppData/Roaming");
    } else {
        // Systems without those variables keep it in the user's data folder.
        base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        if (base.isEmpty()) base = QDir(QDir::currentPath()).filePath("AppData/Roaming");
    }
    return QDir::cleanPath(QDir(base).filePath("Tolvane POS/Data")).toStdString();
}

std::string AppDatabase::databasePath() {
    return QDir(QString::fromStdString(dataFolder())).filePath("duvrel.db").toStdString();
}

Db& AppDatabase::connection() {
    if (!db_) {
        std::string path;
        if (pathOverride_) {
            path = *pathOverride_;
        } else {
            const QString folder = QString::fromStdString(dataFolder());
            if (!QDir().mkpath(folder)) throw std::runtime_error("could not create " + folder.toStdString());
            path = databasePath();
            adoptLegacyFile(QString::fromStdString(path));
        }
        db_ = openShopDatabase(path);
    }
    return *db_;
}

QCoro::Task<void> AppDatabase::database() {
    co_await run([](Db&) {});
}

QCoro::Task<std::string> AppDatabase::setting(std::string key) {
    co_return co_await run([key](Db& db) { return readSetting(db, key); });
}

QCoro::Task<void> AppDatabase::setSetting(std::string key, std::string value) {
    co_await run([key, value](Db& db) { writeSetting(db, key, value); });
}

QCoro::Task<int> AppDatabase::queueCatalogueForSync() {
    co_return co_await run([](Db& db) { return tpos::queueCatalogueForSync(db); });
}

void AppDatabase::setPathForTesting(std::optional<std::string> path) {
    QFuture<void> f = QtConcurrent::run(&pool_, [this, path] {
        db_.reset();
        pathOverride_ = path;
    });
    f.waitForFinished();
}

void AppDatabase::closeForTesting() {
    QFuture<void> f = QtConcurrent::run(&pool_, [this] { db_.reset(); });
    f.waitForFinished();
}

std::string AppDatabase::newSyncUuid() { return tpos::newSyncUuid(); }

std::unique_ptr<Db> openShopDatabase(const std::string& path) {
    auto db = std::make_unique<Db>(path);
    db->raw().exec("PRAGMA foreign_keys = ON");
    if (db->userVersion() == kSchemaVersion) return db;
    Transaction tx(*db, Transaction::Mode::Exclusive);
    const int version = db->userVersion();
    if (version == 0) {
        createSchema(*db);
    } else if (version < kSchemaVersion) {
        upgradeSchema(*db, version);
    }
    db->setUserVersion(kSchemaVersion);
    tx.commit();
    db->forgetCache();
    return db;
}

}  // namespace tpos
