#include "database/ledger_sums.h"

#include <SQLiteCpp/Exception.h>

#include <string>

namespace tpos {
namespace {

// One row's share of the balance is raises - lowers.
struct Side {
    const char* name;   // the kept sum's side
    const char* table;  // the ledger
    const char* party;  // its party column
    const char* raises;
    const char* lowers;
};

constexpr Side kCustomer{"customer", "customer_ledger", "customer_id", "debit", "credit"};
constexpr Side kSupplier{"supplier", "supplier_ledger", "supplier_id", "credit", "debit"};

const Side& side(LedgerSide s) { return s == LedgerSide::Customer ? kCustomer : kSupplier; }

// The sum as the ledger gives it. The planner walks the party's rows through the ledger's
// (party, created_at) index, so SUM adds them in created_at order, then id order; the
// triggers below count on that order.
std::string sumSql(const Side& s) {
    return std::string("SELECT COALESCE(SUM(") + s.raises + " - " + s.lowers + "), 0) FROM " + s.table + " WHERE " +
           s.party + " = ?";
}

std::string triggersSql(const Side& s) {
    const std::string table = std::string("main.") + s.table;
    const std::string party = s.party;
    const std::string name = std::string("ledger_sums_") + s.table;
    const std::string mine = std::string("side = '") + s.name + "' AND party_id";
    // A row that sorts after every other row of its party is the one SUM adds last.
    const std::string last = "NOT EXISTS (SELECT 1 FROM " + table + " WHERE " + party + " = NEW." + party +
                             " AND created_at > NEW.created_at) AND NOT EXISTS (SELECT 1 FROM " + table + " WHERE " +
                             party + " = NEW." + party + " AND created_at = NEW.created_at AND id > NEW.id)";
    return "CREATE TEMP TRIGGER IF NOT EXISTS " + name + "_insert AFTER INSERT ON " + table + " BEGIN " +
           "UPDATE ledger_sums SET total = CASE WHEN " + last + " THEN total + (NEW." + s.raises + " - NEW." +
           s.lowers + ") END WHERE " + mine + " = NEW." + party + "; END;" +
           // Taking a row's amount away again would not give SUM's bits: the next read sums afresh.
           "CREATE TEMP TRIGGER IF NOT EXISTS " + name + "_delete AFTER DELETE ON " + table + " BEGIN " +
           "UPDATE ledger_sums SET total = NULL WHERE " + mine + " = OLD." + party + "; END;" +
           "CREATE TEMP TRIGGER IF NOT EXISTS " + name + "_update AFTER UPDATE OF id, " + party +
           ", debit, credit, created_at ON " + table + " BEGIN " + "UPDATE ledger_sums SET total = NULL WHERE " +
           mine + " IN (OLD." + party + ", NEW." + party + "); END;";
}

}  // namespace

void installLedgerSums(Db& db) {
    if (!db.hasTable(kCustomer.table) || !db.hasTable(kSupplier.table)) return;
    // A row replaced by INSERT OR REPLACE is deleted without its delete trigger unless
    // triggers may fire from within a statement's own conflict handling.
    db.raw().exec("PRAGMA recursive_triggers = ON");
    db.script(
        "CREATE TEMP TABLE IF NOT EXISTS ledger_sums (side TEXT NOT NULL, party_id INTEGER NOT NULL, total REAL, "
        "data_version INTEGER NOT NULL, PRIMARY KEY (side, party_id)) WITHOUT ROWID;" +
        triggersSql(kCustomer) + triggersSql(kSupplier));
}

double ledgerSum(Db& db, LedgerSide which, long long partyId) {
    const Side& s = side(which);
    static const std::string customerSum = sumSql(kCustomer);
    static const std::string supplierSum = sumSql(kSupplier);
    const std::string& sum = which == LedgerSide::Customer ? customerSum : supplierSum;

    // Changes committed through another connection move the data version: what was kept
    // before them counts for nothing.
    const Json version = db.value("PRAGMA data_version");
    Json kept;
    try {
        kept = db.value("SELECT total FROM temp.ledger_sums WHERE side = ? AND party_id = ? AND data_version = ?",
                        {s.name, partyId, version});
    } catch (const SQLite::Exception&) {
        // A connection opened without the kept sums (or one whose transaction took them back).
        installLedgerSums(db);
    }
    if (kept.is_number()) return kept.get<double>();
    const Json total = db.value(sum, {partyId});
    db.exec("INSERT OR REPLACE INTO temp.ledger_sums (side, party_id, total, data_version) VALUES (?, ?, ?, ?)",
            {s.name, partyId, total, version});
    return jsonDouble(total);
}

}  // namespace tpos
