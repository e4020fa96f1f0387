/*
 * Reads, saves and archives the rows of two lists, and reads and adds warehouses. A save or an
 * archive picks its table's fixed statements, then inside one transaction reads the old row for
 * its sync id and version, writes it with the version raised by one, queues the change and commits
 * last. Archived rows stay in their table, hidden from the list reads by active = 0. Warehouses
 * are not queued.
 */
#include "queries/lookup_lists.h"

#include <QString>

#include "common/errors.h"
#include "common/text.h"
#include "common/time_text.h"
#include "database/settings_store.h"
#include "database/sync_ids.h"

namespace tpos {
namespace {

// The two lists the program keeps; a caller's table name is only ever compared with these,
// never put into SQL itself.
struct LookupTable {
    // Values are bound by position, so both tables must take them in one order: insert name, two
    // times, uuid, version; update name, time, uuid, version, id; archive time, uuid, version,
    // time, id.
    const char* select;
    const char* byId;
    const char* insert;
    const char* update;
    const char* archive;
    const char* entity;
};

const LookupTable kCategories{
    "SELECT * FROM categories WHERE active = 1 ORDER BY name_ar",
    "SELECT * FROM categories WHERE id = ?",
    "INSERT INTO categories (name_ar, active, created_at, updated_at, sync_uuid, sync_version, sync_state, deleted_at) "
    "VALUES (?, 1, ?, ?, ?, ?, 'pending', NULL)",
    "UPDATE categories SET name_ar = ?, active = 1, updated_at = ?, sync_uuid = ?, sync_version = ?, "
    "sync_state = 'pending', deleted_at = NULL WHERE id = ?",
    "UPDATE categories SET active = 0, updated_at = ?, sync_uuid = ?, sync_version = ?, sync_state = 'pending', "
    "deleted_at = ? WHERE id = ?",
    "category",
};

const LookupTable kUnits{
    "SELECT * FROM units WHERE active = 1 ORDER BY name_ar",
    "SELECT * FROM units WHERE id = ?",
    "INSERT INTO units (name_ar, active, created_at, updated_at, sync_uuid, sync_version, sync_state, deleted_at) "
    "VALUES (?, 1, ?, ?, ?, ?, 'pending', NULL)",
    "UPDATE units SET name_ar = ?, active = 1, updated_at = ?, sync_uuid = ?, sync_version = ?, "
    "sync_state = 'pending', deleted_at = NULL WHERE id = ?",
    "UPDATE units SET active = 0, updated_at = ?, sync_uuid = ?, sync_version = ?, sync_state = 'pending', "
    "deleted_at = ? WHERE id = ?",
    "unit",
};

const LookupTable& lookupTable(const std::string& table) {
    if (table == "categories") return kCategories;
    if (table == "units") return kUnits;
    throw InvalidArgument("جدول غير صالح");
}

// byId does not filter on active, so an archived row is found too and a save can bring it back.
// Callers run this before they write, so an unknown id throws with nothing changed.
Row existingRow(Db& db, const LookupTable& t, long long id) {
    std::optional<Row> row = db.row(t.byId, {id});
    if (!row) throw BadState("السجل غير موجود");
    return std::move(*row);
}

// A row keeps the uuid it has, so its changes stay tied to one identity; a new one is made for an
// insert (null row) or when sync_uuid reads as empty.
std::string syncUuidOr(const Json& row) {
    const std::string uuid = row.is_null() ? std::string() : jsonString(row.at("sync_uuid"));
    return uuid.empty() ? newSyncUuid() : uuid;
}

}  // namespace

std::vector<Row> categories(Db& db) { return db.rows(kCategories.select); }

std::vector<Row> units(Db& db) { return db.rows(kUnits.select); }

long long saveLookup(Db& db, const std::string& table, const std::string& name, std::optional<long long> id) {
    const LookupTable& t = lookupTable(table);
    Transaction tx(db);
    const std::string at = localTimeText(now());
    const Json old = id ? Json(existingRow(db, t, *id)) : Json(nullptr);
    // A new row starts from 0 and is stored as version 1; one at version 4 is stored as 5. The
    // queue is given the version before the change, here 0 or 4.
    const long long version = old.is_null() ? 0 : jsonInt(old.at("sync_version"), 0);
    const std::string uuid = syncUuidOr(old);
    const std::string trimmed = trimmedText(name);
    long long written = 0;
    if (id) {
        db.exec(t.update, {trimmed, at, uuid, version + 1, *id});
        written = *id;
    } else {
        db.exec(t.insert, {trimmed, at, at, uuid, version + 1});
        written = db.lastInsertId();
    }
    // Read back after the write, so the payload carries the stored columns, created_at included,
    // and not just the values bound above.
    Row payload = existingRow(db, t, written);
    payload.erase("id");
    payload.erase("sync_state");
    _queueRawSync(db, version, t.entity, uuid, at, "upsert", payload);
    tx.commit();
    return written;
}

void archiveLookup(Db& db, const std::string& table, long long id) {
    const LookupTable& t = lookupTable(table);
    Transaction tx(db);
    const Row old = existingRow(db, t, id);
    const std::string at = localTimeText(now());
    const std::string uuid = syncUuidOr(old);
    // A row that never had a version counts as the first one here.
    const long long version = jsonInt(old.at("sync_version"), 1);
    db.exec(t.archive, {at, uuid, version + 1, at, id});
    // Unlike a save, a deletion queues just the uuid and the time, not the whole row.
    Json payload = Json::object();
    payload["sync_uuid"] = uuid;
    payload["deleted_at"] = at;
    _queueRawSync(db, version, t.entity, uuid, at, "delete", payload);
    tx.commit();
}

std::vector<Row> warehouses(Db& db) { return db.rows("SELECT * FROM warehouses WHERE active = 1 ORDER BY name"); }

long long activeWarehouseId(Db& db) {
    bool ok = false;
    // " 3 " reads as 3, while "3a" fails the parse and gives 1. The number is not looked up in
    // warehouses.
    const long long id = QString::fromStdString(readSetting(db, "active_warehouse_id")).trimmed().toLongLong(&ok, 10);
    return ok ? id : 1;
}

long long saveWarehouse(Db& db, const std::string& name) {
    const std::string trimmed = trimmedText(name);
    if (trimmed.empty()) throw InvalidArgument("اسم المستودع مطلوب");
    const std::string at = localTimeText(now());
    db.exec("INSERT INTO warehouses (name, active, created_at, updated_at) VALUES (?, 1, ?, ?)", {trimmed, at, at});
    return db.lastInsertId();
}

}  // namespace tpos
