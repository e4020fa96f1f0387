// Payments, account movements and expenses of a file from before posting events were kept: another
// computer's correction still finds each one, by its party and reference.
#include <gtest/gtest.h>

#include "business/cash_box.h"
#include "business/catalogue_rows.h"
#include "business/payments.h"
#include "business/remote_events.h"
#include "common/time_text.h"
#include "database/app_database.h"
#include "database/schema.h"
#include "support/older_versions.h"
#include "support/temp_db.h"

namespace tpos::test {
namespace {

// A file of schema 20 and one of this version, each holding Sara's payment of 50 and 7 put on her
// account made here, a payment of 40 to Nour made on another computer, and the rent of 30: a
// correction made on another computer finds each payment and movement, though the file of schema
// 20 never kept the events that posted them.
TEST(OlderPostingsTest, AFileUpgradesWithItsMoneyKeptAndEachPostingStaysCorrectable) {
    using namespace std::chrono;
    setClockForTesting([] { return TimePoint(sys_days{2026y / 3 / 14} + 9h); });
    struct ClockBack {
        ~ClockBack() { setClockForTesting({}); }
    } clockBack;
    for (const int version : {20, 24}) {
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
        if (version == 20) turnBackTo(db, 20);
        temp.reopen();

        Db& upgraded = temp.db();
        EXPECT_EQ(upgraded.userVersion(), kSchemaVersion);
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
