#include "database/app_database.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <filesystem>
#include <stdexcept>

#include "database/database_location.h"
#include "database/schema.h"
#include "database/settings_store.h"
#include "database/sync_ids.h"

namespace tpos {
namespace {

QString programFolder() {
    if (QCoreApplication::instance() != nullptr) return QCoreApplication::applicationDirPath();
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? QDir::currentPath() : QFileInfo(QString::fromStdString(exe.string())).absolutePath();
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

AppDatabase::AppDatabase(std::string path) : AppDatabase() { pathOverride_ = std::move(path); }

AppDatabase::~AppDatabase() {
    QFuture<void> f = QtConcurrent::run(&pool_, [this] { db_.reset(); });
    f.waitForFinished();
}

namespace {
thread_local AppDatabase* currentDatabase = nullptr;  // the database whose job runs on this thread
}  // namespace

void AppDatabase::enterJob(AppDatabase* database) { currentDatabase = database; }

void AppDatabase::setOutboxListener(std::function<void()> listener) {
    const std::lock_guard lock(listenerMutex_);
    outboxListener_ = std::move(listener);
}

void AppDatabase::outboxWritten() {
    AppDatabase* database = currentDatabase;
    if (database == nullptr) return;
    // Called under the lock, so a listener removed by setOutboxListener is never called after.
    const std::lock_guard lock(database->listenerMutex_);
    if (database->outboxListener_) database->outboxListener_();
}

std::string AppDatabase::dataFolder() { return dataFolderFromEnvironment(); }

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
            adoptLegacyFile(path, legacyDatabaseLocations(programFolder().toStdString(), QDir::currentPath().toStdString()));
        }
        db_ = openShopDatabase(path);
    }
    return *db_;
}

QCoro::Task<void> AppDatabase::database() {
    co_await run([](Db&) {});
}

QCoro::Task<std::string> AppDatabase::setting(std::string key) {
    auto job = [key](Db& db) { return readSetting(db, key); };  // named: see run()
    co_return co_await run(std::move(job));
}

QCoro::Task<void> AppDatabase::setSetting(std::string key, std::string value) {
    auto job = [key, value](Db& db) { writeSetting(db, key, value); };  // named: see run()
    co_await run(std::move(job));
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
