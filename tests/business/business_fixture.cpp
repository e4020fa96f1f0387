/*
 * Prepares and checks the database that the business tests share. SetUp installs a clock that can
 * be foretold and then writes the seed rows; the tests add suppliers or an allocated payment when
 * they need them. The readers turn stock, price layers, the newest row or the newest event into
 * values that are easy to compare. Two helpers judge event payloads: one lists the members
 * expected, the other looks for local ids. TearDown gives the clock back and then checks the kept
 * ledger sums of all parties, so each test also checks the ledgers, whatever its subject.
 */
#include "business_fixture.h"

#include <chrono>
#include <cstdio>
#include <memory>

#include "common/time_text.h"
#include "database/ledger_sums.h"

namespace tpos::test {

void BusinessTest::SetUp() {
    using namespace std::chrono;
    // The clock function may be copied, so the counter is shared and not captured by value. The
    // first reading is 09:00:00.000 and the next 09:00:00.001, so no two readings in a test are
    // equal.
    auto tick = std::make_shared<long long>(0);
    setClockForTesting([tick] { return TimePoint(sys_days{2026y / 3 / 14} + 9h) + milliseconds((*tick)++); });
    // The layers of a product add up to its stock: 60 + 40 = 100 for product 4 and 20 + 28 = 48
    // for product 5. Keep them equal when changing a quantity.
    db().script(R"SQL(
INSERT INTO products (id, name, sku, barcode, category, sale_price, cost_price, quantity, unit, active, created_at,
                      wholesale_price, sale_factor, sync_uuid) VALUES
  (4, 'عصير', 'J-1', '111', 'عام', 2.5, 1.5, 100, 'قطعة', 1, '2026-01-01T08:00:00.000', 2.0, 1, 'uuid-product-4'),
  (5, 'ماء', 'W-1', '222', 'عام', 30.0, 2.0, 48, 'قطعة', 1, '2026-01-01T08:00:00.000', 26.0, 12, 'uuid-product-5'),
  (6, 'صابون', 'S-1', NULL, 'عام', 1.0, 0.5, 10, 'قطعة', 0, '2026-01-01T08:00:00.000', 0, 1, 'uuid-product-6');
INSERT INTO product_price_lots (product_id, retail_price, wholesale_price, quantity_remaining, created_at) VALUES
  (4, 2.5, 2.0, 60, '2026-01-01T08:00:00.000'),
  (4, 2.75, 2.0, 40, '2026-01-02T08:00:00.000'),
  (5, 30.0, 26.0, 20, '2026-01-01T08:00:00.000'),
  (5, 28.0, 26.0, 28, '2026-01-02T08:00:00.000');
INSERT INTO customers (id, name, phone, created_at, active, balance, sync_uuid) VALUES
  (1, 'Ali', '0790', '2026-01-01T08:00:00.000', 1, 0, 'uuid-customer-1'),
  (2, 'Sara', NULL, '2026-01-01T08:00:00.000', 1, 0, 'uuid-customer-2'),
  (3, 'Omar', NULL, '2026-01-01T08:00:00.000', 0, 0, 'uuid-customer-3');
)SQL");
}

void BusinessTest::TearDown() {
    setClockForTesting({});
    // Whatever the test did to the ledgers, by operations or by plain statements, the kept sums
    // are still those SUM gives.
    for (const auto& [side, parties, sum] :
         {std::tuple{LedgerSide::Customer, "SELECT id FROM customers",
                     "SELECT COALESCE(SUM(debit - credit), 0) FROM customer_ledger WHERE customer_id = ?"},
          std::tuple{LedgerSide::Supplier, "SELECT id FROM suppliers",
                     "SELECT COALESCE(SUM(credit - debit), 0) FROM supplier_ledger WHERE supplier_id = ?"}}) {
        // Archived parties are included, and one with no entries must give 0. The two sides have
        // opposite signs: a customer debited 10 and credited 4 stands at 6, a supplier credited 10
        // and debited 4 also at 6.
        for (const Row& party : db().rows(parties)) {
            EXPECT_EQ(ledgerSum(db(), side, jsonInt(party["id"])), jsonDouble(db().value(sum, {party["id"]})))
                << "kept ledger sum of party " << party["id"];
        }
    }
}

double BusinessTest::stock(long long productId) {
    return jsonDouble(db().value("SELECT quantity FROM products WHERE id = ?", {productId}));
}

std::string BusinessTest::layers(long long productId) {
    std::string out;
    for (const Row& r : db().rows(
             "SELECT quantity_remaining, retail_price FROM product_price_lots WHERE product_id = ? ORDER BY id",
             {productId})) {
        // %g keeps six significant digits: 2.75 prints as it is, but 1234567 would become
        // 1.23457e+06. Use this for small quantities and prices.
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s%g@%g", out.empty() ? "" : " ", jsonDouble(r["quantity_remaining"]),
                      jsonDouble(r["retail_price"]));
        out += buf;
    }
    return out;
}

// The row is dereferenced unchecked, so the table must hold at least one; the tests check the
// count first where that is in doubt.
Row BusinessTest::lastRow(const std::string& table) {
    return *db().row("SELECT * FROM " + quoteIdentifier(table) + " ORDER BY id DESC LIMIT 1");
}

Json BusinessTest::lastPayload() { return Json::parse(jsonString(lastRow("sync_outbox")["payload_json"])); }

std::vector<std::string> eventKeys(Db& db, const std::string& table, const std::vector<std::string>& extra) {
    std::vector<std::string> keys;
    for (const std::string& c : db.columns(table)) {
        // Each column is passed alone through the filter for event rows, and an empty result means
        // the filter drops it. The expected names thus follow the table when it gains a column.
        if (_financialRowPayload(Json{{c, 0}}).empty()) continue;
        keys.push_back(c);
    }
    keys.insert(keys.end(), extra.begin(), extra.end());
    return keys;
}

bool holdsLocalId(const Json& value) {
    // Built once; only the names count, the zeros are never read. The list is kept apart from the
    // filter used by eventKeys, so it can catch a local id which that filter lets through.
    static const Json probe = [] {
        Json all = Json::object();
        for (const char* key : {"id", "sale_id", "purchase_id", "product_id", "customer_id", "supplier_id", "return_id",
                                "purchase_return_id", "sale_item_id", "purchase_item_id", "stocktake_id", "user_id",
                                "sync_state"})
            all[key] = 0;
        return all;
    }();
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (probe.contains(it.key()) || holdsLocalId(it.value())) return true;
        }
    }
    if (value.is_array()) {
        for (const Json& v : value)
            if (holdsLocalId(v)) return true;
    }
    return false;
}

// The ids are written out because kNour, kHadi and kRami refer to them.
void BusinessTest::addSuppliers() {
    db().script(R"SQL(
INSERT INTO suppliers (id, name, balance, active, created_at, sync_uuid) VALUES
  (1, 'Nour', 0, 1, '2026-01-01T08:00:00.000', 'uuid-supplier-1'),
  (2, 'Hadi', 0, 1, '2026-01-01T08:00:00.000', 'uuid-supplier-2'),
  (3, 'Rami', 0, 0, '2026-01-01T08:00:00.000', 'uuid-supplier-3');
)SQL");
}

// Reads the balance kept on the party row; it is not worked out from the ledger.
double BusinessTest::balance(const char* table, long long id) {
    return jsonDouble(db().value("SELECT balance FROM " + quoteIdentifier(table) + " WHERE id = ?", {id}));
}

void BusinessTest::allocatedPayment(long long customerId, long long saleId, double amount) {
    db().exec("INSERT INTO customer_ledger (customer_id, entry_type, reference_type, reference_id, reference_no, debit, "
              "credit, balance_after, created_at) VALUES (?, 'payment', 'payment', 0, 'CP-1', 0, ?, 0, ?)",
              {customerId, amount, "2026-03-14T08:00:00.000"});
    // Read before the next insert, which would replace it with the id of the allocation.
    const long long ledgerId = db().lastInsertId();
    db().exec("INSERT INTO customer_payment_allocations (ledger_id, customer_id, sale_id, amount, created_at) "
              "VALUES (?, ?, ?, ?, ?)",
              {ledgerId, customerId, saleId, amount, "2026-03-14T08:00:00.000"});
}

}  // namespace tpos::test
