#include "database/change_mark.h"

#include <atomic>
#include <string>

namespace tpos {
namespace {

enum Kind : int { kProduct = 1, kCustomer = 2, kPurchaseDraft = 3 };

// One trigger: after the event on the table, each of `ids` (expressions over NEW or OLD) is
// recorded under the kind at the advanced mark.
struct Watch {
    const char* table;
    const char* event;  // INSERT, UPDATE or DELETE
    Kind kind;
    std::vector<const char*> ids;
};

const std::vector<Watch>& watches() {
    static const std::vector<Watch> all = {
        {"products", "INSERT", kProduct, {"NEW.id"}},
        {"products", "UPDATE", kProduct, {"OLD.id", "NEW.id"}},
        {"products", "DELETE", kProduct, {"OLD.id"}},
        {"product_price_lots", "INSERT", kProduct, {"NEW.product_id"}},
        {"product_price_lots", "UPDATE", kProduct, {"OLD.product_id", "NEW.product_id"}},
        {"product_price_lots", "DELETE", kProduct, {"OLD.product_id"}},
        {"purchase_items", "INSERT", kProduct, {"NEW.product_id"}},
        {"purchase_items", "UPDATE", kProduct, {"OLD.product_id", "NEW.product_id"}},
        {"purchase_items", "DELETE", kProduct, {"OLD.product_id"}},
        {"customers", "INSERT", kCustomer, {"NEW.id"}},
        {"customers", "UPDATE", kCustomer, {"OLD.id", "NEW.id"}},
        {"customers", "DELETE", kCustomer, {"OLD.id"}},
    };
    return all;
}

std::string triggerName(const Watch& w) { return std::string("change_mark_") + w.table + "_" + w.event; }

// Records a row at the mark. A statement's own conflict clause (OR REPLACE, OR IGNORE, or a foreign
// key's action) would stand in for any clause written here, so the old record is deleted first
// and none is needed.
std::string recordSql(int kind, const std::string& id) {
    const std::string k = std::to_string(kind);
    return " DELETE FROM changed_rows WHERE kind = " + k + " AND id = " + id + "; INSERT INTO changed_rows (kind, id, seq) VALUES (" +
           k + ", " + id + ", (SELECT value FROM temp.change_mark));";
}

// Settings: the purchase draft is recorded, a new warehouse changes every product shown.
const char* const kSettingEvents[] = {"INSERT", "UPDATE", "DELETE"};

std::string settingTriggers() {
    std::string sql;
    for (const char* event : kSettingEvents) {
        const std::string row = std::string(event) == "DELETE" ? "OLD" : "NEW";
        const std::string name = std::string("change_mark_settings_") + event;
        sql += "CREATE TEMP TRIGGER IF NOT EXISTS " + name + " AFTER " + event + " ON main.settings WHEN " + row +
               ".key IN ('purchase_draft', 'active_warehouse_id')" +
               (std::string(event) == "UPDATE" ? " OR OLD.key IN ('purchase_draft', 'active_warehouse_id')" : "") +
               " BEGIN UPDATE change_mark SET value = value + 1, everything = CASE WHEN " + row +
               ".key = 'active_warehouse_id'" +
               (std::string(event) == "UPDATE" ? " OR OLD.key = 'active_warehouse_id'" : "") +
               " THEN value + 1 ELSE everything END;" + recordSql(kPurchaseDraft, "0") + " END;";
    }
    return sql;
}

std::string triggerSql(const Watch& w) {
    std::string sql = "CREATE TEMP TRIGGER IF NOT EXISTS " + triggerName(w) + " AFTER " + w.event + " ON main." +
                      w.table + " BEGIN UPDATE change_mark SET value = value + 1;";
    for (const char* id : w.ids) sql += recordSql(w.kind, id);
    return sql + " END;";
}

std::vector<std::string> triggerNames() {
    std::vector<std::string> names;
    for (const Watch& w : watches()) names.push_back(triggerName(w));
    for (const char* event : kSettingEvents) names.push_back(std::string("change_mark_settings_") + event);
    return names;
}

// Each connection's marks start past every earlier connection's: a mark read on a connection
// since closed reads as older than everything on the new one.
long long nextBase() {
    static std::atomic<long long> connections{0};
    return (++connections) << 40;
}

// A commit through another connection moved the data version: nothing recorded here covers it.
void followOtherConnections(Db& db) {
    const Json version = db.value("PRAGMA data_version");
    const Json seen = db.value("SELECT data_version FROM temp.change_mark");
    if (seen == version) return;
    db.exec("UPDATE temp.change_mark SET value = value + 1, everything = value + 1, data_version = ?", {version});
    db.exec("DELETE FROM temp.changed_rows");
}

bool installed(Db& db) {
    return !db.value("SELECT 1 FROM temp.sqlite_master WHERE type = 'table' AND name = 'change_mark'").is_null();
}

}  // namespace

void installChangeMark(Db& db) {
    if (!installed(db)) {
        db.script(
            "CREATE TEMP TABLE IF NOT EXISTS change_mark (value INTEGER NOT NULL, everything INTEGER NOT NULL, "
            "data_version INTEGER);"
            "CREATE TEMP TABLE IF NOT EXISTS changed_rows (kind INTEGER NOT NULL, id INTEGER NOT NULL, "
            "seq INTEGER NOT NULL, PRIMARY KEY (kind, id)) WITHOUT ROWID;"
            "CREATE INDEX IF NOT EXISTS temp.changed_rows_seq ON changed_rows (seq);");
        const long long base = nextBase();
        db.exec("INSERT INTO temp.change_mark (value, everything, data_version) VALUES (?, ?, ?)",
                {base, base, db.value("PRAGMA data_version")});
    }
    std::string sql;
    for (const Watch& w : watches()) {
        if (db.hasTable(w.table)) sql += triggerSql(w);
    }
    if (db.hasTable("settings")) sql += settingTriggers();
    if (!sql.empty()) db.script(sql);
}

long long currentChangeMark(Db& db) {
    if (!installed(db)) installChangeMark(db);
    followOtherConnections(db);
    return jsonInt(db.value("SELECT value FROM temp.change_mark"));
}

ChangeSet changesSince(Db& db, long long since, size_t limit) {
    ChangeSet out;
    out.mark = currentChangeMark(db);
    const long long everything = jsonInt(db.value("SELECT everything FROM temp.change_mark"));
    // A mark from before everything changed, or from another connection's marks.
    if (since < everything || since > out.mark) {
        out.everything = true;
        return out;
    }
    if (since == out.mark) return out;
    db.forEach("SELECT kind, id FROM temp.changed_rows WHERE seq > ? ORDER BY kind, id", {since},
               [&](SQLite::Statement& st) {
                   const int kind = st.getColumn(0).getInt();
                   const long long id = st.getColumn(1).getInt64();
                   if (kind == kProduct) out.products.push_back(id);
                   if (kind == kCustomer) out.customers.push_back(id);
                   if (kind == kPurchaseDraft) out.purchaseDraft = true;
               });
    if (out.products.size() > limit) {
        out = ChangeSet{.mark = out.mark, .everything = true};
    }
    return out;
}

void markEverythingChanged(Db& db) {
    if (!installed(db)) installChangeMark(db);
    db.exec("UPDATE temp.change_mark SET value = value + 1, everything = value + 1");
    // What was recorded before counts for nothing now.
    db.exec("DELETE FROM temp.changed_rows");
}

ChangeMarkSetAside::ChangeMarkSetAside(Db& db) : db_(db) {
    std::string sql;
    for (const std::string& name : triggerNames()) sql += "DROP TRIGGER IF EXISTS temp." + name + ";";
    db_.script(sql);
}

void ChangeMarkSetAside::done() {
    markEverythingChanged(db_);
    installChangeMark(db_);
}

}  // namespace tpos
