#pragma once
// The backup file: the whole business content of the shop database (every business table, the
// shared settings and the products' pictures) as one JSON text. The daily, manual and recovery
// backups all write the same snapshot; the restore (restore.h) accepts every file written here.
// Synchronous bodies on the open connection; AppDatabase runs them on the database thread.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/time_text.h"
#include "database/order_clock.h"
#include "database/settings_store.h"
#include "database/sql.h"

namespace tpos {

inline constexpr const char* kBackupFormat = "quelmora-backup";
inline constexpr int kBackupVersion = 4;

// The tables of a backup, parents before the tables that refer to them: the restore inserts in
// this order and empties in the reverse one.
inline constexpr std::array<std::string_view, 34> kBackupTables = {
    "settings",          "categories",
    "units",             "users",
    "warehouses",        "products",
    "product_packaging", "product_aliases",
    "assistant_corrections", "customers",
    "suppliers",         "sales",
    "sale_items",        "purchases",
    "purchase_items",    "product_price_lots",
    "purchase_returns",  "purchase_return_items",
    "sale_returns",      "sale_return_items",
    "stocktakes",        "stocktake_items",
    "inventory_movements", "stock_changes",
    "customer_ledger",   "customer_payment_allocations",
    "supplier_ledger",   "expenses",
    "cash_entries",      "cash_closings",
    "financial_reconciliations", "audit_log",
    "assistant_drafts",  "assistant_operations",
};

// Settings that belong to this computer: never written to a backup, kept through a restore and
// through the deletion of all business data.
inline constexpr std::array<std::string_view, 14> kComputerBoundSettingKeys = {
    "device_key",    "account_state",   "lock_code_hash",      "lock_enabled",     "printer_address",
    "printer_escpos", "printer_tail_feed", "printer_paper_width", "last_auto_backup", "last_pre_restore_backup",
    kJoinedAccountKey, kOrderClockKey, kOrderHeardKey, kPlatformClockKey,
};
bool isComputerBoundSettingKey(std::string_view key);

// The snapshot as the JSON text a backup file holds: no white space between tokens, text as its
// UTF-8 characters, reals always with a fraction. Written straight from the rows and handed to
// emit piece by piece (about a megabyte at a time), so a large shop's snapshot is never whole in
// memory. All tables are read in one read transaction, so the snapshot is one moment of the shop
// even while other connections write.
void writeSnapshot(Db& db, const std::function<void(std::string_view)>& emit);
// The snapshot streamed into a file through path + ".tmp", moved to path once on the disk.
void writeSnapshotFile(Db& db, const std::string& path);
// The whole snapshot text at once (small shops, tests).
std::string _dumpText(Db& db);
// The same snapshot as a JSON object: "format", "version", "created_at" (the local time text of its
// start), "tables" (each table's rows, columns in table order, rows in stored order) and
// "product_images" (product id -> Base64 of the picture file; missing files are left out, an
// unreadable one fails the snapshot).
Json _dump(Db& db);

// Runs job on a connection of its own to the database file, which cannot write, inside one read
// transaction: with the write-ahead log it reads one moment of the shop while the shop's own
// connection goes on writing. Synchronous: AppDatabase calls it on a worker thread of its own.
std::string onSnapshotReader(const std::string& databasePath, const std::function<std::string(Db&)>& job);
// Test hooks: called on the reader's thread once its moment is fixed, before the job; and called
// on the caller's thread when AppDatabase's daily backup has ended, done or failed (app_files.cpp).
void setSnapshotReaderHookForTesting(std::function<void()> hook);
void setDailyBackupEndHookForTesting(std::function<void()> hook);

// The folders beside the database file.
std::string dailyBackupFolder(const std::string& databasePath);
std::string recoveryBackupFolder(const std::string& databasePath);

// The daily backup in three steps, so that the snapshot can be read on a connection of its own
// while the shop's connection goes on: is one due (the last, in the setting last_auto_backup, is
// 24 hours old or more, or there is none), its file written from a reader, then the time stored
// and the folder pruned on the shop's connection.
struct DailyBackup {
    std::string folder;  // "daily-backups" beside the database file
    std::string path;    // "tolvane-<date>.json" in it
    TimePoint at;        // the moment the backup was found due
};
std::optional<DailyBackup> dailyBackupDue(Db& db);
void writeDailyBackup(Db& reader, const DailyBackup& backup);
void dailyBackupWritten(Db& db, const DailyBackup& backup);
// All three on one connection: returns the file's path, or none when no backup was due.
std::optional<std::string> backUpDailyIfDue(Db& db);
// Deletes every ".json" file of the folder last modified before now minus 14 days. Never fails.
void _pruneDailyBackups(const std::string& folder, TimePoint now);
// The daily files, newest first by modification time; empty when the folder does not exist.
std::vector<std::string> dailyBackups(const std::string& databasePath);

// Writes "duvrel-backup-<time>.json" into the export folder; returns its path.
std::string createBackup(Db& db);
// Writes "pre-restore-backups/before-restore-<time>.json" of the current data; returns its path.
std::string _writePreRestoreRecoveryBackup(Db& db);

}  // namespace tpos
