/*
 * Checks createPurchase, which both posts a new purchase and edits one when purchaseId is set, and
 * deletePurchase, which takes a purchase back. Tests build arguments with line and buy, run the
 * call on the fixture's database and compare stock, cost, price layers, cash, supplier ledger,
 * audit and the queued sync event. An edit first undoes the old posting and then posts the new
 * one, so edits and deletions share the same refusals. Ids and invoice numbers count from 1 in
 * each test, and a refused call must leave the dump of the database unchanged.
 */
#include <limits>

#include "business/purchases.h"
#include "business/sales.h"
#include "business_fixture.h"
#include "common/errors.h"

namespace tpos::test {
namespace {

// The sample products of a new file used here: 1 "دفتر ملاحظات" (retail 4.5, wholesale 0, cost
// 2.2, stock 20, one layer 20@4.5) and 3 "شاحن هاتف" (retail 12, cost 7, stock 8, layer 8@12).
constexpr long long kNotebook = 1;
constexpr long long kCharger = 3;

// Adds the suppliers to the base fixture and holds the short forms for arguments. Nour is the
// usual supplier, Hadi receives an edited purchase, and Rami is archived and serves the refusals.
class PurchasesTest : public BusinessTest {
protected:
    void SetUp() override {
        BusinessTest::SetUp();
        addSuppliers();
    }
    // Gives only what a line needs, so factor and selling prices come from the product. Quantity
    // and cost are Json so that a test can pass text where a number belongs.
    static Json line(long long product, Json quantity, Json cost) {
        return Json{{"product_id", product}, {"quantity", quantity}, {"cost_price", cost}};
    }
    // The default method is cash, the one method in these tests whose payments reach the cash box.
    // Tests that edit change the returned arguments before calling again.
    CreatePurchaseArgs buy(std::vector<Json> items, double paid, std::string method = "نقدي") {
        return {.items = std::move(items), .paid = paid, .supplierId = kNour, .userId = 1, .paymentMethod = method};
    }
    // The row is compared as text, so one check covers the order of the columns, their values and
    // their type: 20.0 is a real number, 20 would not match.
    std::string productText(long long id) {
        return jsonText(*db().row("SELECT quantity, cost_price, sale_price, wholesale_price FROM products WHERE id = ?",
                                  {id}));
    }
};

TEST_F(PurchasesTest, CartonsRaiseStockSetCostOpenOneLayerAndCreditTheSupplier) {
    // 2 cartons of 12 at 24 each: 24 pieces come in at 24 / 12 = 2 apiece, the total is 48, and
    // with 30 paid 18 stay owed.
    CreatePurchaseArgs args = buy({Json{{"product_id", kNotebook},
                                        {"name", "ignored"},
                                        {"quantity", 2},
                                        {"cost_price", 24},
                                        {"sale_price", 5},
                                        {"wholesale_price", 4},
                                        {"conversion_factor", 12}}},
                                  30);
    args.dueDate = "2026-04-01";
    args.note = "first";
    args.auditSource = "AI/MCP";
    const Json result = createPurchase(db(), args);
    EXPECT_EQ(jsonText(result), R"({"id":1,"invoice_no":"1","total":48.0,"balance":18.0})");

    EXPECT_EQ(productText(kNotebook),
              R"({"quantity":44.0,"cost_price":2.0,"sale_price":5.0,"wholesale_price":4.0})");
    // The new layer carries the retail price of 5 given on the line, not the cost. The goods
    // already there keep their own layer at 4.5.
    EXPECT_EQ(layers(kNotebook), "20@4.5 24@5");
    // This link lets a return or an undo find the goods that this very line brought.
    EXPECT_EQ(db().value("SELECT purchase_item_id FROM product_price_lots ORDER BY id DESC LIMIT 1"), 1);

    const Row purchase = lastRow("purchases");
    EXPECT_EQ(purchase["supplier_name"], "Nour");
    EXPECT_EQ(purchase["paid"], 30.0);
    EXPECT_EQ(purchase["payment_method"], "نقدي");
    EXPECT_EQ(purchase["notes"], "first");
    EXPECT_EQ(purchase["due_date"], "2026-04-01");
    EXPECT_EQ(purchase["status"], "completed");
    // Both counters start at 1, and an edit raises both.
    EXPECT_EQ(purchase["version"], 1);
    EXPECT_EQ(purchase["sync_version"], 1);
    EXPECT_EQ(purchase["sync_state"], "pending");
    // The line keeps the cartons and their price as bought, with the 24 pieces beside them in
    // base_quantity. The name is the catalogue's, not the one given in the call.
    EXPECT_EQ(jsonText(*db().row("SELECT product_name, quantity, cost_price, total, conversion_factor, base_quantity, "
                                 "sale_price, wholesale_price, sync_state FROM purchase_items")),
              R"({"product_name":"دفتر ملاحظات","quantity":2.0,"cost_price":24.0,"total":48.0,)"
              R"("conversion_factor":12.0,"base_quantity":24.0,"sale_price":5.0,"wholesale_price":4.0,)"
              R"("sync_state":"pending"})");
    // Movements count pieces, not cartons: 24 came in at 2 each, and 20 + 24 = 44 are in stock
    // afterwards.
    EXPECT_EQ(jsonText(*db().row("SELECT movement_type, reference_id, reference_no, quantity_in, quantity_out, "
                                 "balance_after, unit_cost, user_id FROM inventory_movements")),
              R"({"movement_type":"purchase","reference_id":1,"reference_no":"1","quantity_in":24.0,)"
              R"("quantity_out":0.0,"balance_after":44.0,"unit_cost":2.0,"user_id":1})");
    EXPECT_EQ(jsonText(*db().row("SELECT type, category, amount, description, reference FROM cash_entries")),
              R"({"type":"صرف","category":"مشتريات","amount":30.0,"description":"فاتورة شراء 1","reference":"1"})");
    // Purchase and payment share one ledger row: the credit of 48 is what was bought, the debit of
    // 30 what was paid, and the difference is the balance.
    EXPECT_EQ(jsonText(*db().row("SELECT entry_type, reference_id, reference_no, debit, credit, balance_after "
                                 "FROM supplier_ledger")),
              R"({"entry_type":"purchase","reference_id":1,"reference_no":"1","debit":30.0,"credit":48.0,)"
              R"("balance_after":18.0})");
    EXPECT_EQ(balance("suppliers", kNour), 18);

    ASSERT_EQ(count("audit_log"), 1);
    const Row audit = lastRow("audit_log");
    EXPECT_EQ(audit["action"], "create_purchase");
    EXPECT_EQ(audit["reference"], "1");
    EXPECT_EQ(audit["source"], "AI/MCP");
    // A new purchase replaces nothing, so there are no old values to keep.
    EXPECT_EQ(audit["old_values"], nullptr);
    const Json newValues = Json::parse(jsonString(audit["new_values"]));
    EXPECT_EQ(keysOf(newValues), (std::vector<std::string>{"total", "paid", "items"}));
    EXPECT_EQ(newValues["items"][0]["name"], "ignored");  // the lines as given

    ASSERT_EQ(count("sync_outbox"), 1);
    EXPECT_EQ(lastRow("sync_outbox")["entity_type"], "purchase");
    const Json payload = lastPayload();
    EXPECT_EQ(keysOf(payload), (std::vector<std::string>{"event_uuid", "aggregate_uuid", "action", "supplier_uuid",
                                                         "order_time", "invoice", "items"}));
    EXPECT_EQ(payload["action"], "created");
    EXPECT_EQ(payload["aggregate_uuid"], purchase["sync_uuid"]);
    EXPECT_EQ(payload["supplier_uuid"], "uuid-supplier-1");
    // Keys are compared with the table's columns, so a new column is expected to travel as well.
    EXPECT_EQ(keysOf(payload["invoice"]), eventKeys(db(), "purchases", {}));
    EXPECT_EQ(keysOf(payload["items"][0]), eventKeys(db(), "purchase_items", {"product_uuid"}));
    EXPECT_EQ(payload["items"][0]["product_uuid"], db().value("SELECT sync_uuid FROM products WHERE id = 1"));
    // Another device numbers its rows differently, so the event may carry sync ids only.
    EXPECT_FALSE(holdsLocalId(payload));
}

TEST_F(PurchasesTest, OnlyCashPaidInCashReachesTheCashBoxAndTheDueDateOnlyAnUnpaidRest) {
    struct Case {
        const char* method;
        double paid;  // of a total of 10
        bool cash;
        bool dueDate;
    } cases[] = {
        {"نقدي", 10, true, false},   // paid in full: the due date is dropped
        {"نقدي", 9.99, true, true},  // 0.01 open keeps it
        {"آجل", 5, false, true},     // another method: no cash, the ledger still takes the payment
        {"نقدي", 0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.paid));
        // The cases run one after another on the same database, so only the growth in rows says
        // what this case wrote.
        const long long cashBefore = count("cash_entries");
        CreatePurchaseArgs args = buy({line(kCharger, 1, 10)}, c.paid, c.method);
        args.dueDate = "2026-05-01";
        createPurchase(db(), args);
        EXPECT_EQ(count("cash_entries") - cashBefore, c.cash ? 1 : 0);
        // The date given is the same in all cases. It is dropped only when nothing is left to pay,
        // and 0.01 is enough to keep it.
        EXPECT_EQ(lastRow("purchases")["due_date"].is_null(), !c.dueDate);
        // The payment reaches the supplier's ledger whatever the method, even when no cash entry
        // is written.
        const Row entry = lastRow("supplier_ledger");
        EXPECT_EQ(entry["debit"], c.paid);
        EXPECT_EQ(entry["credit"], 10.0);
    }
}

TEST_F(PurchasesTest, PaidIsComparedWithTheTotalBeforeItIsRounded) {
    const std::string before = dump();
    // 10.004 would round to the total of 10 and pass, so the refusal shows that the amount is
    // compared as given.
    expectError<InvalidArgument>([&] { createPurchase(db(), buy({line(kCharger, 1, 10)}, 10.004)); },
                                 "المبلغ المدفوع غير صالح");
    EXPECT_EQ(dump(), before);

    // 9.996 is below the total and passes, then is stored as 10.00. Balance and cash entry both
    // use the rounded amount, so nothing stays owed.
    const Json result = createPurchase(db(), buy({line(kCharger, 1, 10)}, 9.996));
    EXPECT_EQ(result["balance"], 0.0);
    EXPECT_EQ(lastRow("purchases")["paid"], 10.0);
    EXPECT_EQ(db().value("SELECT amount FROM cash_entries"), 10.0);
}

TEST_F(PurchasesTest, LinesTakeTheProductsFactorAndPricesWhenTheyGiveNone) {
    // The charger line names no factor, so the product's 6 applies: 2 x 6 = 12 pieces at 30 / 6 =
    // 5.
    db().exec("UPDATE products SET purchase_factor = 6 WHERE id = ?", {kCharger});
    createPurchase(db(), buy({line(kCharger, 2, 30), line(kNotebook, 1, 0.333), line(kNotebook, 1, 0.333)}, 0));
    // Each line is rounded before it is added. Adding first would give 60.666 and a total of
    // 60.67.
    EXPECT_EQ(lastRow("purchases")["total"], 60.66);  // 60 + 0.33 + 0.33

    const auto items = db().rows("SELECT conversion_factor, base_quantity, sale_price, wholesale_price, total "
                                 "FROM purchase_items ORDER BY id");
    EXPECT_EQ(jsonText(items[0]),
              R"({"conversion_factor":6.0,"base_quantity":12.0,"sale_price":12.0,"wholesale_price":0.0,"total":60.0})");
    // The stored line is rounded too, so the lines add up to the document's total.
    EXPECT_EQ(items[1]["total"], 0.33);
    EXPECT_EQ(productText(kCharger), R"({"quantity":20.0,"cost_price":5.0,"sale_price":12.0,"wholesale_price":0.0})");
}

TEST_F(PurchasesTest, TheSameProductOnSeveralLinesTakesEachLineInTurn) {
    // Leaves 2 pieces in stock that no layer covers, which the purchase has to deal with before it
    // opens its own layers.
    db().exec("UPDATE products SET quantity = 10 WHERE id = ?", {kCharger});  // layers cover only 8
    // The second line names its product by "id" instead of "product_id"; both keys are accepted.
    createPurchase(db(), buy({Json{{"product_id", kCharger}, {"quantity", 5}, {"cost_price", 6}, {"sale_price", 13}},
                              Json{{"id", kCharger}, {"quantity", 3}, {"cost_price", 9}, {"sale_price", 14}}},
                             0));
    EXPECT_EQ(stock(kCharger), 18);
    // The gap of 2 is covered at the prices before the purchase; each line opens its own layer.
    EXPECT_EQ(layers(kCharger), "8@12 2@12 5@13 3@14");
    const auto balances = db().rows("SELECT balance_after, unit_cost FROM inventory_movements ORDER BY id");
    ASSERT_EQ(balances.size(), 2u);
    // Each movement shows the stock after its own line, 10 + 5 = 15 and then 15 + 3 = 18, not the
    // final figure twice.
    EXPECT_EQ(jsonText(balances[0]), R"({"balance_after":15.0,"unit_cost":6.0})");
    EXPECT_EQ(jsonText(balances[1]), R"({"balance_after":18.0,"unit_cost":9.0})");
    EXPECT_EQ(db().value("SELECT cost_price FROM products WHERE id = 3"), 9.0);  // the latest line's cost
}

TEST_F(PurchasesTest, DeletePutsBackTheCostItReplacedAndRemovesEveryEffect) {
    db().exec("UPDATE products SET quantity = 10, cost_price = 5 WHERE id = ?", {kCharger});
    // The opening layer is raised along with the stock, so the purchase finds no gap to cover.
    db().exec("UPDATE product_price_lots SET quantity_remaining = 10 WHERE product_id = ?", {kCharger});
    createPurchase(db(), buy({line(kCharger, 10, 7)}, 20));
    // The line's cost replaces the old one outright; an average of 10 at 5 and 10 at 7 would be 6.
    EXPECT_EQ(productText(kCharger), R"({"quantity":20.0,"cost_price":7.0,"sale_price":12.0,"wholesale_price":0.0})");
    // The replaced cost is kept on the line, because once the product shows 7 nothing else here
    // tells what to go back to.
    EXPECT_EQ(db().value("SELECT replaced_cost FROM purchase_items"), 5.0);
    // Read now because the deletion removes the row, and the event is compared with its sync id
    // afterwards.
    const Row purchase = lastRow("purchases");

    deletePurchase(db(), {.id = 1, .userId = 1});
    // The cost goes back to the 5 the purchase replaced.
    EXPECT_EQ(productText(kCharger), R"({"quantity":10.0,"cost_price":5.0,"sale_price":12.0,"wholesale_price":0.0})");
    // This was the only purchase, so empty tables show that its rows were removed and not balanced
    // by opposite entries.
    for (const char* table : {"purchases", "purchase_items", "inventory_movements", "cash_entries", "supplier_ledger"})
        EXPECT_EQ(count(table), 0) << table;
    EXPECT_EQ(layers(kCharger), "10@12");
    EXPECT_EQ(balance("suppliers", kNour), 0);

    // The purchase is gone, so the event carries no lines, only what another device needs to find
    // the purchase and to order the deletion among its versions.
    const Json payload = lastPayload();
    EXPECT_EQ(keysOf(payload),
              (std::vector<std::string>{"event_uuid", "aggregate_uuid", "action", "invoice_no", "deleted_at",
                                        "order_time", "sync_version", "version_event_uuid"}));
    EXPECT_EQ(payload["aggregate_uuid"], purchase["sync_uuid"]);
    EXPECT_EQ(payload["action"], "deleted");
    EXPECT_EQ(payload["invoice_no"], "1");
    const Row audit = lastRow("audit_log");
    EXPECT_EQ(audit["action"], "delete_purchase");
    EXPECT_EQ(audit["reference"], "1");
    EXPECT_EQ(audit["new_values"], nullptr);
    // The audit row still holds the purchase with its line, although both are gone from their own
    // tables.
    EXPECT_EQ(Json::parse(jsonString(audit["old_values"]))["items"].size(), 1u);

}

TEST_F(PurchasesTest, AnUndoIsRefusedWhenGoodsWereSoldOrTheStockIsShort) {
    createPurchase(db(), buy({line(kCharger, 10, 7)}, 0));  // stock 18, layers 8 + 10
    createPurchase(db(), buy({line(kNotebook, 1, 1)}, 0));  // purchase 2

    // The line brought 10 and its layer has 4 left, so 6 count as sold, even though the product's
    // stock of 18 would cover the undo.
    db().exec("UPDATE product_price_lots SET quantity_remaining = 4 WHERE purchase_item_id = 1");
    const std::string sold =
        "لا يمكن تعديل الفاتورة لأن جزءاً من شاحن هاتف تم بيعه. استعمل مرتجع شراء لتصحيح الكمية أو السعر، فهو يحفظ "
        "ما بيع كما حصل.";
    std::string before = dump();
    expectError<BadState>([&] { deletePurchase(db(), {.id = 1}); }, sold);
    // The edit's undo runs before the supplier is checked.
    CreatePurchaseArgs edit = buy({line(kCharger, 1, 1)}, 0);
    edit.purchaseId = 1;
    edit.supplierId = kRami;
    // Rami is archived and would be refused too. That the message is about sold goods shows which
    // step comes first.
    expectError<BadState>([&] { createPurchase(db(), edit); }, sold);
    EXPECT_EQ(dump(), before);

    // Within the tolerance nothing counts as sold; with stock short of the line the undo is refused.
    db().exec("UPDATE product_price_lots SET quantity_remaining = 9.9999995 WHERE purchase_item_id = 1");
    db().exec("UPDATE products SET quantity = 9.5 WHERE id = ?", {kCharger});
    before = dump();
    expectError<BadState>([&] { deletePurchase(db(), {.id = 1}); },
                          "لا يمكن تعديل الفاتورة لأن المخزون الحالي من شاحن هاتف أقل مما اشتريته في هذه الفاتورة. "
                          "استعمل مرتجع شراء بدل التعديل.");
    EXPECT_EQ(dump(), before);

    // Stock equal to what the line brought, on a line from before the cost it replaced was kept:
    // the cost is backed out, and no stock leaves no cost.
    db().exec("UPDATE products SET quantity = 10 WHERE id = ?", {kCharger});
    // Without a kept cost the undo has to work one out from stock and cost, and here 10 - 10 = 0
    // pieces remain, so the cost becomes 0.
    db().exec("UPDATE purchase_items SET replaced_cost = NULL");
    deletePurchase(db(), {.id = 1});
    EXPECT_EQ(productText(kCharger), R"({"quantity":0.0,"cost_price":0.0,"sale_price":12.0,"wholesale_price":0.0})");

    // A line whose product is gone (only possible with the foreign keys off).
    db().exec("PRAGMA foreign_keys = OFF");
    db().exec("UPDATE purchase_items SET product_id = 999 WHERE purchase_id = 2");
    db().exec("PRAGMA foreign_keys = ON");
    // Purchase 2 is used because purchase 1 was deleted above.
    expectError<BadState>([&] { deletePurchase(db(), {.id = 2}); }, "منتج من فاتورة الشراء غير موجود");
}

TEST_F(PurchasesTest, AnUndoPutsBackTheReplacedCostOnlyWhileTheLinesCostStands) {
    // Returns the new id, since the purchases of this test follow one another and the ids are not
    // written out.
    auto bought = [&](std::vector<Json> lines) {
        return jsonInt(createPurchase(db(), buy(std::move(lines), 0))["id"]);
    };
    auto remove = [&](long long id) { deletePurchase(db(), {.id = id, .userId = 1}); };
    auto cost = [&](long long id) { return db().value("SELECT cost_price FROM products WHERE id = ?", {id}); };

    // A cost typed ten times too high, and the purchase deleted: the charger costs 7 again.
    remove(bought({line(kCharger, 10, 70)}));
    EXPECT_EQ(cost(kCharger), 7.0);

    // Deleted in the order they came or not, at the same cost or not: a purchase whose cost a later
    // one replaced leaves that cost, and hands the later one the cost it replaced.
    for (const double second : {9.0, 8.0}) {
        SCOPED_TRACE(second);
        const long long earlier = bought({line(kCharger, 10, 9)});
        const long long later = bought({line(kCharger, 10, second)});
        remove(earlier);
        EXPECT_EQ(cost(kCharger), second);
        remove(later);
        EXPECT_EQ(cost(kCharger), 7.0);
    }

    // Two lines of one product, then an edit that takes it off the purchase.
    const long long twoLines = bought({line(kCharger, 1, 8), line(kCharger, 1, 10)});
    EXPECT_EQ(cost(kCharger), 10.0);
    CreatePurchaseArgs edit = buy({line(kNotebook, 1, 3)}, 0);
    edit.purchaseId = twoLines;
    // The edit touches two products: the charger goes back to 7, while the notebook goes from 2.2
    // to 3, which the removal below reverses.
    createPurchase(db(), edit);
    EXPECT_EQ(cost(kCharger), 7.0);
    EXPECT_EQ(cost(kNotebook), 3.0);
    remove(twoLines);
    EXPECT_EQ(cost(kNotebook), 2.2);

    // A cost given in the product editor since the purchase is the one that stays.
    const long long priced = bought({line(kCharger, 10, 9)});
    // The standing cost is now 8.5 and no longer the line's 9, so the undo takes the goods out but
    // leaves the cost alone.
    db().exec("UPDATE products SET cost_price = 8.5 WHERE id = ?", {kCharger});
    remove(priced);
    EXPECT_EQ(cost(kCharger), 8.5);
    // Every purchase of this test that held chargers has been undone, so the stock is the sample's
    // 8 again.
    EXPECT_EQ(stock(kCharger), 8);
}

TEST_F(PurchasesTest, EditReplacesThePostingUnderTheSameNumberAndIdentity) {
    CreatePurchaseArgs args = buy({line(kCharger, 10, 7)}, 20);
    // 10 x 7 = 70 with 20 paid in cash, so Nour is owed 50 before the edit.
    createPurchase(db(), args);
    const Row before = lastRow("purchases");
    const Json firstLine = db().value("SELECT sync_uuid FROM purchase_items");

    // Setting purchaseId turns the same call into an edit, here with another supplier, line,
    // payment and method.
    args.purchaseId = 1;
    args.supplierId = kHadi;
    args.items = {line(kCharger, 4, 8)};
    args.paid = 2;
    args.paymentMethod = "آجل";
    const Json result = createPurchase(db(), args);
    // 4 x 8 = 32 less the 2 paid leaves 30. Id and invoice number are those of the first posting.
    EXPECT_EQ(jsonText(result), R"({"id":1,"invoice_no":"1","total":32.0,"balance":30.0})");

    const Row after = lastRow("purchases");
    EXPECT_EQ(count("purchases"), 1);
    // Other devices know the purchase by this sync id, so an edit must not give it a new one.
    EXPECT_EQ(after["sync_uuid"], before["sync_uuid"]);
    EXPECT_EQ(after["created_at"], before["created_at"]);
    EXPECT_NE(after["updated_at"], before["updated_at"]);
    EXPECT_EQ(after["version"], 2);
    EXPECT_EQ(after["sync_version"], 2);
    EXPECT_EQ(after["supplier_name"], "Hadi");

    // The old 10 left (cost backed out to 7), then 4 came in at 8.
    EXPECT_EQ(productText(kCharger), R"({"quantity":12.0,"cost_price":8.0,"sale_price":12.0,"wholesale_price":0.0})");
    // The 10 of the first posting are gone with their layer, and the new 4 have one at the
    // product's retail price, as the line gave none.
    EXPECT_EQ(layers(kCharger), "8@12 4@12");
    // The line keeps its row and sync id, which returns made elsewhere point to.
    EXPECT_EQ(jsonText(db().rows("SELECT id, sync_uuid FROM purchase_items")),
              jsonText(Json::array({Json{{"id", 1}, {"sync_uuid", lastPayload()["items"][0]["sync_uuid"]}}})));
    EXPECT_EQ(lastPayload()["items"][0]["sync_uuid"], firstLine);
    // The first movement is removed and not balanced by an opposite one, so only the new line's
    // remains.
    EXPECT_EQ(count("inventory_movements"), 1);
    // The 20 paid in cash the first time must be gone from the cash box as well.
    EXPECT_EQ(count("cash_entries"), 0);  // the new method pays no cash
    EXPECT_EQ(balance("suppliers", kNour), 0);
    // The debt moves with the purchase: Nour is back at 0 and Hadi is owed 32 - 2 = 30.
    EXPECT_EQ(balance("suppliers", kHadi), 30);
    EXPECT_EQ(count("supplier_ledger"), 1);

    const Row audit = lastRow("audit_log");
    EXPECT_EQ(audit["action"], "edit_purchase");
    // The audit keeps the purchase as it was before the undo, with its total of 10 x 7 = 70.
    EXPECT_EQ(Json::parse(jsonString(audit["old_values"]))["purchase"]["total"], 70.0);
    EXPECT_EQ(lastPayload()["action"], "updated");
    EXPECT_EQ(lastPayload()["supplier_uuid"], "uuid-supplier-2");
    EXPECT_EQ(lastPayload()["invoice"]["version"], 2);
}

TEST_F(PurchasesTest, RepeatedOperationIdReturnsTheFirstResult) {
    CreatePurchaseArgs args = buy({line(kCharger, 1, 10)}, 0);
    args.operationId = "assistant:d-1";
    const Json first = createPurchase(db(), args);
    // The request is remembered with the purchase it made, and a repeat is recognised by it.
    EXPECT_EQ(jsonText(*db().row("SELECT action, entity_type, entity_id FROM assistant_operations")),
              R"({"action":"confirm_purchase","entity_type":"purchase","entity_id":1})");
    const std::string before = dump();
    // The repeat asks for something else on purpose. The request id decides before purchaseId and
    // lines are acted on, so no edit takes place.
    args.purchaseId = 1;  // an edit under the same request id gives the first result too
    args.items = {line(kNotebook, 3, 1)};
    EXPECT_EQ(createPurchase(db(), args), first);
    EXPECT_EQ(dump(), before);
}

TEST_F(PurchasesTest, RefusedPurchaseLeavesEveryTableAsItWas) {
    createPurchase(db(), buy({line(kCharger, 2, 7)}, 0));  // purchase 1, edited by some cases
    // NaN compares false with everything, so range checks written as plain "less than" tests would
    // miss it.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The message tells which check refused the case. 1e300 x 1e10 is beyond the range of a
    // double, so that line is refused itself, while two lines of 1e306 each are finite and are
    // refused only as a document, with another message.
    struct Case {
        const char* name;
        CreatePurchaseArgs args;
        bool badState;
        const char* message;
    } cases[] = {
        {"no lines", buy({}, 0), false, "فاتورة الشراء فارغة"},
        {"archived supplier", {.items = {line(kCharger, 1, 1)}, .supplierId = kRami}, true, "المورد غير موجود"},
        {"unknown supplier", {.items = {line(kCharger, 1, 1)}, .supplierId = 99}, true, "المورد غير موجود"},
        {"unknown product", buy({line(kCharger, 1, 1), line(999, 1, 1)}, 0), true, "المنتج غير موجود"},
        {"quantity 0", buy({line(kCharger, 0, 1)}, 0), false, "بيانات صنف الشراء غير صالحة"},
        {"quantity NaN", buy({line(kCharger, nan, 1)}, 0), false, "بيانات صنف الشراء غير صالحة"},
        {"cost negative", buy({line(kCharger, 1, -1)}, 0), false, "بيانات صنف الشراء غير صالحة"},
        {"cost infinite", buy({line(kCharger, 1, inf)}, 0), false, "بيانات صنف الشراء غير صالحة"},
        {"line total overflows", buy({line(kCharger, 1e300, 1e10)}, 0), false, "بيانات صنف الشراء غير صالحة"},
        {"document total overflows", buy({line(kCharger, 1e300, 1e6), line(kCharger, 1e300, 1e6)}, 0), false,
         "المبلغ أكبر من المسموح"},
        {"retail negative",
         buy({Json{{"product_id", kCharger}, {"quantity", 1}, {"cost_price", 1}, {"sale_price", -1}}}, 0), false,
         "بيانات صنف الشراء غير صالحة"},
        {"factor 0",
         buy({Json{{"product_id", kCharger}, {"quantity", 1}, {"cost_price", 1}, {"conversion_factor", 0}}}, 0), false,
         "معامل وحدة الشراء غير صالح"},
        {"paid negative", buy({line(kCharger, 1, 1)}, -1), false, "المبلغ المدفوع غير صالح"},
        {"paid NaN", buy({line(kCharger, 1, 1)}, nan), false, "المبلغ المدفوع غير صالح"},
        {"paid above the total", buy({line(kCharger, 1, 1)}, 1.01), false, "المبلغ المدفوع غير صالح"},
        {"edit of a missing purchase", {.items = {line(kCharger, 1, 1)}, .supplierId = kNour, .purchaseId = 9}, true,
         "فاتورة الشراء غير موجودة"},
        // These fail after purchase 1 was undone: the undo goes too.
        {"edit to an archived supplier", {.items = {line(kCharger, 1, 1)}, .supplierId = kRami, .purchaseId = 1},
         true, "المورد غير موجود"},
        {"edit with a bad line", {.items = {line(kCharger, -1, 1)}, .supplierId = kNour, .purchaseId = 1}, false,
         "بيانات صنف الشراء غير صالحة"},
    };
    // Taken after purchase 1 was posted, so an edit that fails halfway must also bring back the
    // posting it had undone.
    const std::string before = dump();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // BadState stands for something missing or archived in the database, InvalidArgument for
        // values that are wrong in themselves.
        if (c.badState) {
            expectError<BadState>([&] { createPurchase(db(), c.args); }, c.message);
        } else {
            expectError<InvalidArgument>([&] { createPurchase(db(), c.args); }, c.message);
        }
        // Compared after each case, so that a leftover is reported under the case that caused it.
        EXPECT_EQ(dump(), before);
    }
    // Wrong types are refused apart from wrong values: a quantity given as text, a line without a
    // cost, and a product id that is not a whole number.
    EXPECT_THROW(createPurchase(db(), buy({line(kCharger, "1", 1)}, 0)), TypeError);
    EXPECT_THROW(createPurchase(db(), buy({Json{{"product_id", kCharger}, {"quantity", 1}}}, 0)), TypeError);
    EXPECT_THROW(createPurchase(db(), buy({Json{{"product_id", 3.5}, {"quantity", 1}, {"cost_price", 1}}}, 0)),
                 TypeError);
    expectError<BadState>([&] { deletePurchase(db(), {.id = 9}); }, "فاتورة الشراء غير موجودة");
    EXPECT_EQ(dump(), before);
}

TEST_F(PurchasesTest, ArchivedProductsCanStillBeBought) {
    // An archived supplier is refused, but an archived product is not: its stock goes from 10 to
    // 12.
    createPurchase(db(), buy({line(kArchived, 2, 1)}, 0));
    EXPECT_EQ(stock(kArchived), 12);
}

}  // namespace
}  // namespace tpos::test
