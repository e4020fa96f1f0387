/*
 * Posts sales, returns, payments and deletions through the business functions, then checks the
 * rows, ledgers and outbox events they leave behind. Each test starts from the same sale to Ali,
 * and its sale and line numbers are written into the tests, so the order in which rows are
 * inserted matters. Refused calls are checked in two steps: the expected error must come, and a
 * dump of the database taken beforehand must still match. The last test chains returns, payments
 * and deletions, so each of its steps depends on the balances the earlier ones left.
 */
#include <limits>

#include "business/payments.h"
#include "business/sales.h"
#include "business_fixture.h"
#include "common/errors.h"
#include "queries/document_queries.h"
#include "queries/ledgers.h"

namespace tpos::test {
namespace {

// Tests refer to this sale as id 1 and its lines as 1 and 2. Posting anything before it in SetUp,
// or swapping its items, would shift those ids.
class SaleReturnsTest : public BusinessTest {
protected:
    // Sale 1 to Ali: 5 juice at 2.5 (line 1) and 3 water in packs of 6 at 15 (line 2); total 57.5, 10 paid.
    void SetUp() override {
        BusinessTest::SetUp();
        // With 10 of the 57.5 paid, Ali starts out owing 47.5, the figure the balance checks build
        // on. Stock falls to 95 juice and, since 3 packs of 6 are 18 units, to 30 water.
        saveSale(db(), {.customerId = kAli,
                        .customerName = "Ali",
                        .items = {Json{{"product_id", kJuice}, {"cart_quantity", 5}},
                                  Json{{"product_id", kWater}, {"cart_quantity", 3}, {"conversion_factor", 6},
                                       {"price", 15}}},
                        .paid = 10,
                        .paymentMethod = "آجل",
                        .priceMode = "retail",
                        .userId = 1});
    }
    // Always targets sale 1; tests that return from another sale build the arguments themselves.
    // With the default refund of 0 the whole return goes to the customer's credit.
    ReturnSaleArgs ret(std::vector<Json> items, double refund = 0) {
        return {.items = std::move(items), .refund = refund, .saleId = 1, .userId = 1};
    }
    static Json entry(long long line, Json quantity) { return Json{{"sale_item_id", line}, {"quantity", quantity}}; }
};

TEST_F(SaleReturnsTest, DeleteUndoesEverythingAndQueuesTheDeletedEvent) {
    allocatedPayment(kAli, 1, 20);
    // Read before the deletion, because the row is gone afterwards and its sync_uuid is needed to
    // check the event.
    const Row sale = lastRow("sales");
    deleteSale(db(), {.id = 1, .userId = 1});

    EXPECT_EQ(stock(kJuice), 100);
    EXPECT_EQ(stock(kWater), 48);
    EXPECT_EQ(count("sales"), 0);
    EXPECT_EQ(count("sale_items"), 0);
    // The sale's movements are removed outright rather than balanced by opposite ones, so stock is
    // back at its starting level with no trace here.
    EXPECT_EQ(count("inventory_movements"), 0);
    EXPECT_EQ(count("cash_entries"), 0);
    EXPECT_EQ(count("customer_payment_allocations"), 0);
    // The payment stays on the ledger; the balance is recomputed from what remains.
    EXPECT_EQ(db().value("SELECT COUNT(*) FROM customer_ledger WHERE reference_type = 'sale'"), 0);
    EXPECT_EQ(count("customer_ledger"), 1);
    // The sale's debt of 47.5 is gone while the payment of 20 still counts, which leaves Ali 20 in
    // credit.
    EXPECT_EQ(db().value("SELECT balance FROM customers WHERE id = 1"), -20.0);

    const Json payload = lastPayload();
    EXPECT_EQ(keysOf(payload),
              (std::vector<std::string>{"event_uuid", "aggregate_uuid", "action", "invoice_no", "deleted_at",
                                        "order_time", "sync_version", "version_event_uuid"}));
    EXPECT_EQ(payload["aggregate_uuid"], sale["sync_uuid"]);
    EXPECT_EQ(payload["action"], "deleted");
    EXPECT_EQ(payload["invoice_no"], "1");
    EXPECT_EQ(lastRow("sync_outbox")["entity_type"], "sale");
    const Row audit = lastRow("audit_log");
    EXPECT_EQ(audit["action"], "delete_sale");
    EXPECT_EQ(audit["reference"], "1");
    EXPECT_EQ(audit["new_values"], nullptr);
    // The audit entry keeps the deleted sale with both its lines, although the tables no longer
    // hold them.
    EXPECT_EQ(Json::parse(jsonString(audit["old_values"]))["items"].size(), 2u);

    // Deleting the same sale again must fail without adding even an audit row or an event.
    const std::string before = dump();
    expectError<BadState>([&] { deleteSale(db(), {.id = 1}); }, "فاتورة البيع غير موجودة");
    EXPECT_EQ(dump(), before);
}

TEST_F(SaleReturnsTest, ReturnPutsBaseUnitsBackCreditsTheCustomerAndQueuesTheEvent) {
    const Json result = returnSale(db(), ret({entry(2, 2)}, 5));  // 2 packs of 6 at 15
    // 48 at the start, less the 18 sold, plus 2 packs of 6 returned, gives 42.
    EXPECT_EQ(stock(kWater), 48 - 18 + 12);
    const Row movement = lastRow("inventory_movements");
    EXPECT_EQ(movement["movement_type"], "sale_return");
    EXPECT_EQ(movement["quantity_in"], 12.0);
    EXPECT_EQ(movement["balance_after"], 42.0);
    EXPECT_EQ(movement["reference_no"], result["return_no"]);
    EXPECT_EQ(layers(kWater), "2@30 28@28");  // layers are not touched by a return

    EXPECT_EQ(result["total"], 30.0);
    EXPECT_EQ(result["refund"], 5.0);
    // Searching backwards from position 0 can only match at the start, so this is a prefix check.
    EXPECT_EQ(jsonString(result["return_no"]).rfind("R-", 0), 0u);
    const Row saleReturn = lastRow("sale_returns");
    EXPECT_EQ(saleReturn["customer_id"], kAli);
    EXPECT_EQ(saleReturn["sync_state"], "pending");

    EXPECT_EQ(jsonText(*db().row("SELECT type, category, amount, description FROM cash_entries ORDER BY id DESC")),
              R"({"type":"صرف","category":"مرتجع مبيعات","amount":5.0,"description":"مرتجع )" +
                  jsonString(result["return_no"]) + R"("})");
    const Row ledger = lastRow("customer_ledger");
    EXPECT_EQ(ledger["entry_type"], "sale_return");
    // One ledger row carries both sides: the goods credit 30 and the cash handed back debits 5, so
    // the balance falls by 25, from 47.5 to 22.5.
    EXPECT_EQ(ledger["debit"], 5.0);
    EXPECT_EQ(ledger["credit"], 30.0);
    EXPECT_EQ(ledger["balance_after"], 47.5 - 25);
    EXPECT_EQ(lastRow("audit_log")["action"], "return_sale");

    const Json payload = lastPayload();
    EXPECT_EQ(keysOf(payload),
              (std::vector<std::string>{"event_uuid", "aggregate_uuid", "sale_uuid", "order_time", "return", "items"}));
    EXPECT_EQ(payload["aggregate_uuid"], saleReturn["sync_uuid"]);
    EXPECT_EQ(payload["sale_uuid"], lastRow("sales")["sync_uuid"]);
    EXPECT_EQ(keysOf(payload["return"]),
              (std::vector<std::string>{"return_no", "total", "refund_amount", "note", "created_at", "sync_uuid",
                                        "sync_version", "origin_device_uuid", "deleted_at", "order_time"}));
    EXPECT_EQ(keysOf(payload["items"][0]),
              (std::vector<std::string>{"product_name", "quantity", "price", "cost_price", "total", "sync_uuid",
                                        "sync_version", "origin_device_uuid", "deleted_at", "sale_item_uuid",
                                        "product_uuid", "line"}));
    // The event names the sale line and the product by uuid; its key list above holds no local row
    // id.
    EXPECT_EQ(payload["items"][0]["sale_item_uuid"], db().value("SELECT sync_uuid FROM sale_items WHERE id = 2"));
    EXPECT_EQ(payload["items"][0]["product_uuid"], "uuid-product-5");
    // The line it returns, whole: a computer whose edit left that line out takes it back from it.
    Json line = _financialRowPayload(*db().row("SELECT * FROM sale_items WHERE id = 2"));
    line["product_uuid"] = "uuid-product-5";
    EXPECT_EQ(payload["items"][0]["line"], line);
}

TEST_F(SaleReturnsTest, ReturnedQuantitiesAreBoundByWhatIsLeftOnTheLine) {
    returnSale(db(), ret({entry(1, 2)}));
    const std::string before = dump();
    for (const auto& items : {std::vector<Json>{entry(1, 3.5)}, std::vector<Json>{entry(1, 2), entry(1, 2)},
                              std::vector<Json>{entry(1, 0)}, std::vector<Json>{entry(1, -1)}}) {
        expectError<InvalidArgument>([&] { returnSale(db(), ret(items)); }, "كمية المرتجع أكبر من الكمية المتاحة");
        EXPECT_EQ(dump(), before);
    }
    expectError<InvalidArgument>([&] { returnSale(db(), ret({})); }, "حدد أصناف المرتجع");
    expectError<BadState>([&] { returnSale(db(), ret({entry(99, 1)})); }, "صنف المرتجع غير موجود في الفاتورة");
    expectError<BadState>([&] { returnSale(db(), {.items = {entry(1, 1)}, .saleId = 9}); }, "فاتورة البيع غير موجودة");
    // A quantity given as text is refused by type, not converted to a number.
    EXPECT_THROW(returnSale(db(), ret({entry(1, "1")})), TypeError);
    EXPECT_EQ(dump(), before);
    EXPECT_NO_THROW(returnSale(db(), ret({entry(1, 3)})));  // exactly the rest
}

TEST_F(SaleReturnsTest, RefundMustBeAFiniteAmountWithinTheReturnTotal) {
    const std::string before = dump();
    // Five juice at 2.5 make 12.5, so 12.6 is just over and -0.01 just under the range. NaN needs
    // its own case because every ordered comparison with it is false, so a plain range test would
    // let it through.
    for (double refund : {12.6, -0.01, std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity()}) {
        expectError<InvalidArgument>([&] { returnSale(db(), ret({entry(1, 5)}, refund)); }, "قيمة الرد النقدي غير صالحة");
        EXPECT_EQ(dump(), before);
    }
    // The limit itself is allowed, and the refused attempts above have used up none of the line's
    // quantity.
    EXPECT_EQ(returnSale(db(), ret({entry(1, 5)}, 12.5))["refund"], 12.5);
}

TEST_F(SaleReturnsTest, LineTotalsRoundWhileTheStoredLineKeepsItsProduct) {
    saveSale(db(), {.items = {Json{{"product_id", kJuice}, {"cart_quantity", 1}, {"price", 1.25}}}, .paid = 1.25});
    // The new sale's only line is number 3, after the two from SetUp. Half of 1.25 is 0.625, which
    // rounds to 0.63; the refund of 0.63 passes because it is held against the rounded total, not
    // the stored 0.625.
    const Json result = returnSale(db(), {.items = {entry(3, 0.5)}, .refund = 0.63, .saleId = 2});
    EXPECT_EQ(result["total"], 0.63);
    EXPECT_EQ(lastRow("sale_return_items")["total"], 0.625);
    // The one row is the debt of Ali's sale from SetUp.
    EXPECT_EQ(count("customer_ledger"), 1);  // walk-in sale: no ledger row for its return
}

TEST_F(SaleReturnsTest, SaleWithAReturnCanBeNeitherEditedNorDeleted) {
    returnSale(db(), ret({entry(1, 1)}));
    const std::string before = dump();
    expectError<BadState>([&] { deleteSale(db(), {.id = 1}); }, "لا يمكن حذف فاتورة بيع لها مرتجعات");
    expectError<BadState>(
        [&] {
            // Giving saleId makes this an edit of sale 1 instead of a new sale.
            saveSale(db(), {.customerId = kAli, .items = {Json{{"product_id", kJuice}, {"cart_quantity", 1}}},
                            .saleId = 1});
        },
        "لا يمكن تعديل فاتورة بيع لها مرتجعات");
    EXPECT_EQ(dump(), before);
}

// What a return credits comes off what the sale owes, in the lists and in what payments give it:
// made before a payment, the payment takes no more; made after, the allocation comes down to it.
// A deleted sale's payment goes to the next sale it names.
TEST_F(SaleReturnsTest, AReturnLowersWhatTheSaleOwesAndWhatItsPaymentsGiveIt) {
    // Lists the customer's unpaid sales as "id=outstanding", separated by spaces; a settled sale
    // drops out, so an empty string means nothing is owed.
    const auto owing = [&](long long customer) {
        std::string out;
        for (const Row& row : customerSales(db(), customer, true))
            out += (out.empty() ? "" : " ") + jsonText(row["id"]) + "=" + jsonText(row["outstanding"]);
        return out;
    };
    // Shows how one payment is split over sales, in the same form and ordered by sale.
    const auto given = [&](long long ledgerId) {
        std::string out;
        for (const Row& row : db().rows("SELECT sale_id, amount FROM customer_payment_allocations WHERE ledger_id = ? "
                                        "ORDER BY sale_id",
                                        {ledgerId}))
            out += (out.empty() ? "" : " ") + jsonText(row["sale_id"]) + "=" + jsonText(row["amount"]);
        return out;
    };
    // Juice at 2.5 on credit.
    const auto owes = [&](long long customer, double juice) {
        saveSale(db(), {.customerId = customer,
                        .customerName = "customer",
                        .items = {Json{{"product_id", kJuice}, {"cart_quantity", juice}}},
                        .paymentMethod = "آجل",
                        .priceMode = "retail",
                        .userId = 1});
    };
    const auto pays = [&](long long customer, double amount, std::vector<long long> sales) {
        return jsonInt(customerPayment(db(), {.amount = amount, .customerId = customer, .saleIds = sales})["ledger_id"]);
    };
    // Sara: 8 juice, 3.6 of them back without cash.
    owes(kSara, 8);
    // Looked up by sale, so the test does not rely on how many lines were inserted before.
    const Json line = db().value("SELECT id FROM sale_items WHERE sale_id = 2");
    // 8 juice cost 20 and 3.6 of them are worth 9, so 11 stays owed.
    returnSale(db(), {.items = {entry(jsonInt(line), 3.6)}, .saleId = 2, .userId = 1});
    EXPECT_EQ(owing(kSara), "2=11.0");
    EXPECT_EQ(jsonDouble(saleById(db(), 2)->at("outstanding")), 11);
    const long long sara = pays(kSara, 20, {2});
    EXPECT_EQ(given(sara), "2=11.0");  // 9 kept
    EXPECT_EQ(owing(kSara), "");
    // The 9 that no sale could take stays as credit: 20 - 9 - 20 = -9.
    EXPECT_EQ(balance("customers", kSara), -9);

    // Ali owes 47.5 on sale 1 and pays it; 2 juice (5) come back.
    const long long ali = pays(kAli, 47.5, {1});
    EXPECT_EQ(given(ali), "1=47.5");
    // Sale 1 now comes to 57.5 - 5 = 52.5, of which 10 was paid at the till, so the payment can
    // cover only 42.5 and 5 of it is freed.
    returnSale(db(), ret({entry(1, 2)}));
    EXPECT_EQ(given(ali), "1=42.5");

    // A payment over two sales of Ali: the first deleted, the second takes it.
    owes(kAli, 4);
    owes(kAli, 4);
    const long long both = pays(kAli, 12, {3, 4});
    // Each sale costs 10, so the payment of 12 fills sale 3 first and leaves 2 for sale 4. The 5
    // freed from the earlier payment is not drawn on, as that payment named only sale 1.
    EXPECT_EQ(given(both), "3=10.0 4=2.0");
    deleteSale(db(), {.id = 3, .userId = 1});
    // Deleting sale 3 frees its 10; sale 4 needs just 8 more to reach its total of 10, and the
    // other 2 stay unallocated.
    EXPECT_EQ(given(both), "4=10.0");
    EXPECT_EQ(owing(kAli), "");
}

}  // namespace
}  // namespace tpos::test
