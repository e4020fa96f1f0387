/*
 * Checks that confirming a stocktake makes the counted quantities the stock and records how it got
 * there. One confirmation is followed through the stocktake row, its items, the stock movements,
 * the audit entry and the outgoing sync payload, while prices and price layers must stay as they
 * were. The other tests cover a product counted twice and counts that are refused, where the whole
 * database must read the same as before the call.
 */
#include <limits>

#include "business/purchases.h"
#include "business_fixture.h"
#include "common/errors.h"

namespace tpos::test {
namespace {

class StocktakeTest : public BusinessTest {
protected:
    // The counted value is passed as JSON and not as a number, so a test can also hand in a text.
    static Json line(long long product, Json counted) {
        return Json{{"product_id", product}, {"counted_quantity", counted}};
    }
    // Everything of the products a count may not change: prices, costs and price layers.
    std::string pricesAndLayers() {
        // The layers are read with all their columns, so a change to any of them shows up, not
        // only one to the remaining quantity.
        return jsonText(db().rows("SELECT id, sale_price, wholesale_price, cost_price FROM products ORDER BY id")) +
               jsonText(db().rows("SELECT * FROM product_price_lots ORDER BY id"));
    }
};

TEST_F(StocktakeTest, CountsBecomeTheStockWithOneItemAndOneMovementEach) {
    // Stock below zero is a valid starting point. Counting 7 over -2 must give a difference of 9.
    db().exec("UPDATE products SET quantity = -2 WHERE id = 2");
    const std::string prices = pricesAndLayers();
    // Three kinds of result in one call: juice falls from 100 to 90, water is counted at the 48 it
    // already has, and product 2 rises from below zero.
    const long long id = confirmStocktake(db(), {.counts = {line(kJuice, 90), line(kWater, 48), line(2, 7)},
                                                 .userId = 1});
    EXPECT_EQ(id, 1);
    EXPECT_EQ(stock(kJuice), 90);
    EXPECT_EQ(stock(kWater), 48);
    EXPECT_EQ(stock(2), 7);
    EXPECT_EQ(pricesAndLayers(), prices);

    const Row stocktake = lastRow("stocktakes");
    const std::string number = jsonString(stocktake["stocktake_no"]);
    // rfind from position 0 can only match at the start, so this checks the prefix. The rest of
    // the number is generated and is read back from the row wherever it is needed below.
    EXPECT_EQ(number.rfind("ST-", 0), 0u);
    EXPECT_EQ(stocktake["status"], "confirmed");
    EXPECT_EQ(stocktake["note"], nullptr);
    EXPECT_EQ(stocktake["confirmed_at"], stocktake["created_at"]);
    EXPECT_EQ(stocktake["user_id"], 1);

    const auto items = db().rows("SELECT product_id, system_quantity, counted_quantity, difference, unit_cost "
                                 "FROM stocktake_items ORDER BY id");
    ASSERT_EQ(items.size(), 3u);
    // The difference is counted minus system quantity, so missing pieces are negative: 90 - 100 is
    // -10.
    EXPECT_EQ(jsonText(items[0]), R"({"product_id":4,"system_quantity":100.0,"counted_quantity":90.0,)"
                                  R"("difference":-10.0,"unit_cost":1.5})");
    EXPECT_EQ(items[1]["difference"], 0.0);
    EXPECT_EQ(items[2]["difference"], 9.0);

    const auto movements = db().rows("SELECT movement_type, reference_id, reference_no, quantity_in, quantity_out, "
                                     "balance_after, unit_cost FROM inventory_movements ORDER BY id");
    ASSERT_EQ(movements.size(), 3u);
    // A movement carries no sign. The difference of -10 becomes 10 in quantity_out with 0 in
    // quantity_in, and the balance after it is the counted 90.
    EXPECT_EQ(jsonText(movements[0]), R"({"movement_type":"stocktake","reference_id":1,"reference_no":")" + number +
                                          R"(","quantity_in":0.0,"quantity_out":10.0,"balance_after":90.0,)"
                                          R"("unit_cost":1.5})");
    EXPECT_EQ(movements[1]["quantity_in"], 0.0);  // unchanged stock still logs a movement
    EXPECT_EQ(movements[1]["quantity_out"], 0.0);
    EXPECT_EQ(movements[2]["quantity_in"], 9.0);  // from -2 to 7

    const Row audit = lastRow("audit_log");
    EXPECT_EQ(audit["action"], "confirm_stocktake");
    EXPECT_EQ(audit["entity_type"], "stocktake");
    EXPECT_EQ(audit["reference"], number);
    EXPECT_EQ(keysOf(Json::parse(jsonString(audit["new_values"]))), (std::vector<std::string>{"counts", "note"}));

    // The outgoing event names its product by uuid, and no local id may be left in it, because
    // another device numbers its rows by itself.
    EXPECT_EQ(lastRow("sync_outbox")["entity_type"], "stock_movement");
    const Json payload = lastPayload();
    EXPECT_EQ(keysOf(payload),
              (std::vector<std::string>{"event_uuid", "aggregate_uuid", "action", "order_time", "stocktake", "items"}));
    EXPECT_EQ(payload["action"], "stocktake_confirmed");
    EXPECT_EQ(payload["aggregate_uuid"], stocktake["sync_uuid"]);
    EXPECT_EQ(keysOf(payload["stocktake"]), eventKeys(db(), "stocktakes", {}));
    EXPECT_EQ(keysOf(payload["items"][0]), eventKeys(db(), "stocktake_items", {"product_uuid"}));
    EXPECT_EQ(payload["items"][0]["product_uuid"], "uuid-product-4");
    EXPECT_FALSE(holdsLocalId(payload));
}

TEST_F(StocktakeTest, AProductCountedTwiceEndsWithItsLastCount) {
    // The lines are applied one after the other: the first takes the stock from 100 to 4, so the
    // second item finds 4 as its system quantity and ends at 6.
    confirmStocktake(db(), {.counts = {line(kJuice, 4), line(kJuice, 6)}});
    EXPECT_EQ(stock(kJuice), 6);
    EXPECT_EQ(jsonText(db().rows("SELECT system_quantity FROM stocktake_items ORDER BY id")),
              R"([{"system_quantity":100.0},{"system_quantity":4.0}])");
}

TEST_F(StocktakeTest, ARefusedCountLeavesNoStocktakeRow) {
    // Taken once and compared after all the refusals, so a row left by any one of them fails the
    // test.
    const std::string before = dump();
    expectError<InvalidArgument>([&] { confirmStocktake(db(), {.counts = {}}); }, "الجرد فارغ");
    // NaN needs its own case because every ordered comparison with it is false, so a check for
    // less than zero alone would let it through.
    for (double bad : {-1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        // The bad line comes last, behind two good ones, so a count that wrote line by line
        // without undoing would leave traces.
        expectError<InvalidArgument>(
            [&] { confirmStocktake(db(), {.counts = {line(kJuice, 1), line(kWater, 2), line(2, bad)}}); },
            "الكمية الفعلية غير صالحة");
    }
    expectError<BadState>([&] { confirmStocktake(db(), {.counts = {line(kJuice, 1), line(99, 2)}}); },
                          "منتج الجرد غير موجود");
    // A text is refused even when it reads as a number. It is not converted.
    EXPECT_THROW(confirmStocktake(db(), {.counts = {line(kJuice, 1), line(kWater, "2")}}), TypeError);
    EXPECT_THROW(confirmStocktake(db(), {.counts = {Json{{"product_id", "4"}, {"counted_quantity", 1}}}}), TypeError);
    EXPECT_EQ(dump(), before);

    confirmStocktake(db(), {.counts = {line(kJuice, 0)}});  // 0 is a count
    EXPECT_EQ(stock(kJuice), 0);
}

}  // namespace
}  // namespace tpos::test
