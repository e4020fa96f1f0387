/*
 * Reads and writes settings and queues changes in sync_outbox for the synchroniser. A shared
 * setting and the catalogue sweep both end as 'pending' rows there: single rows go through
 * insertOutboxText, while the sweep groups its rows in CatalogueOutbox. Each of these writes its
 * data rows and its outbox rows in one transaction, so neither is stored without the other. The
 * sweep also signals AppDatabase::outboxWritten, after its transaction block has ended.
 */
#include "database/settings_store.h"

#include <array>
#include <stdexcept>
#include <utility>
#include <vector>

#include "common/time_text.h"
#include "database/app_database.h"
#include "database/schema.h"
#include "database/sync_ids.h"

namespace tpos {

// A missing row and a stored NULL both read as "", so a caller cannot tell an unset key from an
// empty value.
std::string readSetting(Db& db, const std::string& key) {
    const Json v = db.value("SELECT value FROM settings WHERE key = ?", {key});
    return v.is_null() ? std::string() : jsonString(v);
}

void writeSetting(Db& db, const std::string& key, const std::string& value) {
    if (!isSharedSettingKey(key)) {
        db.exec("INSERT OR REPLACE INTO settings (key, value) VALUES (?, ?)", {key, value});
        return;
    }
    // The transaction opens before the old version is read, so no other connection can raise the
    // version between this read and the write.
    Transaction tx(db);
    const Json old = db.value("SELECT sync_version FROM settings WHERE key = ?", {key});
    // A key with no row counts as version 0: its first write stores version 1 on base 0, and a row
    // at version 4 becomes 5 on base 4.
    const long long oldVersion = old.is_null() ? 0 : jsonInt(old);
    const std::string uuid = _settingSyncUuid(key);
    const std::string at = utcTimeText(now());
    // OR REPLACE deletes the old row and inserts a new one, so the sync columns must be named here
    // or they would fall back to their defaults.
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
    // The outbox row carries the old version as its base, while the payload holds the new one.
    _queueRawSync(db, oldVersion, "store_setting", uuid, at, "upsert", payload);
    tx.commit();
}

namespace {

// Each call makes a fresh operation_uuid, so two changes of one entity stay two rows. The digest
// is taken over exactly the text stored in payload_json; without one, payload_hash is NULL.
void insertOutboxText(Db& db, long long baseVersion, const std::string& entityType, const std::string& entityUuid,
                      const std::string& timeText, const std::string& operationType, const std::string& text,
                      bool withHash) {
    db.exec(
        "INSERT INTO sync_outbox (operation_uuid, entity_type, entity_uuid, operation_type, base_version, "
        "payload_json, payload_hash, status, attempts, created_at, updated_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, 'pending', 0, ?, ?)",
        {newSyncUuid(), entityType, entityUuid, operationType, baseVersion, text,
         withHash ? Json(sha256Hex(text)) : Json(nullptr), timeText, timeText});
}

// The catalogue's outbox rows, written several to a statement (a big catalogue holds 100,000
// products), each as insertOutboxText writes it without a digest.
class CatalogueOutbox {
public:
    CatalogueOutbox(Db& db, std::string timeText) : db_(db), timeText_(std::move(timeText)) {}

    // Appends the row's five values to one flat list. Their order must match the marks that flush
    // writes: operation uuid, entity type, entity uuid, base version, payload.
    void add(long long baseVersion, const char* entityType, const std::string& entityUuid, std::string text) {
        pending_.insert(pending_.end(), {Json(newSyncUuid()), Json(entityType), Json(entityUuid), Json(baseVersion),
                                         Json(std::move(text))});
        if (++rows_ == kRowsAtOnce) flush();
    }
    // Writes what is pending and does nothing when that is empty. The destructor writes nothing,
    // so the owner must call this after the last add or a last partial group is lost.
    void flush() {
        if (rows_ == 0) return;
        // The statement for a full group is remembered, so its long SQL text is built once. It
        // belongs to the Db's cache, so nothing may call forgetCache while this object is in use.
        SQLite::Statement* statement = rows_ == kRowsAtOnce ? allAtOnce_ : nullptr;
        if (statement == nullptr) {
            std::string sql =
                "INSERT INTO sync_outbox (operation_uuid, entity_type, entity_uuid, operation_type, base_version, "
                "payload_json, payload_hash, status, attempts, created_at, updated_at) VALUES ";
            // ?1 is the time; each row's five values follow it in order.
            for (size_t r = 0; r < rows_; ++r) {
                // Row 0 uses ?2 to ?6, row 1 uses ?7 to ?11, and row 63 ends at ?321.
                const auto mark = [r](size_t k) { return "?" + std::to_string(2 + 5 * r + k); };
                sql += r == 0 ? "(" : ", (";
                sql += mark(0) + ", " + mark(1) + ", " + mark(2) + ", 'upsert', " + mark(3) + ", " + mark(4) +
                       ", NULL, 'pending', 0, ?1, ?1)";
            }
            statement = &db_.prepare(sql);
            if (rows_ == kRowsAtOnce) allAtOnce_ = statement;
        }
        statement->bind(1, timeText_);
        // The texts are bound where they stand in pending_, so the list must not change until exec
        // has run; it is cleared only after that.
        for (size_t i = 0; i < pending_.size(); ++i) bindValueKept(*statement, static_cast<int>(i + 2), pending_[i]);
        statement->exec();
        // A remembered statement is bound again without passing through prepare, and SQLite
        // refuses to bind a statement that was stepped but not reset.
        statement->tryReset();
        pending_.clear();
        rows_ = 0;
    }

private:
    static constexpr size_t kRowsAtOnce = 64;

    Db& db_;
    std::string timeText_;
    std::vector<Json> pending_;
    size_t rows_ = 0;
    SQLite::Statement* allAtOnce_ = nullptr;
};

}  // namespace

void _queueRawSync(Db& db, long long baseVersion, const std::string& entityType, const std::string& entityUuid,
                   const std::string& timeText, const std::string& operationType, const Json& payload) {
    insertOutboxText(db, baseVersion, entityType, entityUuid, timeText, operationType, jsonText(payload), false);
}

void queueOutboxRowWithHash(Db& db, long long baseVersion, const std::string& entityType,
                            const std::string& entityUuid, const std::string& timeText,
                            const std::string& operationType, const Json& payload) {
    insertOutboxText(db, baseVersion, entityType, entityUuid, timeText, operationType, jsonText(payload), true);
}

// Walks the five tables, writes each active row as a JSON payload and queues it. A throw anywhere
// rolls back the new sync ids and the queued rows together.
int queueCatalogueForSync(Db& db, bool restored) {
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
        // Must come before the SELECTs below, which take only rows still active.
        if (readSetting(db, kJoinedAccountKey) == "yes") archiveUntouchedSamples(db);
        CatalogueOutbox outbox(db, at);
        for (const auto& [table, entity] : tables) {
            const std::string name = quoteIdentifier(table);
            // A payload is its row's columns but the id and the picture, as JSON text written from
            // the columns as they are read (a big catalogue holds 100,000 products).
            SQLite::Statement& rows = db.prepare("SELECT * FROM " + name + " WHERE active = 1");
            const int n = rows.getColumnCount();
            // Holds each column's name ready as JSON, such as "name": with its colon, so it is
            // escaped once per table. An empty entry marks a column left out of the payload.
            std::vector<std::string> members(static_cast<size_t>(n));
            int idColumn = -1;
            int uuidColumn = -1;
            int versionColumn = -1;
            for (int i = 0; i < n; ++i) {
                const std::string column = rows.getColumnName(i);
                if (column == "id") idColumn = i;
                if (column == "sync_uuid") uuidColumn = i;
                if (column == "sync_version") versionColumn = i;
                if (column == "id" || column == "image_path") continue;
                appendJsonString(members[static_cast<size_t>(i)], column);
                members[static_cast<size_t>(i)] += ':';
            }
            if (idColumn < 0 || uuidColumn < 0 || versionColumn < 0) {
                throw std::runtime_error(std::string(table) + " has no id, sync_uuid or sync_version");
            }
            std::vector<std::pair<Json, std::string>> newUuids;  // id, uuid: written once the rows are read
            std::string text;
            while (rows.executeStep()) {
                std::string uuid = jsonString(columnValue(rows.getColumn(uuidColumn)));
                // The new id goes into this payload at once, although the column being read still
                // holds the old value.
                if (uuid.empty()) {
                    uuid = newSyncUuid();
                    newUuids.emplace_back(columnValue(rows.getColumn(idColumn)), uuid);
                }
                // The text was moved away by the previous row's add, so it is given a known
                // content before anything is appended.
                text = '{';
                for (int i = 0; i < n; ++i) {
                    const std::string& member = members[static_cast<size_t>(i)];
                    if (member.empty()) continue;
                    // Tests for text after the brace, not for i > 0, because the first column may
                    // be one that is left out.
                    if (text.size() > 1) text += ',';
                    text += member;
                    if (i == uuidColumn) {
                        appendJsonString(text, uuid);
                    } else {
                        appendColumnJson(text, rows.getColumn(i));
                    }
                }
                text += '}';
                const Json version = columnValue(rows.getColumn(versionColumn));
                long long base = version.is_null() ? 0 : jsonInt(version);
                // A restored row at version 7 is sent on base 6; one at version 0 stays at 0.
                if (restored && base > 0) --base;
                outbox.add(base, entity, uuid, std::move(text));
                ++count;
            }
            rows.tryReset();
            // The updates wait for the end of the read because SQLite leaves it undefined whether
            // a row changed during a SELECT on its table turns up again.
            for (const auto& [id, uuid] : newUuids) {
                db.exec("UPDATE " + name + " SET sync_uuid = ? WHERE id = ?", {uuid, id});
            }
        }
        // Writes the last group of fewer than 64 rows, and must run before the commit.
        outbox.flush();
        tx.commit();
    }
    if (count > 0) AppDatabase::outboxWritten();
    return count;
}

}  // namespace tpos
