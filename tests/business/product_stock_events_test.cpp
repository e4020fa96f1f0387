// Stock set by hand in the product editor reaches the other devices as a stock event, and the
// replay of a purchase edit or deletion takes what the sending device allowed.
#include "business/catalogue_rows.h"
#include "business/purchases.h"
#include "business/remote_events.h"
#include "common/errors.h"
#include "replay_fixture.h"
#include "support/shop_books.h"

namespace tpos::test {
namespace {

class ProductStockEventsTest : public RemoteEventsTest {
protected:
    void SetUp() override {
        RemoteEventsTest::SetUp();
        // Both devices hold the catalogue as the platform gave it.
        for (Db* d : {&db(), &b()}) d->exec("UPDATE products SET sync_state = 'synced'");
    }
    // The product editor saving a product with this stock.
    void setStock(Db& d, long long product, double quantity, double cost) {
        saveProduct(d, {.product = Json{{"name", jsonString(d.value("SELECT name FROM products WHERE id = ?", {product}))},
                                        {"quantity", quantity},
                                        {"cost_price", cost}},
                        .userId = 1,
                        .productId = product});
    }
    std::vector<Row> queued(long long after) {
        return db().rows("SELECT entity_type, operation_type, payload_json FROM sync_outbox WHERE id > ? ORDER BY id",
                         {after});
    }
    long long lastOutboxId() { return jsonInt(db().value("SELECT COALESCE(MAX(id), 0) FROM sync_outbox")); }
    static std::string stockOf(Db& d, const std::string& uuid) {
        return jsonText(d.value("SELECT quantity FROM products WHERE sync_uuid = ?", {uuid}));
    }
};

TEST_F(ProductStockEventsTest, AnEditedStockQueuesItsDifferenceBeforeTheRowAndRemembersTheEvent) {
    long long mark = lastOutboxId();
    setStock(db(), kJuice, 120, 1.25);
    std::vector<Row> rows = queued(mark);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["entity_type"], "stock_movement");
    EXPECT_EQ(rows[0]["operation_type"], "event");
    EXPECT_EQ(rows[1]["entity_type"], "product");
    const Json event = Json::parse(jsonString(rows[0]["payload_json"]));
    EXPECT_EQ(keysOf(event), (std::vector<std::string>{"event_uuid", "action", "product_uuid", "difference",
                                                       "unit_cost", "created_at", "order_time"}));
    EXPECT_EQ(event["action"], "stock_adjusted");
    EXPECT_EQ(event["product_uuid"], "uuid-product-4");
    EXPECT_EQ(event["difference"], 20.0);
    EXPECT_EQ(event["unit_cost"], 1.25);
    EXPECT_EQ(event["created_at"], lastRow("inventory_movements")["created_at"]);
    // Recorded where the replays record theirs: this device's own event, read again after a
    // restore, is recognised.
    EXPECT_EQ(db().value("SELECT entity_type FROM assistant_operations WHERE request_id = ?",
                         {"remote-event:" + jsonString(event["event_uuid"])}),
              "stock_movement");
    const std::string before = dump();
    Transaction tx(db());
    _applyRemote(db(), Json{{"entityType", "stock_movement"}, {"payload", event}}, std::nullopt);
    tx.commit();
    EXPECT_EQ(dump(), before);

    // Down by 25: a negative difference. The same stock, or an edit that names none: no event.
    mark = lastOutboxId();
    setStock(db(), kJuice, 95, 1.25);
    setStock(db(), kJuice, 95, 1.5);
    saveProduct(db(), {.product = Json{{"name", "عصير"}, {"sale_price", 3}}, .userId = 1, .productId = kJuice});
    rows = queued(mark);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(Json::parse(jsonString(rows[0]["payload_json"]))["difference"], -25.0);
    for (size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i]["entity_type"], "product") << i;

    // A new product's opening stock, and a product never queued before (a new file's sample, a
    // file from before synchronisation), travel in the row that first carries them.
    mark = lastOutboxId();
    saveProduct(db(), {.product = Json{{"name", "قهوة"}, {"quantity", 12}}, .userId = 1});
    db().exec("UPDATE products SET sync_state = 'local' WHERE id = ?", {kWater});
    setStock(db(), kWater, 60, 2);
    rows = queued(mark);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["entity_type"], "product");
    EXPECT_EQ(rows[1]["entity_type"], "product");
    EXPECT_EQ(Json::parse(jsonString(rows[1]["payload_json"]))["quantity"], 60.0);
    // Once queued, it is known elsewhere: the next change travels as a difference.
    mark = lastOutboxId();
    setStock(db(), kWater, 50, 2);
    EXPECT_EQ(queued(mark).front()["entity_type"], "stock_movement");
}

TEST_F(ProductStockEventsTest, TheReplayAddsTheDifferenceUnderThisDevicesOwnReferenceOnce) {
    // The new product gets another id there than here.
    saveProduct(b(), {.product = Json{{"name", "شاي"}}, .userId = 1});
    const long long coffee = saveProduct(db(), {.product = Json{{"name", "قهوة"}, {"quantity", 12}}, .userId = 1});
    const std::string uuid = jsonString(db().value("SELECT sync_uuid FROM products WHERE id = ?", {coffee}));
    setStock(db(), coffee, 20, 3.5);
    setStock(db(), kJuice, 90, 1.5);
    saveSale(b(), sale(kJuice, 4, 10));  // meanwhile there: the hand-set stock is a difference
    EXPECT_EQ(deliver(stream()), 0);

    EXPECT_EQ(stockOf(b(), uuid), "20.0");
    EXPECT_EQ(stockOf(b(), "uuid-product-4"), "86.0");
    const long long there = jsonInt(b().value("SELECT id FROM products WHERE sync_uuid = ?", {uuid}));
    EXPECT_NE(there, coffee);
    EXPECT_EQ(jsonText(*b().row("SELECT product_id, movement_type, reference_type, reference_id, reference_no, "
                                "quantity_in, quantity_out, balance_after, unit_cost, user_id FROM inventory_movements "
                                "WHERE product_id = ?",
                                {there})),
              R"({"product_id":)" + std::to_string(there) +
                  R"(,"movement_type":"adjustment","reference_type":"adjustment","reference_id":)" +
                  std::to_string(there) + R"(,"reference_no":"PRODUCT-)" + std::to_string(there) +
                  R"(","quantity_in":8.0,"quantity_out":0.0,"balance_after":20.0,"unit_cost":3.5,"user_id":null})");
    EXPECT_EQ(jsonText(*b().row("SELECT quantity_in, quantity_out, balance_after FROM inventory_movements "
                                "WHERE product_id = ? AND movement_type = 'adjustment'",
                                {kJuice})),
              R"({"quantity_in":0.0,"quantity_out":10.0,"balance_after":86.0})");
    EXPECT_EQ(rowCount(b(), "sync_outbox"), outboxAtCopy_ + 2);  // b's own product and sale only

    const std::string once = books(b());
    const long long movements = rowCount(b(), "inventory_movements");
    EXPECT_EQ(deliver(stream()), 0);
    EXPECT_EQ(books(b()), once);
    EXPECT_EQ(rowCount(b(), "inventory_movements"), movements);
}

TEST_F(ProductStockEventsTest, AStockEventWaitsForItsProductAndRefusesWhatItCannotRead) {
    const Json event{{"event_uuid", "e-1"},
                     {"action", "stock_adjusted"},
                     {"product_uuid", "not-here"},
                     {"difference", 3},
                     {"unit_cost", 1},
                     {"created_at", "2026-03-14T10:00:00.000"}};
    const std::string before = dumpTables(b());
    expectError<FormatError>([&] { replay("stock_movement", event); }, "منتج حركة المخزون لم يصل بعد");
    Json malformed = event;
    malformed["product_uuid"] = "uuid-product-4";
    malformed["difference"] = "3";
    EXPECT_THROW(replay("stock_movement", malformed), TypeError);
    for (const char* missing : {"event_uuid", "difference"}) {
        Json without = event;
        without["product_uuid"] = "uuid-product-4";
        without.erase(missing);
        expectError<FormatError>([&] { replay("stock_movement", without); }, "حركة المخزون السحابية غير صالحة");
    }
    EXPECT_EQ(dumpTables(b()), before);
}

TEST_F(ProductStockEventsTest, AReplayedPurchaseEditOrDeletionTakesTheStockBelowZeroAndKeepsACost) {
    // Bought here and there; there, 10 of the 13 chargers are sold, 2 of them from this purchase.
    constexpr long long kCharger = 3;  // stock 8, cost 7, one layer 8@12
    auto buy = [&](double quantity, OptionalId id) {
        return jsonInt(createPurchase(db(), {.items = {Json{{"product_id", kCharger},
                                                            {"quantity", quantity},
                                                            {"cost_price", 6},
                                                            {"conversion_factor", 1}}},
                                             .supplierId = kNour,
                                             .userId = 1,
                                             .purchaseId = id})["id"]);
    };
    const long long bought = buy(5, std::nullopt);
    EXPECT_EQ(deliver(stream()), 0);
    saveSale(b(), sale(kCharger, 10, 120));
    const long long there = jsonInt(b().value("SELECT id FROM purchases"));
    // Locally each check still holds there.
    expectError<BadState>([&] { deletePurchase(b(), {.id = there, .userId = 1}); },
                          "لا يمكن تعديل الفاتورة لأن جزءاً من شاحن هاتف تم بيعه. استعمل مرتجع شراء لتصحيح الكمية "
                          "أو السعر، فهو يحفظ ما بيع كما حصل.");

    buy(4, bought);  // 3 - 5 + 4 there
    EXPECT_EQ(deliver(stream()), 0);
    EXPECT_EQ(b().value("SELECT quantity FROM products WHERE id = ?", {kCharger}), 2.0);
    EXPECT_EQ(b().value("SELECT cost_price FROM products WHERE id = ?", {kCharger}), 6.0);

    // The line there from before the replaced cost was kept: the cost stays as it is, never 0.
    b().exec("UPDATE purchase_items SET replaced_cost = NULL");
    deletePurchase(db(), {.id = bought, .userId = 1});
    EXPECT_EQ(deliver(stream()), 0);
    EXPECT_EQ(b().value("SELECT quantity FROM products WHERE id = ?", {kCharger}), -2.0);
    EXPECT_EQ(b().value("SELECT cost_price FROM products WHERE id = ?", {kCharger}), 6.0);
    EXPECT_EQ(rowCount(b(), "purchases"), 0);
    EXPECT_EQ(b().value("SELECT COUNT(*) FROM product_price_lots WHERE purchase_item_id IS NOT NULL"), 0);
    EXPECT_EQ(b().value("SELECT balance FROM suppliers WHERE id = ?", {kNour}), 0.0);
    EXPECT_EQ(b().value("SELECT COUNT(*) FROM inventory_movements WHERE movement_type = 'purchase'"), 0);
}

}  // namespace
}  // namespace tpos::test
