// AppDatabase's entry points to the shop's files: each runs its synchronous body on the
// database thread, so a restore, an export or an import never meets another statement half-way.
// The daily and manual backups read through a connection of their own on a thread of their own
// instead (one read transaction, one moment of the shop), so a sale never waits for them.
#include "database/app_database.h"

#include <exception>
#include <functional>
#include <memory>

#include "database/backups.h"
#include "database/data_export.h"
#include "database/data_import.h"
#include "database/data_sections.h"
#include "database/restore.h"
#include "system/file_chooser.h"
#include "system/whole_files.h"

namespace tpos {

namespace {

// Backups read on a thread of their own, one after another, so the database thread stays free
// for the till while a snapshot is written.
QThreadPool& snapshotThread() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool();  // never released, like the database
        p->setMaxThreadCount(1);
        return p;
    }();
    return *pool;
}

QCoro::Task<std::string> onSnapshotThread(std::string databasePath, std::function<std::string(Db&)> job) {
    struct Outcome {
        std::string result;
        std::exception_ptr error;
    };
    auto outcome = std::make_shared<Outcome>();
    QFuture<void> done = QtConcurrent::run(&snapshotThread(), [outcome, path = std::move(databasePath), job = std::move(job)] {
        try {
            outcome->result = onSnapshotReader(path, job);
        } catch (...) {
            outcome->error = std::current_exception();
        }
    });
    co_await qCoro(done).waitForFinished();
    if (outcome->error) std::rethrow_exception(outcome->error);
    co_return std::move(outcome->result);
}

}  // namespace

namespace {
std::function<void()>& dailyBackupEndHook() {
    static std::function<void()> hook;
    return hook;
}
}  // namespace

void setDailyBackupEndHookForTesting(std::function<void()> hook) { dailyBackupEndHook() = std::move(hook); }

QCoro::Task<std::optional<std::string>> AppDatabase::backUpDailyIfDue() {
    struct Ended {
        ~Ended() {
            if (dailyBackupEndHook()) dailyBackupEndHook()();
        }
    } ended;
    auto found = co_await run([](Db& db) { return std::make_pair(dailyBackupDue(db), db.path()); });
    const std::optional<DailyBackup> due = std::move(found.first);
    if (!due) co_return std::nullopt;
    std::function<std::string(Db&)> write = [backup = *due](Db& reader) {
        writeDailyBackup(reader, backup);
        return backup.path;
    };
    std::string path = co_await onSnapshotThread(std::move(found.second), std::move(write));
    auto written = [backup = *due](Db& db) { dailyBackupWritten(db, backup); };  // named: see run()
    co_await run(std::move(written));
    co_return path;
}

QCoro::Task<std::string> AppDatabase::createBackup() {
    std::string databasePath = co_await run([](Db& db) { return db.path(); });
    std::function<std::string(Db&)> write = [](Db& reader) { return tpos::createBackup(reader); };
    co_return co_await onSnapshotThread(std::move(databasePath), std::move(write));
}

std::vector<std::string> AppDatabase::dailyBackups() { return tpos::dailyBackups(pathOverride_.value_or(databasePath())); }

QCoro::Task<Json> AppDatabase::_dump() {
    co_return co_await run([](Db& db) { return tpos::_dump(db); });
}

QCoro::Task<bool> AppDatabase::restoreBackup() {
    const QStringList types{"application/json", "text/plain", "*/*"};  // named: see run()
    // The file is read as it is restored, not taken whole into memory first.
    const std::optional<QString> path = co_await fileChooser().choose(types);
    if (!path) co_return false;
    co_await restoreBackupFile(path->toStdString());
    co_return true;
}

QCoro::Task<void> AppDatabase::restoreBackupBytes(std::string bytes) {
    auto job = [bytes = std::move(bytes)](Db& db) { tpos::restoreBackupBytes(db, bytes); };  // named: see run()
    co_await run(std::move(job));
}

QCoro::Task<void> AppDatabase::restoreBackupFile(std::string path) {
    auto job = [path = std::move(path)](Db& db) { tpos::restoreBackupFile(db, path); };  // named: see run()
    co_await run(std::move(job));
}

QCoro::Task<std::string> AppDatabase::exportCsv(std::string kind) {
    auto job = [kind](Db& db) { return tpos::exportCsv(db, kind); };
    co_return co_await run(std::move(job));
}

QCoro::Task<std::string> AppDatabase::exportExcel() {
    co_return co_await run([](Db& db) { return tpos::exportExcel(db); });
}

QCoro::Task<std::string> AppDatabase::_saveFile(std::string name, std::string bytes) {
    auto job = [name, bytes = std::move(bytes)](Db&) { return tpos::_saveFile(name, bytes); };
    co_return co_await run(std::move(job));
}

QCoro::Task<int> AppDatabase::importExcel() {
    const QStringList types{"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "*/*"};
    const std::optional<std::string> bytes = co_await _pickFile(types);
    if (!bytes) co_return 0;
    co_return co_await importExcelBytes(*bytes);
}

QCoro::Task<int> AppDatabase::importExcelBytes(std::string bytes) {
    auto job = [bytes = std::move(bytes)](Db& db) { return tpos::importExcelBytes(db, bytes); };
    co_return co_await run(std::move(job));
}

QCoro::Task<std::optional<std::string>> AppDatabase::_pickFile(QStringList typeNames) {
    const std::optional<QString> path = co_await fileChooser().choose(typeNames);
    if (!path) co_return std::nullopt;
    co_return readWholeFile(path->toStdString());
}

QCoro::Task<void> AppDatabase::deleteSection(std::string section) {
    auto job = [section](Db& db) { tpos::deleteSection(db, section); };
    co_await run(std::move(job));
}

}  // namespace tpos
