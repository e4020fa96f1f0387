#include "database/app_database.h"

#include <future>

#include <sqlite3.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "database/database_location.h"
#include "database/change_mark.h"
#include "database/ledger_sums.h"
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
    // Queued like any job, so a waiting idle checkpoint gives way at once.
    runAndWait([this] { db_.reset(); });
}

namespace {
thread_local AppDatabase* currentDatabase = nullptr;  // the database whose job runs on this thread
}  // namespace

void AppDatabase::enterJob(AppDatabase* database) { currentDatabase = database; }

AppDatabase* AppDatabase::runningJob() { return currentDatabase; }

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

QCoro::Task<void> AppDatabase::checkpoint() {
    co_await run([](Db& db) { db.checkpoint(); });
}

void AppDatabase::jobQueued() {
    const std::lock_guard lock(idleMutex_);
    ++queuedJobs_;
    idleWake_.notify_all();  // a waiting checkpoint gives way
}

void AppDatabase::jobDone() {
    std::unique_lock lock(idleMutex_);
    --queuedJobs_;
    if (queuedJobs_ > 0 || checkpointPending_ || !db_ || db_->walFrames() == 0) return;
    checkpointPending_ = true;
    lock.unlock();
    pool_.start([this] { idleCheckpoint(); });
}

void AppDatabase::idleCheckpoint() {
    std::unique_lock lock(idleMutex_);
    const bool jobCame = idleWake_.wait_for(lock, idleDelay_, [this] { return queuedJobs_ > 0; });
    checkpointPending_ = false;
    const std::function<void()> done = checkpointDone_;
    lock.unlock();
    // A job that came runs next; its end tries again.
    if (jobCame || !db_) return;
    db_->checkpointPassive();
    if (done) done();
}

void AppDatabase::setIdleCheckpointForTesting(std::chrono::milliseconds delay, std::function<void()> done) {
    const std::lock_guard lock(idleMutex_);
    idleDelay_ = delay;
    checkpointDone_ = std::move(done);
}

void AppDatabase::runAndWait(std::function<void()> job) {
    jobQueued();
    // Waited on through a promise, not QFuture::waitForFinished: that may take a job still queued
    // and run it on the calling thread, ahead of jobs queued before it.
    std::promise<void> finished;
    pool_.start([this, &finished, job = std::move(job)] {
        try {
            job();
            jobDone();
            finished.set_value();
        } catch (...) {
            jobDone();
            finished.set_exception(std::current_exception());
        }
    });
    finished.get_future().get();
}

void AppDatabase::setPathForTesting(std::optional<std::string> path) {
    runAndWait([this, path] {
        db_.reset();
        pathOverride_ = path;
    });
}

void AppDatabase::closeForTesting() {
    runAndWait([this] { db_.reset(); });
}

std::string AppDatabase::newSyncUuid() { return tpos::newSyncUuid(); }

void configureShopConnection(Db& db) {
    db.raw().exec("PRAGMA foreign_keys = ON");
    // A commit appends to the write-ahead log and waits for the disk once, where a rollback
    // journal copies every page it changes first and waits four times. With FULL the log is on
    // the disk before the commit returns: a saved sale stays saved through a power cut.
    // (A file where the log cannot work, on a read-only medium, keeps its journal.)
    db.raw().execAndGet("PRAGMA journal_mode = WAL");
    db.raw().exec("PRAGMA synchronous = FULL");
    // 64 MiB of pages: a catalogue of 100,000 products and its indexes stay in memory.
    db.raw().exec("PRAGMA cache_size = -65536");
    db.raw().exec("PRAGMA temp_store = MEMORY");
    // Once checkpointed, the log is cut back to this size instead of keeping its largest.
    db.raw().exec("PRAGMA journal_size_limit = 16777216");
}

std::unique_ptr<Db> openShopDatabase(const std::string& path) {
    auto db = std::make_unique<Db>(path);
    configureShopConnection(*db);
    if (db->userVersion() != kSchemaVersion) {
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
    }
    // Every product's last purchase cost, and a product's cost changes after a purchase line or
    // return, are found through these indexes instead of a pass over all lines. They add no table or
    // column, so the version stays; a file that cannot be written, or one of a newer version that
    // has no such table, opens without them.
    if (sqlite3_db_readonly(db->raw().getHandle(), "main") == 0) {
        if (db->hasTable("purchase_items")) {
            db->raw().exec("CREATE INDEX IF NOT EXISTS idx_purchase_items_product ON purchase_items(product_id)");
        }
        if (db->hasTable("purchase_return_items")) {
            db->raw().exec("CREATE INDEX IF NOT EXISTS idx_purchase_return_items_product "
                           "ON purchase_return_items(product_id)");
        }
    }
    installLedgerSums(*db);
    installChangeMark(*db);
    return db;
}

}  // namespace tpos
