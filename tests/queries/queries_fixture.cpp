/*
 * Gives the query tests a known starting point and the helpers to build on it. SetUp() stops the
 * clock and seeds customers, suppliers and products, and TearDown() lets go of the clock again. In
 * between, a test calls add() with just the columns it cares about and uses the returned id to
 * link further rows. The defaults in add() refer to the seeded parties and products, so the two
 * have to be changed together.
 */
#include "queries_fixture.h"

#include <QDateTime>

#include <chrono>
#include <map>

namespace tpos::test {

void QueriesTest::SetUp() {
    // Times stamped during a test become predictable: a reconciliation is stored with
    // 2026-03-14T09:00:00.000.
    setClockForTesting([] { return at(2026, 3, 14, 9); });
    // The ids are explicit because tests and constants such as kJuice rely on them. They start at
    // 4 for products, as the sample products the tests expect hold 1 to 3. The negative balances,
    // the archived rows and the tea in warehouse 2 are there for queries to leave out or include.
    db().script(R"SQL(
INSERT INTO customers (id, name, phone, created_at, active, balance) VALUES
  (1, 'Ali', '0790', '2026-01-01T08:00:00.000', 1, 500),
  (2, 'Sara', '0791', '2026-01-02T08:00:00.000', 1, -600),
  (3, 'Omar', NULL, '2026-01-03T08:00:00.000', 0, 80);
INSERT INTO suppliers (id, name, created_at, active, balance) VALUES
  (1, 'Nour', '2026-01-01T08:00:00.000', 1, 200),
  (2, 'Hadi', '2026-01-01T08:00:00.000', 1, -50);
INSERT INTO products (id, name, barcode, category, sale_price, cost_price, quantity, low_stock, active, created_at,
                      warehouse_id) VALUES
  (4, 'عصير برتقال', '6291001', 'مشروبات', 2.5, 1.5, 100, 5, 1, '2026-01-01T08:00:00.000', 1),
  (5, 'ماء', '6291002', 'مشروبات', 30, 2, 3, 5, 1, '2026-01-01T08:00:00.000', 1),
  (6, 'صابون', NULL, 'عام', 1, 0.5, 10, 5, 0, '2026-01-01T08:00:00.000', 1),
  (7, 'شاي', '6291007', 'عام', 4, 3, 20, 5, 1, '2026-01-01T08:00:00.000', 2);
)SQL");
}

// Without this the fixed time would carry over into tests that run later in the same process.
void QueriesTest::TearDown() { setClockForTesting({}); }

// Inserts one row made of the table's defaults overlaid with the given values, and returns what
// insert() gives back, which the tests use as the new row's id.
long long QueriesTest::add(const std::string& table, const Json& values) {
    static const std::map<std::string, Json> defaults = {
        {"sales", {{"customer_name", "عميل نقدي"}, {"total", 0}, {"paid", 0}, {"payment_method", "نقدي"},
                   {"created_at", "2026-03-10T10:00:00.000"}, {"status", "completed"}}},
        {"sale_items", {{"product_name", "عصير برتقال"}, {"product_id", kJuice}, {"quantity", 1}, {"price", 0},
                        {"total", 0}}},
        {"sale_returns", {{"total", 0}, {"created_at", "2026-03-10T10:00:00.000"}}},
        {"sale_return_items", {{"sale_item_id", 1}, {"product_id", kJuice}, {"product_name", "عصير برتقال"},
                               {"quantity", 1}, {"price", 0}, {"total", 0}}},
        {"purchases", {{"supplier_name", "Nour"}, {"supplier_id", kNour}, {"total", 0},
                       {"created_at", "2026-03-01T10:00:00.000"}}},
        {"purchase_items", {{"product_id", kJuice}, {"product_name", "عصير برتقال"}, {"quantity", 1},
                            {"cost_price", 0}, {"total", 0}}},
        {"purchase_returns", {{"supplier_id", kNour}, {"total", 0}, {"created_at", "2026-03-02T10:00:00.000"}}},
        {"purchase_return_items", {{"product_id", kJuice}, {"product_name", "عصير برتقال"}, {"quantity", 1},
                                   {"cost_price", 0}, {"total", 0}}},
        {"customer_ledger", {{"customer_id", kAli}, {"entry_type", "payment"}, {"reference_type", "payment"},
                             {"balance_after", 0}, {"created_at", "2026-03-10T10:00:00.000"}}},
        {"supplier_ledger", {{"supplier_id", kNour}, {"entry_type", "payment"}, {"reference_type", "payment"},
                             {"balance_after", 0}, {"created_at", "2026-03-10T10:00:00.000"}}},
        {"customer_payment_allocations", {{"customer_id", kAli}, {"created_at", "2026-03-10T10:00:00.000"}}},
        {"expenses", {{"category", "كهرباء"}, {"amount", 0}, {"expense_date", "2026-03-10"},
                      {"created_at", "2026-03-10T10:00:00.000"}}},
        {"cash_entries", {{"type", "قبض"}, {"category", "مبيعات"}, {"amount", 0},
                          {"created_at", "2026-03-10T10:00:00.000"}}},
        {"inventory_movements", {{"product_id", kJuice}, {"movement_type", "in"}, {"reference_type", "purchase"},
                                 {"balance_after", 0}, {"created_at", "2026-03-10T10:00:00.000"}}},
        {"product_price_lots", {{"product_id", kJuice}, {"wholesale_price", 0}, {"created_at", "2026-01-01T08:00:00.000"}}},
        {"audit_log", {{"action", "create"}, {"entity_type", "sale"}, {"created_at", "2026-03-10T10:00:00.000"}}},
    };
    Json row = Json::object();
    // A table without an entry is no error: its row then consists of the given values alone.
    auto d = defaults.find(table);
    if (d != defaults.end()) row = d->second;
    // Given values win over defaults: {"total", 100} for a sale changes the total and leaves it
    // completed and dated 10 March.
    for (auto it = values.begin(); it != values.end(); ++it) row[it.key()] = it.value();
    // Unique document numbers unless a test names them.
    static long long serial = 0;
    // This has to follow the overlay, because emplace() adds the key only if it is absent, so a
    // test's own "11" stays. The serial rises even then, and it runs on across tests, so a
    // generated number is not one to expect in a result.
    if (table == "sales" || table == "purchases") row.emplace("invoice_no", "N-" + std::to_string(++serial));
    if (table == "sale_returns" || table == "purchase_returns") row.emplace("return_no", "R-" + std::to_string(++serial));
    return db().insert(table, row);
}

// The parts are read as local time, so 9 o'clock here is 9 o'clock in the stored text whatever the
// machine's time zone. They must form a valid date and time.
TimePoint QueriesTest::at(int year, int month, int day, int hour, int minute, int second) {
    const QDateTime local(QDate(year, month, day), QTime(hour, minute, second));
    return TimePoint(std::chrono::milliseconds(local.toMSecsSinceEpoch()));
}

// Returns the keys in the order the object holds them, which lets tests check the order of members
// as well as their presence.
std::vector<std::string> keysOf(const Json& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

}  // namespace tpos::test
