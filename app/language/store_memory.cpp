/*
 * Keeps spoken names tied to products in the database and reads products' packaging rows. Each
 * asynchronous method hands a job to the database object and awaits it; the static reads do the
 * same queries on a connection the caller already holds. Names are looked up by a normalized key,
 * so teaching and forgetting agree on what counts as the same name. Forgetting sets deleted_at and
 * leaves the row in place, and the alias reads skip such rows.
 */
#include "language/store_memory.h"

#include <QString>

#include "common/text.h"
#include "common/time_text.h"
#include "database/app_database.h"
#include "language/arabic_text.h"

namespace tpos {
namespace {

// Both writing paths must build their key here; a key made in another way would not find the
// stored normalized_alias.
std::string aliasKey(const std::string& text) {
    return ArabicText::normalize(QString::fromStdString(trimmedText(text))).toStdString();
}

}  // namespace

StoreMemory::StoreMemory(AppDatabase& db) : database(db) {}

std::vector<Row> StoreMemory::packagingRows(Db& db, long long productId) {
    return db.rows(
        "SELECT * FROM product_packaging WHERE product_id = ? AND active = 1 AND deleted_at IS NULL ORDER BY level",
        {productId});
}

std::vector<Row> StoreMemory::aliases(Db& db) {
    return db.rows(
        "SELECT product_id, alias, normalized_alias, times_used FROM product_aliases WHERE deleted_at IS NULL");
}

QCoro::Task<std::vector<Row>> StoreMemory::packagingRows(long long productId) {
    // The job holds its own copy of the id, so it does not depend on this coroutine's variables
    // when it runs.
    auto job = [productId](Db& db) { return packagingRows(db, productId); };
    co_return co_await database.run(std::move(job));
}

QCoro::Task<std::vector<Row>> StoreMemory::aliases() {
    auto job = [](Db& db) { return aliases(db); };
    co_return co_await database.run(std::move(job));
}

QCoro::Task<std::vector<Row>> StoreMemory::aliasesWithProducts() {
    auto job = [](Db& db) {
        // The left join keeps an alias whose product row is gone; its product_name and
        // product_active are then null.
        return db.rows(
            "SELECT a.alias, a.product_id, a.times_used, a.updated_at, p.name AS product_name, "
            "p.active AS product_active FROM product_aliases a LEFT JOIN products p ON p.id = a.product_id "
            "WHERE a.deleted_at IS NULL ORDER BY a.updated_at DESC");
    };
    co_return co_await database.run(std::move(job));
}

QCoro::Task<void> StoreMemory::rememberAlias(std::string spokenName, long long productId) {
    const std::string alias = trimmedText(spokenName);
    if (alias.empty()) co_return;
    const std::string key = aliasKey(alias);
    // Text that is not blank can still normalize to nothing. Storing it would put unrelated names
    // under one empty key.
    if (key.empty()) co_return;
    const std::string time = localTimeText(now());
    auto find = [key](Db& db) {
        // Deleted rows are passed over, so a forgotten name that is taught again goes to the
        // insert below and counts from 1.
        return db.row("SELECT id, times_used FROM product_aliases WHERE normalized_alias = ? AND deleted_at IS NULL "
                      "LIMIT 1",
                      {key});
    };
    const std::optional<Row> found = co_await database.run(std::move(find));
    if (found) {
        const long long id = jsonInt((*found)["id"]);
        const long long used = jsonInt((*found)["times_used"], 0);
        auto update = [=](Db& db) {
            // The row found is reused even when it pointed to another product, and its count
            // carries on: a name used 4 times moves to the new product with 5.
            db.exec("UPDATE product_aliases SET product_id = ?, alias = ?, times_used = ?, updated_at = ? WHERE id = ?",
                    {productId, alias, used + 1, time, id});
        };
        co_await database.run(std::move(update));
        co_return;
    }
    const std::string uuid = AppDatabase::newSyncUuid();
    auto insert = [=](Db& db) {
        db.exec("INSERT INTO product_aliases (product_id, alias, normalized_alias, source, times_used, user_id, "
                "sync_uuid, created_at, updated_at) VALUES (?, ?, ?, 'confirmed', 1, NULL, ?, ?, ?)",
                {productId, alias, key, uuid, time, time});
    };
    co_await database.run(std::move(insert));
}

QCoro::Task<void> StoreMemory::forgetAlias(std::string alias) {
    const std::string key = aliasKey(alias);
    if (key.empty()) co_return;
    const std::string time = localTimeText(now());
    auto job = [=](Db& db) {
        db.exec("UPDATE product_aliases SET deleted_at = ? WHERE normalized_alias = ?", {time, key});
    };
    co_await database.run(std::move(job));
}

}  // namespace tpos
