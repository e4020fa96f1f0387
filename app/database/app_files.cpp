// AppDatabase's entry points to the shop's files: each runs its synchronous body on the
// database thread, so a snapshot, a restore, an export or an import never meets another
// statement half-way.
#include "database/app_database.h"

#include "database/backups.h"
#include "database/data_export.h"
#include "database/data_import.h"
#include "database/data_sections.h"
#include "database/restore.h"
#include "system/file_chooser.h"
#include "system/whole_files.h"

namespace tpos {

QCoro::Task<std::optional<std::string>> AppDatabase::backUpDailyIfDue() {
    co_return co_await run([](Db& db) { return tpos::backUpDailyIfDue(db); });
}

QCoro::Task<std::string> AppDatabase::createBackup() {
    co_return co_await run([](Db& db) { return tpos::createBackup(db); });
}

std::vector<std::string> AppDatabase::dailyBackups() { return tpos::dailyBackups(pathOverride_.value_or(databasePath())); }

QCoro::Task<Json> AppDatabase::_dump() {
    co_return co_await run([](Db& db) { return tpos::_dump(db); });
}

QCoro::Task<bool> AppDatabase::restoreBackup() {
    const QStringList types{"application/json", "text/plain", "*/*"};  // named: see run()
    const std::optional<std::string> bytes = co_await _pickFile(types);
    if (!bytes) co_return false;
    co_await restoreBackupBytes(*bytes);
    co_return true;
}

QCoro::Task<void> AppDatabase::restoreBackupBytes(std::string bytes) {
    auto job = [bytes = std::move(bytes)](Db& db) { tpos::restoreBackupBytes(db, bytes); };  // named: see run()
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
