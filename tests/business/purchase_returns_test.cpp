/*
 * Checks how returnPurchase posts goods sent back to a supplier and when it refuses. The fixture
 * posts purchase 1 before each test; the test then builds a call with entry and ret, runs it on
 * the fixture's database and reads the changed rows back with SQL. Line ids are written as
 * literals: 1 and 2 come from the fixture, and purchaseOf goes on from 3 in purchase 2, so another
 * purchase posted in between would shift them. A refusal is checked by its exception and by a dump
 * that must be equal before and after the call.
 */
#include <limits>

#include "business/purchases.h"
#include "business_fixture.h"
#include "common/errors.h"

namespace tpos::test {
namespace {

constexpr long long kNotebook = 1;  // stock 20, cost 2.2, layer 20@4.5
constexpr long long kCharger = 3;   // stock 8, cost 7, layer 8@12

class PurchaseReturnsTest : public BusinessTest {
protected:
    // Purchase 1 from Nour, nothing paid: line 1 is 10 chargers at 9 (retail 13), line 2 is 2
    // cartons of 12 notebooks at 24. Then charger stock 18 at cost 9, notebook stock 44 at cost 2.
    void SetUp() override {
        BusinessTest::SetUp();
        // The supplier has to exist before the purchase below can name it.
        addSuppliers();
        // The total is 10 x 9 + 2 x 24 = 138, all of it owed to Nour because nothing is paid.
        createPurchase(db(), {.items = {Json{{"product_id", kCharger}, {"quantity", 10}, {"cost_price", 9},
                                             {"sale_price", 13}},
                                        Json{{"product_id", kNotebook}, {"quantity", 2}, {"cost_price", 24},
                                             {"conversion_factor", 12}}},
                              .paid = 0,
                              .supplierId = kNour,
                              .userId = 1});
    }
    // The quantity is Json rather than a double so that a test can also pass text, which must end
    // in TypeError.
    static Json entry(long long line, Json quantity) { return Json{{"purchase_item_id", line}, {"quantity", quantity}}; }
    // The defaults fit the fixture's purchase 1. Lines made by purchaseOf belong to purchase 2, so
    // their tests pass that id as the third argument.
    ReturnPurchaseArgs ret(std::vector<Json> items, double refund = 0, long long purchaseId = 1) {
        return {.items = std::move(items), .note = "broken", .purchaseId = purchaseId, .refund = refund, .userId = 1};
    }
    // A second purchase of the given lines (quantity, cost) of one product, for its line ids.
    void purchaseOf(long long product, std::vector<std::pair<double, double>> lines) {
        std::vector<Json> items;
        // No factor and no retail price are given, so the product's own are taken.
        for (auto [quantity, cost] : lines)
            items.push_back(Json{{"product_id", product}, {"quantity", quantity}, {"cost_price", cost}});
        createPurchase(db(), {.items = items, .paid = 0, .supplierId = kNour});
    }
};

TEST_F(PurchaseReturnsTest, PostsTheReturnWithStockCashLedgerAuditAndEvent) {
    // Returns 4 of the 10 chargers at 9, a total of 36, of which the supplier hands back 10 in
    // cash.
    const Json result = returnPurchase(db(), ret({entry(1, 4)}, 10));
    const Row row = lastRow("purchase_returns");
    const std::string number = jsonString(row["return_no"]);
    // rfind from position 0 can match only at the start, so this tests the prefix.
    EXPECT_EQ(number.rfind("PR-", 0), 0u);
    EXPECT_EQ(jsonText(result), R"({"id":1,"return_no":")" + number + R"(","total":36.0,"refund":10.0})");
    EXPECT_EQ(row["purchase_id"], 1);
    EXPECT_EQ(row["supplier_id"], kNour);
    EXPECT_EQ(row["note"], "broken");
    EXPECT_EQ(row["sync_state"], "pending");

    EXPECT_EQ(stock(kCharger), 14);
    EXPECT_EQ(db().value("SELECT cost_price FROM products WHERE id = 3"), 9.0);  // bought at the current cost
    // The 4 leave the layer their own line opened, 10 - 4 = 6 at 13. The older 8@12 stays whole.
    EXPECT_EQ(layers(kCharger), "8@12 6@13");
    EXPECT_EQ(jsonText(*db().row("SELECT purchase_item_id, product_id, product_name, quantity, cost_price, total "
                                 "FROM purchase_return_items")),
              R"({"purchase_item_id":1,"product_id":3,"product_name":"شاحن هاتف","quantity":4.0,"cost_price":9.0,)"
              R"("total":36.0})");
    EXPECT_EQ(jsonText(*db().row("SELECT movement_type, reference_id, reference_no, quantity_in, quantity_out, "
                                 "balance_after, unit_cost FROM inventory_movements ORDER BY id DESC LIMIT 1")),
              R"({"movement_type":"purchase_return","reference_id":1,"reference_no":")" + number +
                  R"(","quantity_in":0.0,"quantity_out":4.0,"balance_after":14.0,"unit_cost":9.0})");
    // The refund is money received, so its type is the opposite of the one a paid purchase writes.
    EXPECT_EQ(jsonText(*db().row("SELECT type, category, amount, description, reference FROM cash_entries")),
              R"({"type":"قبض","category":"مرتجع مشتريات","amount":10.0,"description":"مرتجع فاتورة 1","reference":")" +
                  number + R"("})");
    // One ledger row holds both sides: the debit of 36 lowers what is owed to the supplier, and
    // the credit of 10 raises it again by the cash already handed back.
    const Row ledger = lastRow("supplier_ledger");
    EXPECT_EQ(ledger["entry_type"], "purchase_return");
    EXPECT_EQ(ledger["debit"], 36.0);
    EXPECT_EQ(ledger["credit"], 10.0);
    EXPECT_EQ(balance("suppliers", kNour), 112);  // 138 - 36 + 10

    const Row audit = lastRow("audit_log");
    EXPECT_EQ(audit["action"], "return_purchase");
    EXPECT_EQ(audit["entity_type"], "purchase_return");
    EXPECT_EQ(audit["reference"], number);
    EXPECT_EQ(keysOf(Json::parse(jsonString(audit["new_values"]))),
              (std::vector<std::string>{"purchase_id", "total", "refund", "items"}));

    EXPECT_EQ(lastRow("sync_outbox")["entity_type"], "purchase_return");
    const Json payload = lastPayload();
    EXPECT_EQ(keysOf(payload),
              (std::vector<std::string>{"event_uuid", "aggregate_uuid", "purchase_uuid", "order_time", "return", "items"}));
    EXPECT_EQ(payload["aggregate_uuid"], row["sync_uuid"]);
    EXPECT_EQ(payload["purchase_uuid"], lastRow("purchases")["sync_uuid"]);
    // The expected keys come from the table's columns, so a column added to the table is expected
    // in the event too.
    EXPECT_EQ(keysOf(payload["return"]), eventKeys(db(), "purchase_returns", {}));
    // The cost the return left here travels too: the others take it rather than back out their own.
    EXPECT_EQ(keysOf(payload["items"][0]),
              eventKeys(db(), "purchase_return_items",
                        {"purchase_item_uuid", "product_uuid", "product_cost_after", "line"}));
    // The line it returns, whole: a computer whose edit left that line out takes it back from it.
    Json line = _financialRowPayload(*db().row("SELECT * FROM purchase_items WHERE id = 1"));
    // The row names its product by local id, while the event names it by sync id. The value is
    // taken from the payload itself, so the comparison below is about the line's other fields.
    line["product_uuid"] = payload["items"][0]["product_uuid"];
    EXPECT_EQ(payload["items"][0]["line"], line);
    EXPECT_EQ(payload["items"][0]["product_cost_after"], 9.0);
    EXPECT_EQ(payload["items"][0]["purchase_item_uuid"], db().value("SELECT sync_uuid FROM purchase_items WHERE id = 1"));
    // Ids differ from one device to the next, so the event may refer to rows only by their sync
    // ids.
    EXPECT_FALSE(holdsLocalId(payload));

    // A purchase with a return can be neither edited nor deleted.
    const std::string before = dump();
    expectError<BadState>(
        [&] {
            createPurchase(db(), {.items = {Json{{"product_id", kCharger}, {"quantity", 1}, {"cost_price", 1}}},
                                  .supplierId = kNour,
                                  .purchaseId = 1});
        },
        "لا يمكن تعديل فاتورة شراء لها مرتجعات");
    expectError<BadState>([&] { deletePurchase(db(), {.id = 1}); }, "لا يمكن حذف فاتورة شراء لها مرتجعات");
    EXPECT_EQ(dump(), before);
}

TEST_F(PurchaseReturnsTest, CostIsBackedOutAndGoodsLeaveTheirOwnLayersFirst) {
    // Stock 15 at cost 6; the line's own layer holds 3 of its 10.
    db().exec("UPDATE products SET quantity = 15, cost_price = 6 WHERE id = ?", {kCharger});
    // The layers now hold 8 + 3 = 11 of a stock of 15. The return takes from them as they are and
    // opens no layer for the gap.
    db().exec("UPDATE product_price_lots SET quantity_remaining = 3 WHERE purchase_item_id = 1");
    returnPurchase(db(), ret({entry(1, 5)}));
    EXPECT_EQ(stock(kCharger), 10);
    EXPECT_EQ(db().value("SELECT cost_price FROM products WHERE id = 3"), 4.5);  // (15 x 6 - 5 x 9) / 10
    // The emptied layer stays as a row with 0 left instead of being removed.
    EXPECT_EQ(layers(kCharger), "6@12 0@13");  // 3 from its own layer, then 2 from the oldest

    // Returning the whole stock leaves no cost; a cost below 0 becomes 0.
    db().exec("UPDATE products SET quantity = 5, cost_price = 1 WHERE id = ?", {kCharger});
    returnPurchase(db(), ret({entry(1, 5)}));
    EXPECT_EQ(jsonText(*db().row("SELECT quantity, cost_price FROM products WHERE id = 3")),
              R"({"quantity":0.0,"cost_price":0.0})");
    purchaseOf(kCharger, {{4, 1}});  // line 3: 4 at 1, cost now 1, stock 4
    db().exec("UPDATE products SET quantity = 6 WHERE id = ?", {kCharger});
    returnPurchase(db(), ret({entry(3, 1)}, 0, 2));  // (6 x 1 - 1 x 1) / 5 = 1
    EXPECT_EQ(db().value("SELECT cost_price FROM products WHERE id = 3"), 1.0);
    // The cost is set far below the 1 that the line paid, so that backing the line out gives (0.5
    // - 1) / 4 = -0.125, which has to be held at 0.
    db().exec("UPDATE products SET cost_price = 0.1 WHERE id = ?", {kCharger});
    returnPurchase(db(), ret({entry(3, 1)}, 0, 2));  // (5 x 0.1 - 1) / 4 < 0
    EXPECT_EQ(db().value("SELECT cost_price FROM products WHERE id = 3"), 0.0);
}

TEST_F(PurchaseReturnsTest, QuantityIsLimitedByWhatTheLineAndTheStockCanStillGive) {
    returnPurchase(db(), ret({entry(1, 4)}));
    // badState picks the exception expected: BadState when the stock is short, InvalidArgument
    // when the quantity itself is wrong. The dump is taken anew on each call because returns that
    // succeed in between change the database.
    const auto refused = [&](std::vector<Json> items, bool badState, const std::string& message) {
        const std::string before = dump();
        if (badState) {
            expectError<BadState>([&] { returnPurchase(db(), ret(std::move(items))); }, message);
        } else {
            expectError<InvalidArgument>([&] { returnPurchase(db(), ret(std::move(items))); }, message);
        }
        EXPECT_EQ(dump(), before);
    };
    const std::string aboveLine = "كمية المرتجع تتجاوز الكمية المتاحة";
    refused({entry(1, 6.5)}, false, aboveLine);
    refused({entry(1, 0)}, false, aboveLine);
    // A comparison with NaN is false, so a check that only asks whether the quantity is above the
    // limit would let it through.
    refused({entry(1, std::numeric_limits<double>::quiet_NaN())}, false, aboveLine);
    refused({entry(1, 3), entry(1, 3.5)}, false, aboveLine);  // the earlier line of the call counts
    refused({entry(2, 3)}, false, aboveLine);                 // 3 cartons of a line of 2
    // Exactly the rest is accepted: 4 + 6 = 10, the full quantity of the line.
    returnPurchase(db(), ret({entry(1, 6)}));                  // what is left of line 1
    EXPECT_EQ(db().value("SELECT SUM(quantity) FROM purchase_return_items WHERE purchase_item_id = 1"), 10.0);

    db().exec("UPDATE products SET quantity = 20 WHERE id = ?", {kNotebook});
    // The line itself could still give both cartons, so only the stock stands in the way: 2 x 12 =
    // 24 pieces are more than 20.
    refused({entry(2, 2)}, true, "المخزون الحالي لا يكفي لإرجاع دفتر ملاحظات");  // 24 of 20
    returnPurchase(db(), ret({entry(2, 1)}));                                       // 12 of 20
    EXPECT_EQ(stock(kNotebook), 8);

    // Two lines of one product share its stock: 4 and 3 of a stock of 5.
    purchaseOf(kCharger, {{4, 1}, {3, 1}});  // lines 3 and 4
    db().exec("UPDATE products SET quantity = 5 WHERE id = ?", {kCharger});
    const std::string before = dump();
    // Either line would fit alone. After the first takes 4, only 1 is left for the 3 of the
    // second, and the whole call is refused, the first line included.
    expectError<BadState>([&] { returnPurchase(db(), ret({entry(3, 4), entry(4, 3)}, 0, 2)); },
                          "المخزون الحالي لا يكفي لإرجاع شاحن هاتف");
    EXPECT_EQ(dump(), before);
}

TEST_F(PurchaseReturnsTest, RefundIsRoundedAndMustStayWithinTheTotal) {
    purchaseOf(kNotebook, {{1, 1}, {1, 1}});  // purchase 2, lines 3 and 4
    // Each line comes to 0.333 and counts as 0.33 in the total, giving 0.66. Adding first and
    // rounding afterwards would give 0.67. The refund of 0.004 rounds to 0, so no cash entry is
    // written.
    const Json result = returnPurchase(db(), ret({entry(3, 0.333), entry(4, 0.333)}, 0.004, 2));
    EXPECT_EQ(result["total"], 0.66);
    EXPECT_EQ(result["refund"], 0.0);
    // The row of the returned line keeps its unrounded amount; only the document's total is made
    // of rounded ones.
    EXPECT_EQ(db().value("SELECT total FROM purchase_return_items ORDER BY id DESC LIMIT 1"), 0.333);
    EXPECT_EQ(count("cash_entries"), 0);
    EXPECT_EQ(jsonText(*db().row("SELECT debit, credit FROM supplier_ledger ORDER BY id DESC LIMIT 1")),
              R"({"debit":0.66,"credit":0.0})");

    const double supplierBefore = balance("suppliers", kNour);
    returnPurchase(db(), ret({entry(1, 1)}, 9));  // refund equal to the total
    // Debit and credit are both 9, so the debt stays where it was.
    EXPECT_EQ(balance("suppliers", kNour), supplierBefore);
    EXPECT_EQ(db().value("SELECT amount FROM cash_entries"), 9.0);

    const std::string before = dump();
    for (double refund : {9.01, -0.01, std::numeric_limits<double>::quiet_NaN()}) {
        expectError<InvalidArgument>([&] { returnPurchase(db(), ret({entry(1, 1)}, refund)); },
                                     "المبلغ المسترد من المورد غير صالح");
    }
    EXPECT_EQ(dump(), before);
}

TEST_F(PurchaseReturnsTest, RefusedReturnLeavesEveryTableAsItWas) {
    // Written straight to the table, because createPurchase refuses a purchase without a known
    // supplier.
    db().exec("INSERT INTO purchases (id, invoice_no, supplier_id, supplier_name, total, created_at) "
              "VALUES (7, 'X-7', NULL, 'none', 0, 't')");
    const std::string before = dump();
    expectError<InvalidArgument>([&] { returnPurchase(db(), ret({})); }, "حدد أصناف مرتجع المشتريات");
    expectError<BadState>([&] { returnPurchase(db(), ret({entry(1, 1)}, 0, 9)); }, "فاتورة الشراء غير موجودة");
    expectError<BadState>([&] { returnPurchase(db(), ret({entry(1, 1)}, 0, 7)); }, "الفاتورة غير مرتبطة بمورد");
    // The first entry is valid and the second is not. Nothing of the first may remain.
    expectError<BadState>([&] { returnPurchase(db(), ret({entry(1, 1), entry(99, 1)})); }, "صنف الشراء غير موجود");
    // Text that looks like a number is not converted, neither as a quantity nor as a line id.
    EXPECT_THROW(returnPurchase(db(), ret({entry(1, "1")})), TypeError);
    EXPECT_THROW(returnPurchase(db(), ret({Json{{"purchase_item_id", "1"}, {"quantity", 1}}})), TypeError);
    EXPECT_EQ(dump(), before);
}

}  // namespace
}  // namespace tpos::test
