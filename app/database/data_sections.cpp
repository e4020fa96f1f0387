/*
 * Empties one named section of the shop's data inside a single transaction. deleteSection picks
 * the branch, and the small helpers run the DELETE statements, children before parents. Balances
 * are handled in two ways: "sales" and "purchases" recompute them from the ledger entries that
 * remain, while "fresh_start" keeps them and writes matching opening entries into the emptied
 * ledgers. All valid branches end at the same done and commit; a refusal or an unknown section
 * throws before both.
 */
#include "database/data_sections.h"

#include <initializer_list>

#include "common/errors.h"
#include "common/time_text.h"
#include "database/backups.h"
#include "database/change_mark.h"
#include "database/stock_changes.h"

namespace tpos {
namespace {

// The documents, children before their parents, emptied by "fresh_start" and "all_business_data".
constexpr const char* kDocumentTables[] = {
    "customer_payment_allocations", "sale_return_items", "sale_returns",  "purchase_return_items",
    "purchase_returns",             "product_price_lots", "sale_items",   "purchase_items",
    "sales",                        "purchases",          "stocktake_items", "stocktakes",
    "inventory_movements",          "stock_changes",      "customer_ledger", "supplier_ledger",
    "expenses",                     "cash_entries",       "cash_closings",   "financial_reconciliations",
    "sync_outbox",                  "audit_log",
};

void emptyTable(Db& db, const char* table) { db.exec(std::string("DELETE FROM ") + quoteIdentifier(table)); }

void emptyTables(Db& db, std::initializer_list<const char*> tables) {
    for (const char* table : tables) emptyTable(db, table);
}

void emptyDocuments(Db& db) {
    for (const char* table : kDocumentTables) emptyTable(db, table);
}

// countSql must give one number. Callers ask before their first DELETE, so a refusal comes with
// nothing changed.
void refuseWhen(Db& db, const std::string& countSql, const char* message) {
    if (jsonInt(db.value(countSql)) > 0) throw BadState(message);
}

// Taught names and packaging levels point at products with no deletion rule of their own: they
// go just before the products, or no product could ever be deleted again.
void deleteProducts(Db& db) {
    // The subqueries read products, so these two statements must run while its rows are still
    // there; afterwards they would match nothing.
    db.exec("DELETE FROM product_aliases WHERE product_id IN (SELECT id FROM products)");
    db.exec("DELETE FROM product_packaging WHERE product_id IN (SELECT id FROM products)");
    db.exec("DELETE FROM products");
}

// The products keep the quantities these movements brought: their changes stay, with their times
// and documents, for a count heard of later to place as the shop's other computers place them and
// for the products' histories. Called while the documents are still there to name.
void removeMovements(Db& db, const char* condition) {
    // Both steps take the same condition and this one comes first, because after the DELETE no
    // movement would match it. The condition becomes part of the SQL text, so callers pass a
    // literal.
    keepMovedStock(db, condition);
    db.exec(std::string("DELETE FROM inventory_movements WHERE ") + condition);
}

// Each party's opening entry keeps the balance it had before its documents went.
void writeOpeningEntries(Db& db, const char* table, const std::vector<Row>& parties, const std::string& at) {
    // The table name settles the statement, the reference number's prefix and the sign; a name
    // other than customer_ledger is treated as the suppliers'.
    const bool customers = std::string(table) == "customer_ledger";
    const std::string sql = customers
        ? "INSERT INTO customer_ledger (customer_id, entry_type, reference_type, reference_id, reference_no, debit, "
          "credit, balance_after, note, created_at) VALUES (?, 'opening_balance', 'opening_balance', ?, ?, ?, ?, ?, ?, ?)"
        : "INSERT INTO supplier_ledger (supplier_id, entry_type, reference_type, reference_id, reference_no, debit, "
          "credit, balance_after, note, created_at) VALUES (?, 'opening_balance', 'opening_balance', ?, ?, ?, ?, ?, ?, ?)";
    for (const Row& party : parties) {
        const double balance = jsonDouble(party["balance"]);
        // A settled party needs no entry: the sum over its emptied ledger is already 0.
        if (balance == 0) continue;
        const long long id = jsonInt(party["id"]);
        // A customer owes the shop (debit side); the shop owes a supplier (credit side).
        const double owed = customers ? balance : -balance;
        // One side is filled and the other is 0. A customer balance of 150 is a debit of 150, one
        // of -20 a credit of 20; a supplier balance of 300 makes owed -300 and so a credit of 300,
        // which credit - debit turns back into 300.
        const double debit = owed > 0 ? owed : 0;
        const double credit = owed < 0 ? -owed : 0;
        db.exec(sql, {id, id, std::string(customers ? "OPEN-C-" : "OPEN-S-") + std::to_string(id), debit, credit,
                      balance, "رصيد افتتاحي بعد بدء جديد", at});
    }
}

}  // namespace

void deleteSection(Db& db, const std::string& section) {
    Transaction tx(db, Transaction::Mode::Exclusive);
    ChangeMarkSetAside marks(db);
    if (section == "fresh_start") {
        const std::vector<Row> customers = db.rows("SELECT id, balance FROM customers");
        const std::vector<Row> suppliers = db.rows("SELECT id, balance FROM suppliers");
        const std::string at = localTimeText(now());
        emptyDocuments(db);
        db.exec("UPDATE products SET quantity = 0");
        db.exec("INSERT OR REPLACE INTO settings (key, value) VALUES ('opening_balance', '0')");
        // Must follow emptyDocuments, which clears both ledgers and would take these entries too.
        // The parties' own rows keep their balances in this section; the entries account for them.
        writeOpeningEntries(db, "customer_ledger", customers, at);
        writeOpeningEntries(db, "supplier_ledger", suppliers, at);
    } else if (section == "all_business_data") {
        emptyDocuments(db);
        emptyTables(db, {"customers", "suppliers"});
        deleteProducts(db);
        emptyTables(db, {"categories", "units", "warehouses", "users"});
        Params keys;
        std::string places;
        // One placeholder per key, with a comma from the second on: three keys would give "?, ?,
        // ?". Settings under these keys survive, all others go.
        for (const std::string_view key : kComputerBoundSettingKeys) {
            keys.push_back(std::string(key));
            places += places.empty() ? "?" : ", ?";
        }
        db.exec("DELETE FROM settings WHERE key NOT IN (" + places + ")", keys);
        emptyTables(db, {"sync_metadata", "sync_failures"});
    } else if (section == "sales") {
        removeMovements(db, "reference_type IN ('sale', 'sale_return')");
        emptyTables(db, {"customer_payment_allocations", "sale_return_items", "sale_returns", "sale_items", "sales"});
        db.exec("DELETE FROM customer_ledger WHERE reference_type IN ('sale', 'sale_return')");
        // Cash entries are found by their category text, so the spelling here must be exactly the
        // one they were stored with.
        db.exec("DELETE FROM cash_entries WHERE category IN ('مبيعات', 'مرتجع مبيعات')");
        // Recomputed after the ledger's sale entries are gone: a remaining opening debit of 150
        // and a later credit of 50 give 100. SUM over no rows is null, hence the COALESCE to 0.
        db.exec("UPDATE customers SET balance = COALESCE((SELECT SUM(debit - credit) FROM customer_ledger "
                "WHERE customer_ledger.customer_id = customers.id), 0)");
    } else if (section == "purchases") {
        removeMovements(db, "reference_type IN ('purchase', 'purchase_return')");
        emptyTables(db, {"purchase_return_items", "purchase_returns", "purchase_items", "purchases"});
        db.exec("DELETE FROM supplier_ledger WHERE reference_type IN ('purchase', 'purchase_return')");
        db.exec("DELETE FROM cash_entries WHERE category IN ('مشتريات', 'مرتجع مشتريات')");
        // The signs are the reverse of the customers': a supplier's balance is what the shop owes,
        // so a credit adds to it.
        db.exec("UPDATE suppliers SET balance = COALESCE((SELECT SUM(credit - debit) FROM supplier_ledger "
                "WHERE supplier_ledger.supplier_id = suppliers.id), 0)");
    } else if (section == "customers") {
        // Sales without a customer do not stand in the way.
        refuseWhen(db, "SELECT COUNT(*) FROM sales WHERE customer_id IS NOT NULL",
                   "احذف بيانات المبيعات أولاً لأن هناك فواتير مرتبطة بالعملاء");
        emptyTables(db, {"customer_ledger", "customers"});
    } else if (section == "suppliers") {
        refuseWhen(db, "SELECT COUNT(*) FROM purchases WHERE supplier_id IS NOT NULL",
                   "احذف بيانات المشتريات أولاً لأن هناك فواتير مرتبطة بالموردين");
        emptyTables(db, {"supplier_ledger", "suppliers"});
    } else if (section == "products") {
        refuseWhen(db, "SELECT (SELECT COUNT(*) FROM sale_items) + (SELECT COUNT(*) FROM purchase_items)",
                   "احذف بيانات البيع والشراء أولاً لأن هناك فواتير مرتبطة بالمنتجات");
        emptyTables(db,
                    {"stocktake_items", "stocktakes", "inventory_movements", "stock_changes", "product_price_lots"});
        deleteProducts(db);
    } else if (section == "expenses") {
        emptyTables(db, {"expenses"});
        db.exec("DELETE FROM cash_entries WHERE category = 'مصروفات'");
    } else if (section == "cash") {
        db.exec("DELETE FROM cash_entries WHERE category IN ('إيداع يدوي', 'سحب يدوي')");
        emptyTables(db, {"cash_closings"});
    } else {
        throw InvalidArgument("قسم حذف غير صالح");
    }
    // done() precedes the commit, so whatever it changes in the database is part of the same
    // transaction.
    marks.done();
    tx.commit();
}

}  // namespace tpos
