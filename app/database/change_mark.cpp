#include "database/change_mark.h"

#include <atomic>
#include <string>

namespace tpos {
namespace {

enum Kind : int { kProduct = 1, kCustomer = 2, kPurchaseDraft = 3 };

// Writes are recorded in the mark's current epoch; each read of the mark starts a new one, so a
// reader that read at mark M has seen every record of an earlier epoch and none of M or later.
// A trigger thus writes one record and never the mark itself.
//
// One trigger: after the event on the table, the row named by `id` (an expression over NEW or
// OLD) is recorded under the kind; `when` limits it.
struct Watch {
    std::string name;
    std::string table;
    std::string event;  // INSERT, UPDATE or DELETE
    std::string when;   // "" for every row
    Kind kind;
    std::string id;
};

// A table whose rows are recorded by one of their columns: an insert and an update record the
// new value, a delete the old one, and an update that changes it the old one too.
void watchRows(std::vector<Watch>& out, const char* name, const char* table, const char* column, Kind kind) {
    const std::string n = name;
    const std::string newId = std::string("NEW.") + column;
    const std::string oldId = std::string("OLD.") + column;
    out.push_back({n + "_insert", table, "INSERT", "", kind, newId});
    out.push_back({n + "_update", table, "UPDATE", "", kind, newId});
    out.push_back({n + "_rekey", table, "UPDATE", oldId + " IS NOT " + newId, kind, oldId});
    out.push_back({n + "_delete", table, "DELETE", "", kind, oldId});
}

// A setting, recorded (or acted on) whenever a row of that key is written.
void watchSetting(std::vector<Watch>& out, const char* name, const char* key, Kind kind) {
    const std::string n = name;
    const std::string k = std::string("'") + key + "'";
    out.push_back({n + "_insert", "settings", "INSERT", "NEW.key = " + k, kind, "0"});
    out.push_back({n + "_update", "settings", "UPDATE", k + " IN (OLD.key, NEW.key)", kind, "0"});
    out.push_back({n + "_delete", "settings", "DELETE", "OLD.key = " + k, kind, "0"});
}

const std::vector<Watch>& watches() {
    static const std::vector<Watch> all = [] {
        std::vector<Watch> w;
        watchRows(w, "products", "products", "id", kProduct);
        watchRows(w, "lots", "product_price_lots", "product_id", kProduct);
        watchRows(w, "purchase_items", "purchase_items", "product_id", kProduct);
        watchRows(w, "customers", "customers", "id", kCustomer);
        watchSetting(w, "settings", "purchase_draft", kPurchaseDraft);
        return w;
    }();
    return all;
}

// Another warehouse changes every product shown.
const std::vector<Watch>& warehouseWatches() {
    static const std::vector<Watch> all = [] {
        std::vector<Watch> w;
        watchSetting(w, "warehouse", "active_warehouse_id", kProduct);
        return w;
    }();
    return all;
}

std::string triggerName(const Watch& w) { return "change_mark_" + w.name; }

std::string triggerHead(const Watch& w) {
    std::string sql = "CREATE TEMP TRIGGER IF NOT EXISTS " + triggerName(w) + " AFTER " + w.event + " ON main." + w.table;
    if (!w.when.empty()) sql += " WHEN " + w.when;
    return sql + " BEGIN ";
}

// The upsert keeps its own conflict handling whatever clause the statement that fired the trigger
// carries (OR REPLACE, OR IGNORE, a foreign key's action), where a plain OR REPLACE here would
// give way to it; a row already recorded in this epoch is left as it is.
std::string triggerSql(const Watch& w) {
    return triggerHead(w) + "INSERT INTO changed_rows (kind, id, seq) VALUES (" + std::to_string(w.kind) + ", " + w.id +
           ", (SELECT value FROM temp.change_mark)) ON CONFLICT (kind, id) DO UPDATE SET seq = excluded.seq "
           "WHERE seq <> excluded.seq; END;";
}

std::string warehouseTriggerSql(const Watch& w) {
    return triggerHead(w) + "UPDATE change_mark SET everything = value; END;";
}

std::vector<std::string> triggerNames() {
    std::vector<std::string> names;
    for (const Watch& w : watches()) names.push_back(triggerName(w));
    for (const Watch& w : warehouseWatches()) names.push_back(triggerName(w));
    return names;
}

// Each connection's marks start past every earlier connection's: a mark read on a connection
// since closed reads as older than everything on the new one.
long long nextBase() {
    static std::atomic<long long> connections{0};
    return (++connections) << 40;
}

bool installed(Db& db) {
    return !db.value("SELECT 1 FROM temp.sqlite_master WHERE type = 'table' AND name = 'change_mark'").is_null();
}

// Everything changed in this epoch; what was recorded before counts for nothing now.
void everythingNow(Db& db) {
    db.exec("UPDATE temp.change_mark SET everything = value");
    db.exec("DELETE FROM temp.changed_rows");
}

// A commit through another connection moved the data version: nothing recorded here covers it.
void followOtherConnections(Db& db) {
    const Json version = db.value("PRAGMA data_version");
    if (db.value("SELECT data_version FROM temp.change_mark") == version) return;
    db.exec("UPDATE temp.change_mark SET data_version = ?", {version});
    everythingNow(db);
}

// Ends the epoch: the mark a reader keeps.
long long nextEpoch(Db& db) {
    db.exec("UPDATE temp.change_mark SET value = value + 1");
    return jsonInt(db.value("SELECT value FROM temp.change_mark"));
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
    for (const Watch& w : warehouseWatches()) {
        if (db.hasTable(w.table)) sql += warehouseTriggerSql(w);
    }
    if (!sql.empty()) db.script(sql);
}

long long currentChangeMark(Db& db) {
    if (!installed(db)) installChangeMark(db);
    followOtherConnections(db);
    return nextEpoch(db);
}

ChangeSet changesSince(Db& db, long long since, size_t limit) {
    if (!installed(db)) installChangeMark(db);
    followOtherConnections(db);
    const Row mark = *db.row("SELECT value, everything FROM temp.change_mark");
    ChangeSet out;
    // A mark from before everything changed, or one this connection never gave.
    if (since <= jsonInt(mark.at("everything")) || since > jsonInt(mark.at("value"))) {
        out.everything = true;
    } else {
        db.forEach("SELECT kind, id FROM temp.changed_rows WHERE seq >= ? ORDER BY kind, id", {since},
                   [&](SQLite::Statement& st) {
                       const int kind = st.getColumn(0).getInt();
                       const long long id = st.getColumn(1).getInt64();
                       if (kind == kProduct) out.products.push_back(id);
                       if (kind == kCustomer) out.customers.push_back(id);
                       if (kind == kPurchaseDraft) out.purchaseDraft = true;
                   });
        if (out.products.size() > limit) out = ChangeSet{.everything = true};
    }
    out.mark = nextEpoch(db);
    return out;
}

void markEverythingChanged(Db& db) {
    if (!installed(db)) installChangeMark(db);
    everythingNow(db);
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
