// Order times on one computer: a file from before them, events from a computer still on the
// previous version, what the previous version reads of the new events, and the order clock kept
// through a restore.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <map>

#include "business/catalogue_rows.h"
#include "business/purchases.h"
#include "business/remote_events.h"
#include "business/sales.h"
#include "common/time_text.h"
#include "database/schema.h"
#include "database/app_database.h"
#include "database/backups.h"
#include "database/order_clock.h"
#include "database/restore.h"
#include "database/settings_store.h"
#include "support/older_versions.h"
#include "support/process_zone.h"
#include "support/table_dump.h"
#include "support/temp_db.h"

namespace tpos::test {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

class OrderTimesTest : public ::testing::Test {
protected:
    OrderTimesTest() { setClockForTesting([this] { return clock_; }); }
    ~OrderTimesTest() override { setClockForTesting({}); }
    // The clock at that UTC time of 14 March 2026 until moved again.
    void at(hours h, minutes m = 0min) { clock_ = TimePoint(sys_days{2026y / 3 / 14} + h + m); }

    Db& db() { return temp_.db(); }
    long long product(double stock) {
        return saveProduct(db(), {.product = Json{{"name", "حليب"}, {"sale_price", 5.0}, {"cost_price", 1.0},
                                                  {"quantity", stock}},
                                  .userId = 1});
    }
    void sell(long long productId, double quantity) {
        saveSale(db(), {.customerName = "عميل نقدي",
                        .items = {Json{{"product_id", productId}, {"cart_quantity", quantity}}},
                        .paid = 5 * quantity,
                        .paymentMethod = "نقدي",
                        .priceMode = "retail",
                        .userId = 1});
    }
    void count(long long productId, double counted) {
        confirmStocktake(db(), {.counts = {Json{{"product_id", productId}, {"counted_quantity", counted}}}, .userId = 1});
    }
    Json latestPayload(const char* entityType) {
        return Json::parse(jsonString(
            db().value("SELECT payload_json FROM sync_outbox WHERE entity_type = ? ORDER BY id DESC LIMIT 1",
                       {entityType})));
    }
    std::map<std::string, long long> tableCounts() {
        std::map<std::string, long long> counts;
        for (const Row& t : db().rows("SELECT name FROM sqlite_master WHERE type = 'table'")) {
            counts[jsonString(t.at("name"))] = rowCount(db(), jsonString(t.at("name")));
        }
        return counts;
    }

    TempDatabase temp_;

private:
    TimePoint clock_ = TimePoint(sys_days{2026y / 3 / 14} + 12h);
};

// A file of schema 20, written three hours east of UTC: its rows get the order times of their
// local times read in that zone, so a sale made after the upgrade at 18:30 stands after the
// count made before it at 18:00, and an event from a computer still on the previous version is
// placed by its local time read the same way.
TEST_F(OrderTimesTest, AFileOfSchema20TakesTheOrderTimesOfItsLocalTimes) {
    ProcessZone zone("<+03>-3");
    at(14h);
    const long long milk = product(100);
    at(14h, 30min);
    sell(milk, 2);
    at(15h);
    count(milk, 90);
    turnBackTo(db(), 20);
    EXPECT_EQ(db().value("SELECT confirmed_at FROM stocktakes"), "2026-03-14T18:00:00.000");
    auto before = tableCounts();
    before["settings"] += 3;  // the order clock, the latest order time heard, the clock against the platform's
    temp_.reopen();

    EXPECT_EQ(db().userVersion(), kSchemaVersion);
    EXPECT_EQ(tableCounts(), before);
    EXPECT_EQ(db().value("SELECT order_time FROM stocktakes"), "2026-03-14T15:00:00.000000Z");
    EXPECT_EQ(db().value("SELECT order_time FROM sales"), "2026-03-14T14:30:00.000000Z");
    EXPECT_EQ(db().value("SELECT group_concat(order_time, ' ') FROM (SELECT order_time FROM inventory_movements "
                         "ORDER BY id)"),
              "2026-03-14T14:00:00.000000Z 2026-03-14T14:30:00.000000Z 2026-03-14T15:00:00.000000Z");
    EXPECT_EQ(readSetting(db(), kOrderClockKey), "2026-03-14T15:00:00.000000Z");

    at(15h, 30min);
    sell(milk, 1);
    EXPECT_EQ(db().value("SELECT quantity FROM products WHERE id = ?", {milk}), 89.0);

    // A stock set by hand on a computer of the previous version, at 17:45 and at 18:45 there.
    const std::string uuid = jsonString(db().value("SELECT sync_uuid FROM products WHERE id = ?", {milk}));
    for (const auto& [id, local, difference] : {std::tuple{"e1", "2026-03-14T17:45:00.000", -2.0},
                                                std::tuple{"e2", "2026-03-14T18:45:00.000", -3.0}}) {
        Transaction tx(db());
        applyRemoteStockMovementEvent(db(), Json{{"event_uuid", id},
                                                 {"action", "stock_adjusted"},
                                                 {"product_uuid", uuid},
                                                 {"difference", difference},
                                                 {"unit_cost", 1.0},
                                                 {"created_at", local}});
        tx.commit();
    }
    // The count saw the first on the shelf (98 - 2 = 96 against 90); the second came after it. A
    // local time read here is only a guess: it places the change but moves no clock.
    EXPECT_EQ(db().value("SELECT system_quantity || ' -> ' || counted_quantity FROM stocktake_items"), "96.0 -> 90.0");
    EXPECT_EQ(db().value("SELECT quantity FROM products WHERE id = ?", {milk}), 86.0);
    EXPECT_EQ(readSetting(db(), kOrderClockKey), "2026-03-14T15:30:00.000000Z");
}

// Counts stored with a time that is no time (text of no time, an empty text, a time past what a
// clock holds), in a file of schema 20 (as their local time) and of schema 24 (as their order
// time, a change made meanwhile taken into the count): after the upgrade each stands at its own
// local time, or before everything, and every later change of its product moves the stock as a
// person counting by hand finds it.
class NoTimeCountsTest : public OrderTimesTest, public ::testing::WithParamInterface<int> {};

TEST_P(NoTimeCountsTest, ACountOfATimeNoClockHoldsKeepsEveryLaterChange) {
    const int version = GetParam();
    std::vector<long long> products;
    for (int i = 0; i < 3; ++i) {
        at(12h, minutes(i));
        products.push_back(product(100));
        count(products.back(), 90);
    }
    // Schema 20 kept local times only; a file of 24 took a count's order time as another computer
    // sent it.
    const std::array<const char*, 3> localTexts = {"غير وقت", "", "9999-12-31T00:00:00.000"};
    const std::array<const char*, 3> orderTexts = {"غير وقت", "2300-01-01T00:00:00.000000Z",
                                                   "9999-12-31T00:00:00.000000Z"};
    for (size_t i = 0; i < 3; ++i) {
        const Json stocktake = db().value("SELECT stocktake_id FROM stocktake_items WHERE product_id = ?", {products[i]});
        if (version == 20) {
            db().exec("UPDATE stocktakes SET created_at = ?, confirmed_at = ? WHERE id = ?",
                      {localTexts[i], localTexts[i], stocktake});
        } else {
            db().exec("UPDATE stocktakes SET order_time = ? WHERE id = ?", {orderTexts[i], stocktake});
        }
    }
    if (version == 24) {
        // A sale made while the count stood so: placed as the file then placed it.
        at(12h, 30min);
        for (const long long p : products) sell(p, 1);
    }
    turnBackTo(db(), version);
    temp_.reopen();
    at(13h);
    for (const long long p : products) sell(p, 1);
    for (const long long p : products) {
        EXPECT_EQ(db().value("SELECT quantity FROM products WHERE id = ?", {p}), version == 24 ? 88.0 : 89.0);
        EXPECT_EQ(db().value("SELECT system_quantity FROM stocktake_items WHERE product_id = ?", {p}), 100.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Schemas, NoTimeCountsTest, ::testing::Values(20, 24));

// What the previous version's replays read of each event is still in it.
TEST_F(OrderTimesTest, TheNewEventsKeepEveryMemberThePreviousVersionReads) {
    const long long milk = product(100);
    const long long nour = saveParty(db(), {.party = Json{{"name", "Nour"}}, .type = "supplier", .userId = 1});
    const long long ali = saveParty(db(), {.party = Json{{"name", "Ali"}}, .type = "customer", .userId = 1});
    saveProduct(db(), {.product = Json{{"name", "حليب"}, {"quantity", 120}}, .userId = 1, .productId = milk});
    const Json adjusted = latestPayload("stock_movement");
    saveSale(db(), {.customerId = ali,
                    .customerName = "Ali",
                    .items = {Json{{"product_id", milk}, {"cart_quantity", 2}}},
                    .paymentMethod = "آجل",
                    .priceMode = "retail",
                    .userId = 1});
    const Json sale = latestPayload("sale");
    const long long saleId = jsonInt(db().value("SELECT MAX(id) FROM sales"));
    returnSale(db(), {.items = {Json{{"sale_item_id", db().value("SELECT MAX(id) FROM sale_items")}, {"quantity", 1}}},
                      .saleId = saleId,
                      .userId = 1});
    const Json saleReturn = latestPayload("sale_return");
    const long long purchaseId = jsonInt(createPurchase(
        db(), {.items = {Json{{"product_id", milk}, {"quantity", 10}, {"cost_price", 1.0}}}, .supplierId = nour})["id"]);
    const Json purchase = latestPayload("purchase");
    returnPurchase(db(), {.items = {Json{{"purchase_item_id", db().value("SELECT MAX(id) FROM purchase_items")},
                                         {"quantity", 1}}},
                          .purchaseId = purchaseId});
    const Json purchaseReturn = latestPayload("purchase_return");
    count(milk, 100);
    const Json stocktake = latestPayload("stock_movement");
    sell(milk, 1);
    deleteSale(db(), {.id = jsonInt(db().value("SELECT MAX(id) FROM sales")), .userId = 1});
    const Json saleDeleted = latestPayload("sale");
    createPurchase(db(), {.items = {Json{{"product_id", milk}, {"quantity", 1}, {"cost_price", 1.0}}}, .supplierId = nour});
    deletePurchase(db(), {.id = jsonInt(db().value("SELECT MAX(id) FROM purchases")), .userId = 1});
    const Json purchaseDeleted = latestPayload("purchase");

    const std::vector<std::string> saleItem = {"product_uuid", "quantity", "conversion_factor", "base_quantity", "price",
                                               "cost_price",   "product_name", "total",         "sync_uuid",
                                               "sync_version"};
    struct Event {
        const char* name;
        const Json& payload;
        std::vector<std::string> members;
        const char* document;  // the member holding the document, if any
        std::vector<std::string> documentMembers;
        std::vector<std::string> itemMembers;
    };
    const Event events[] = {
        {"sale", sale, {"event_uuid", "aggregate_uuid", "action", "customer_uuid"}, "invoice",
         {"invoice_no", "customer_name", "total", "paid", "payment_method", "price_mode", "cost_total", "notes",
          "due_date", "created_at", "updated_at", "version", "sync_version"},
         saleItem},
        {"sale deleted", saleDeleted, {"event_uuid", "aggregate_uuid", "action", "invoice_no", "deleted_at"}},
        {"sale return", saleReturn, {"event_uuid", "aggregate_uuid", "sale_uuid"}, "return",
         {"return_no", "total", "refund_amount", "note", "created_at", "sync_version"},
         {"sale_item_uuid", "quantity", "product_name", "price", "cost_price", "total", "sync_uuid", "sync_version"}},
        {"purchase", purchase, {"event_uuid", "aggregate_uuid", "action", "supplier_uuid"}, "invoice",
         {"invoice_no", "supplier_name", "total", "paid", "payment_method", "notes", "due_date", "created_at",
          "updated_at", "version", "sync_version"},
         {"product_uuid", "quantity", "conversion_factor", "base_quantity", "cost_price", "sale_price",
          "wholesale_price", "product_name", "total", "sync_uuid", "sync_version"}},
        {"purchase deleted", purchaseDeleted, {"event_uuid", "aggregate_uuid", "action", "invoice_no", "deleted_at"}},
        {"purchase return", purchaseReturn, {"event_uuid", "aggregate_uuid", "purchase_uuid"}, "return",
         {"return_no", "total", "refund_amount", "note", "created_at", "sync_version"},
         {"purchase_item_uuid", "quantity", "cost_price", "product_cost_after", "product_name", "total", "sync_uuid",
          "sync_version"}},
        {"stocktake", stocktake, {"event_uuid", "aggregate_uuid", "action"}, "stocktake",
         {"stocktake_no", "note", "created_at", "confirmed_at", "sync_version"},
         {"product_uuid", "counted_quantity", "unit_cost", "sync_uuid", "sync_version"}},
        {"stock set by hand", adjusted,
         {"event_uuid", "action", "product_uuid", "difference", "unit_cost", "created_at"}},
    };
    for (const Event& e : events) {
        SCOPED_TRACE(e.name);
        for (const std::string& m : e.members) EXPECT_TRUE(e.payload.contains(m)) << m;
        if (e.document == nullptr) continue;
        for (const std::string& m : e.documentMembers) EXPECT_TRUE(e.payload[e.document].contains(m)) << m;
        ASSERT_FALSE(e.payload["items"].empty());
        for (const Json& item : e.payload["items"]) {
            for (const std::string& m : e.itemMembers) EXPECT_TRUE(item.contains(m)) << m;
        }
    }
}

// The order clock is this computer's own: a restored file, from whatever computer, never takes it
// back, and this computer's next change comes after every one the file holds.
TEST_F(OrderTimesTest, TheOrderClockNeverGoesBackAndFollowsARestoredFile) {
    const long long milk = product(100);
    at(13h);
    count(milk, 90);
    const std::string backup = _dumpText(db());
    EXPECT_EQ(backup.find("order_clock"), std::string::npos);

    // The clock put back an hour: the next change still comes after the last.
    at(12h);
    sell(milk, 1);
    EXPECT_EQ(db().value("SELECT order_time FROM sales"), "2026-03-14T13:00:00.000001Z");
    EXPECT_EQ(readSetting(db(), kOrderClockKey), "2026-03-14T13:00:00.000001Z");

    // Another computer that has heard of a change timed 13:30 takes this file, timed up to 13:00.
    TempDatabase other;
    setClockForTesting([] { return TimePoint(sys_days{2026y / 3 / 14} + 11h); });
    heardOrderTime(other.db(), "2026-03-14T13:30:00.000000Z");
    restoreBackupBytes(other.db(), backup);
    EXPECT_EQ(readSetting(other.db(), kOrderClockKey), "2026-03-14T13:30:00.000000Z");
    // This computer takes its own file back, older than its clock; then a file timed later.
    restoreBackupBytes(db(), backup);
    at(12h);
    EXPECT_EQ(readSetting(db(), kOrderClockKey), "2026-03-14T13:00:00.000001Z");
    const std::string newer = jsonText([&] {
        Json file = Json::parse(backup);
        for (Json& row : file["tables"]["stocktakes"]) row["order_time"] = "2026-03-14T14:00:00.000000Z";
        return file;
    }());
    // A file timed ahead of this computer's clock raises it to the latest time the file holds, and
    // its rows ahead of the clock come back to just after it, in their order.
    const auto times = [](Db& d) {
        return jsonString(d.value("SELECT group_concat(t, ' ') FROM (SELECT order_time AS t FROM inventory_movements "
                                  "UNION ALL SELECT order_time FROM stocktakes ORDER BY 1)"));
    };
    TempDatabase fresh;
    for (Db* d : {&db(), &fresh.db()}) {
        restoreBackupBytes(*d, newer);
        EXPECT_EQ(readSetting(*d, kOrderClockKey), "2026-03-14T14:00:00.000000Z");
        EXPECT_EQ(times(*d), "2026-03-14T11:00:00.000001Z 2026-03-14T11:00:00.000002Z 2026-03-14T11:00:00.000003Z");
    }
    sell(milk, 1);
    EXPECT_EQ(db().value("SELECT quantity FROM products WHERE id = ?", {milk}), 89.0);
}

}  // namespace
}  // namespace tpos::test
