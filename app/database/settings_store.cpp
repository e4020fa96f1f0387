#include "database/settings_store.h"

#include <array>
#include <utility>

#include "common/time_text.h"
#include "database/app_database.h"
#include "database/sync_ids.h"

namespace tpos {

std::string readSetting(Db& db, const std::string& key) {
    const Json v = db.value("SELECT value FROM settings WHERE key = ?", {key});
    return v.is_null() ? std::string() : jsonString(v);
}

void writeSetting(Db& db, const std::string& key, const std::string& value) {
    if (!isSharedSettingKey(key)) {
        db.exec("INSERT OR REPLACE INTO settings (key, value) VALUES (?, ?)", {key, value});
        return;
    }
    Transaction tx(db);
    const Json old = db.value("SELECT sync_version FROM settings WHERE key = ?", {key});
    const long long oldVersion = old.is_null() ? 0 : jsonInt(old);
    const std::string uuid = _settingSyncUuid(key);
    const std::string at = utcTimeText(now());
    db.exec(
        "INSERT OR REPLACE INTO settings (key, value, sync_uuid, sync_version, sync_state, updated_at) "
        "VALUES (?, ?, ?, ?, 'pending', ?)",
        {key, value, uuid, oldVersion + 1, at});
    Json payload = Json::object();
    payload["key"] = key;
    payload["value"] = value;
    payload["sync_uuid"] = uuid;
    payload["sync_version"] = oldVersion + 1;
    payload["updated_at"] = at;
    _queueRawSync(db, oldVersion, "store_setting", uuid, at, "upsert", payload);
    tx.commit();
}

namespace {

void insertOutboxRow(Db& db, long long baseVersion, const std::string& entityType, const std::string& entityUuid,
                     const std::string& timeText, const std::string& operationType, const Json& payload,
                     bool withHash) {
    const std::string text = jsonText(payload);
    db.exec(
        "INSERT INTO sync_outbox (operation_uuid, entity_type, entity_uuid, operation_type, base_version, "
        "payload_json, payload_hash, status, attempts, created_at, updated_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, 'pending', 0, ?, ?)",
        {newSyncUuid(), entityType, entityUuid, operationType, baseVersion, text,
         withHash ? Json(sha256Hex(text)) : Json(nullptr), timeText, timeText});
}

}  // namespace

void _queueRawSync(Db& db, long long baseVersion, const std::string& entityType, const std::string& entityUuid,
                   const std::string& timeText, const std::string& operationType, const Json& payload) {
    insertOutboxRow(db, baseVersion, entityType, entityUuid, timeText, operationType, payload, false);
}

void queueOutboxRowWithHash(Db& db, long long baseVersion, const std::string& entityType,
                            const std::string& entityUuid, const std::string& timeText,
                            const std::string& operationType, const Json& payload) {
    insertOutboxRow(db, baseVersion, entityType, entityUuid, timeText, operationType, payload, true);
}

int queueCatalogueForSync(Db& db) {
    static const std::array<std::pair<const char*, const char*>, 5> tables = {{
        {"products", "product"},
        {"customers", "customer"},
        {"suppliers", "supplier"},
        {"categories", "category"},
        {"units", "unit"},
    }};
    const std::string at = utcTimeText(now());
    int count = 0;
    {
        Transaction tx(db);
        for (const auto& [table, entity] : tables) {
            const std::string name = table;
            for (Row row : db.rows("SELECT * FROM " + quoteIdentifier(name) + " WHERE active = 1")) {
                std::string uuid = jsonString(row["sync_uuid"]);
                if (uuid.empty()) {
                    uuid = newSyncUuid();
                    db.exec("UPDATE " + quoteIdentifier(name) + " SET sync_uuid = ? WHERE id = ?", {uuid, row["id"]});
                }
                Row payload = Row::object();
                for (auto it = row.begin(); it != row.end(); ++it) {
                    if (it.key() == "id" || it.key() == "image_path") continue;
                    payload[it.key()] = it.key() == "sync_uuid" ? Json(uuid) : it.value();
                }
                const long long base = row["sync_version"].is_null() ? 0 : jsonInt(row["sync_version"]);
                _queueRawSync(db, base, entity, uuid, at, "upsert", payload);
                ++count;
            }
        }
        tx.commit();
    }
    if (count > 0) AppDatabase::outboxWritten();
    return count;
}

}  // namespace tpos
