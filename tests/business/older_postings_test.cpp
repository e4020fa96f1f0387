// Payments, account movements and expenses of a file from before posting events were kept: the
// upgrade keeps them as they are, and another computer's correction still finds each one, by its
// party and reference.
#include <gtest/gtest.h>

#include "business/cash_box.h"
#include "business/catalogue_rows.h"
#include "business/payments.h"
#include "business/remote_events.h"
#include "common/time_text.h"
#include "database/app_database.h"
#include "support/temp_db.h"

namespace tpos::test {
namespace {

// What an upgrade step since schema 20 added, taken away again.
constexpr const char* kBackTo20 = R"SQL(
DROP INDEX idx_inventory_product_order;
DROP INDEX idx_stock_changes_product;
CREATE INDEX idx_stock_changes_product ON stock_changes(product_id, placed_at);
ALTER TABLE sales DROP COLUMN order_time;
ALTER TABLE purchases DROP COLUMN order_time;
ALTER TABLE sale_returns DROP COLUMN order_time;
ALTER TABLE purchase_returns DROP COLUMN order_time;
ALTER TABLE stocktakes DROP COLUMN order_time;
ALTER TABLE inventory_movements DROP COLUMN order_time;
ALTER TABLE stock_changes DROP COLUMN order_time;
ALTER TABLE sales DROP COLUMN version_order_time;
ALTER TABLE sales DROP COLUMN version_event_uuid;
ALTER TABLE purchases DROP COLUMN version_order_time;
ALTER TABLE purchases DROP COLUMN version_event_uuid;
DROP INDEX idx_customer_ledger_event;
DROP INDEX idx_supplier_ledger_event;
ALTER TABLE customer_ledger DROP COLUMN event_uuid;
ALTER TABLE customer_ledger DROP COLUMN version_order_time;
ALTER TABLE customer_ledger DROP COLUMN version_event_uuid;
ALTER TABLE supplier_ledger DROP COLUMN event_uuid;
ALTER TABLE supplier_ledger DROP COLUMN version_order_time;
ALTER TABLE supplier_ledger DROP COLUMN version_event_uuid;
ALTER TABLE expenses DROP COLUMN version_order_time;
ALTER TABLE expenses DROP COLUMN version_event_uuid;
DELETE FROM settings WHERE key = 'order_clock';
PRAGMA user_version = 20;
)SQL";

constexpr const char* kMoney =
    "SELECT 'customer', id, customer_id, entry_type, reference_no, debit, credit, note FROM customer_ledger UNION ALL "
    "SELECT 'supplier', id, supplier_id, entry_type, reference_no, debit, credit, note FROM supplier_ledger UNION ALL "
    "SELECT 'cash', id, type, category, reference, amount, description, sync_uuid FROM cash_entries UNION ALL "
    "SELECT 'expense', id, category, amount, active, note, sync_uuid, sync_version FROM expenses";

// A file of schema 20 and one of this version, each holding Sara's payment of 50 and 7 put on her
// account made here, a payment of 40 to Nour made on another computer, and the rent of 30. Each
// opens with them as they were; a correction made on another computer then finds each payment
// and movement, though the file of schema 20 never kept the events that posted them.
TEST(OlderPostingsTest, AFileUpgradesWithItsMoneyKeptAndEachPostingStaysCorrectable) {
    using namespace std::chrono;
    setClockForTesting([] { return TimePoint(sys_days{2026y / 3 / 14} + 9h); });
    struct ClockBack {
        ~ClockBack() { setClockForTesting({}); }
    } clockBack;
    for (const int version : {20, 23}) {
        SCOPED_TRACE(version);
        TempDatabase temp;
        Db& db = temp.db();
        const long long sara =
            saveParty(db, {.party = Json{{"name", "Sara"}}, .type = "customer", .userId = 1});
        const long long nour = saveParty(db, {.party = Json{{"name", "Nour"}}, .type = "supplier", .userId = 1});
        customerPayment(db, {.amount = 50, .customerId = sara});
        customerManualMovement(db, {.amount = 7, .customerId = sara, .debit = true, .note = "سلفة"});
        addExpense(db, {.amount = 30, .category = "إيجار", .date = "2026-03-14"});
        const Json saraUuid = db.value("SELECT sync_uuid FROM customers WHERE id = ?", {sara});
        const Json nourUuid = db.value("SELECT sync_uuid FROM suppliers WHERE id = ?", {nour});
        {
            Transaction tx(db);
            applyRemoteMoneyEvent(db, "supplier_payment", Json{{"event_uuid", "posted-elsewhere"},
                                                               {"supplier_uuid", nourUuid},
                                                               {"amount", 40},
                                                               {"reference", "SP-1"},
                                                               {"created_at", "2026-03-14T09:00:00.000"}});
            tx.commit();
        }
        const auto posted = [&](const char* ledger, const char* type) {
            return *db.row(std::string("SELECT * FROM ") + ledger + " WHERE entry_type = ?", {type});
        };
        const Row payment = posted("customer_ledger", "payment");
        const Row advance = posted("customer_ledger", "manual");
        const Row paid = posted("supplier_ledger", "payment");
        const Json expense = db.value("SELECT sync_uuid FROM expenses");
        if (version == 20) db.script(kBackTo20);
        const std::vector<Row> money = db.rows(kMoney);
        temp.reopen();

        Db& upgraded = temp.db();
        EXPECT_EQ(upgraded.userVersion(), 23);
        EXPECT_EQ(upgraded.rows(kMoney), money);
        EXPECT_EQ(upgraded.value("SELECT COUNT(*) FROM customer_ledger WHERE event_uuid IS NULL"),
                  version == 20 ? 2 : 0);

        // Another computer's corrections, naming each posting by its event and its reference.
        const auto correction = [](const Json& party, const char* partyKey, const Row& entry, const char* action) {
            return Json{{"event_uuid", std::string("correction-") + jsonString(entry.at("reference_no"))},
                        {"action", action},
                        {partyKey, party},
                        {"posting_event", entry.at("event_uuid")},
                        {"reference", entry.at("reference_no")},
                        {"order_time", "2026-03-14T10:00:00.000000Z"}};
        };
        Json saraPaid = correction(saraUuid, "customer_uuid", payment, "edited");
        saraPaid["new_amount"] = 5;
        Json nourPaid = correction(nourUuid, "supplier_uuid", paid, "edited");
        nourPaid["new_amount"] = 30;
        {
            Transaction tx(upgraded);
            applyRemoteMoneyEvent(upgraded, "customer_payment", saraPaid);
            applyRemoteMoneyEvent(upgraded, "supplier_payment", nourPaid);
            applyRemoteMoneyEvent(upgraded, "customer_adjustment",
                                  correction(saraUuid, "customer_uuid", advance, "deleted"));
            applyRemoteMoneyEvent(upgraded, "expense", Json{{"event_uuid", "expense-deleted"},
                                                            {"aggregate_uuid", expense},
                                                            {"action", "deleted"},
                                                            {"order_time", "2026-03-14T10:00:00.000000Z"}});
            tx.commit();
        }
        EXPECT_EQ(upgraded.value("SELECT balance FROM customers WHERE id = ?", {sara}), -5.0);
        EXPECT_EQ(upgraded.value("SELECT balance FROM suppliers WHERE id = ?", {nour}), -30.0);
        EXPECT_EQ(upgraded.value("SELECT SUM(CASE WHEN type = 'قبض' THEN amount ELSE -amount END) FROM cash_entries"),
                  5.0 - 30.0);
        EXPECT_EQ(upgraded.value("SELECT active FROM expenses"), 0);
    }
}

}  // namespace
}  // namespace tpos::test
