// The read tools over a small shop: what each answers, what it hides, and its period sums.
#include "tools_fixture.h"

namespace tpos::test {
namespace {

using ReadToolsTest = ToolsTest;

// Signs in the employee first and the owner second over the same shop, so the differences between
// the two answers come from the user's rights and not from the data.
TEST_F(ReadToolsTest, CostsHiddenFromTheEmployee) {
    signInEmployee();
    const Json found = data("search_products", {{"query", "شاي"}});
    // Stops the test here when nothing is found, since the checks below index found[0].
    ASSERT_EQ(found.size(), 1u);
    for (const char* hidden : {"cost_price", "last_purchase_cost", "image_path", "price_lots"})
        EXPECT_FALSE(found[0].contains(hidden)) << hidden;
    // The query is just the first word of "شاي اخضر" and scores below the 1.0 that a whole name
    // earns in SearchesScoreAndCut.
    EXPECT_EQ(found[0]["match_confidence"], 0.92);
    EXPECT_FALSE(data("get_product", {{"product_id", kTea}}).contains("cost_price"));
    EXPECT_EQ(error("get_inventory_value"), "permission_denied: لا يملك المستخدم الحالي صلاحية هذه العملية");

    signInOwner();
    const Json seen = data("search_products", {{"query", "شاي"}});
    EXPECT_EQ(seen[0]["cost_price"], 2.0);
    EXPECT_TRUE(seen[0].contains("last_purchase_cost"));
    // Tea does have an image ('tea.png' in the fixture), so the field is missing because the tool
    // drops it, for the owner too.
    EXPECT_FALSE(seen[0].contains("image_path"));
    EXPECT_EQ(data("get_product", {{"product_id", kTea}})["cost_price"], 2.0);
    // At sale prices each stock counts in its sale unit: 50 pieces of tea are 50/6 boxes at 3, 100
    // kilos of sugar 20 bags at 2.
    const Json value = data("get_inventory_value");
    // Two fields and no more: a new field in this answer must be added here deliberately.
    EXPECT_EQ(value.size(), 2u);
    // Cost counts in base units: 50 × 2 + 100 × 1 = 200. The archived soap would add 10 × 0.5 = 5,
    // so it is left out.
    EXPECT_EQ(value["value_at_cost"], 200.0);
    EXPECT_DOUBLE_EQ(jsonDouble(value["value_at_sale"]), 65);
}

TEST_F(ReadToolsTest, SearchesScoreAndCut) {
    // No match is a successful call with an empty list, not an error; data() would fail on a
    // refusal.
    EXPECT_EQ(data("search_products", {{"query", "زيت"}}).size(), 0u);
    // Without a query both active products qualify, so the single row is the limit's work.
    EXPECT_EQ(data("search_products", {{"limit", 1}}).size(), 1u);
    // The query ends in ي where the stored name ends in ى. The search treats the two letters
    // alike, and the match counts as a full one at 1.0.
    const Json customers = data("search_customers", {{"query", "ليلي"}});
    ASSERT_EQ(customers.size(), 1u);
    EXPECT_EQ(customers[0]["name"], "ليلى");
    EXPECT_EQ(customers[0]["match_confidence"], 1.0);
    EXPECT_EQ(data("search_suppliers")[0]["name"], "النور");
}

TEST_F(ReadToolsTest, StockSuggestionsAndDebtors) {
    // Tea falls below its low_stock of 5 and sugar below zero, while salt stays above at 12. The
    // new customers owe exactly 100 and nothing, to probe the edges of the debtor list.
    script(R"SQL(
UPDATE products SET quantity = 3 WHERE id = 10;
UPDATE products SET quantity = -4 WHERE id = 11;
INSERT INTO products (id, name, sale_price, cost_price, quantity, low_stock, active, created_at)
  VALUES (13, 'ملح', 1, 0.5, 12, 5, 1, 'x');
INSERT INTO customers (id, name, created_at, active, balance) VALUES (3, 'مئة', 'x', 1, 100), (4, 'صفر', 'x', 1, 0);
)SQL");
    // With nothing sold, both suggestions equal twice low_stock less the stock: 10 + 4 = 14 for
    // sugar and 10 − 3 = 7 for tea. Negative stock therefore raises the order. Salt is absent, and
    // the larger shortage comes first.
    EXPECT_EQ(data("get_reorder_suggestions").dump(),
              R"([{"id":11,"name":"سكر","quantity":-4.0,"low_stock":5.0,"sold":0.0,"suggested_quantity":14.0},)"
              R"({"id":10,"name":"شاي اخضر","quantity":3.0,"low_stock":5.0,"sold":0.0,"suggested_quantity":7.0}])");
    // Sugar has the higher id but the lower stock, so the rows are ordered by need before the
    // limit cuts them.
    EXPECT_EQ(data("get_low_stock", {{"limit", 1}})[0]["id"], 11);
    // The minimum is exclusive: the customer who owes exactly 100 is left out and 120 remains.
    EXPECT_EQ(data("get_top_debtors", {{"minimum", 100}}).dump(), R"([{"id":2,"name":"ليلى","balance":120.0}])");
    EXPECT_EQ(data("get_top_debtors").size(), 3u);  // the customer without debt is left out
}

TEST_F(ReadToolsTest, PeriodSummaries) {
    // Beside the rows that count stand some that must not: a cancelled sale, a completed one from
    // February and an inactive expense. Each has a large or distinct amount, so letting one in
    // changes a sum visibly.
    script(R"SQL(
INSERT INTO sales (id, invoice_no, customer_name, total, paid, payment_method, status, cost_total, created_at) VALUES
  (1, '1', 'x', 30, 30, 'نقدي', 'completed', 20, '2026-03-02T10:00:00.000'),
  (2, '2', 'x', 12, 12, 'نقدي', 'completed', 8, '2026-03-10T10:00:00.000'),
  (3, '3', 'x', 99, 99, 'نقدي', 'cancelled', 50, '2026-03-10T11:00:00.000'),
  (4, '4', 'x', 500, 500, 'نقدي', 'completed', 300, '2026-02-27T10:00:00.000');
INSERT INTO sale_items (sale_id, product_id, product_name, quantity, price, total, conversion_factor) VALUES
  (1, 10, 'شاي اخضر', 2, 15, 30, 6),
  (2, 11, 'سكر', 6, 2, 12, 1),
  (3, 11, 'سكر', 40, 2, 80, 1),
  (4, 10, 'شاي اخضر', 100, 5, 500, 1);
INSERT INTO sale_returns (id, return_no, sale_id, total, created_at) VALUES (1, 'R1', 2, 4, '2026-03-11T10:00:00.000');
INSERT INTO sale_return_items (return_id, sale_item_id, product_id, product_name, quantity, price, cost_price, total)
  VALUES (1, 2, 11, 'سكر', 2, 2, 1, 4);
INSERT INTO expenses (category, amount, expense_date, active, created_at) VALUES
  ('كهرباء', 5, '2026-03-05', 1, 'x'), ('ماء', 7, '2026-03-05', 0, 'x');
INSERT INTO purchases (id, invoice_no, supplier_id, supplier_name, total, status, created_at) VALUES
  (1, 'P-7', 1, 'النور Market', 10, 'completed', '2026-03-03T10:00:00.000');
INSERT INTO purchase_returns (id, return_no, purchase_id, supplier_id, total, created_at)
  VALUES (1, 'PR1', 1, 1, 25, '2026-03-04T10:00:00.000');
)SQL");
    // Sales are 30 + 12 − 4 returned = 38, cost is 20 + 8 − 2 × 1 returned = 26, and profit is 38
    // − 26 − 5 = 7. Top products count base units, so 2 boxes of 6 are 12 pieces of tea; they keep
    // returned goods in, so sugar stays at 6 and not 4.
    EXPECT_EQ(data("get_profit_summary", {{"limit", 5}}).dump(),
              R"({"from":"2026-03-01T00:00:00.000","to":"2026-03-14T23:59:59.999","sales":38.0,"invoice_count":2,)"
              R"("returns":4.0,"cost":26.0,"expenses":5.0,"profit":7.0,"top_products":[)"
              R"({"product_name":"شاي اخضر","quantity":12.0,"total":30.0},{"product_name":"سكر","quantity":6.0,"total":12.0}]})");
    // The same period and sales figures as the profit summary, but no cost, expenses or profit.
    // The limit cuts the product list and leaves the sums whole.
    EXPECT_EQ(data("get_sales_summary", {{"limit", 1}}).dump(),
              R"({"from":"2026-03-01T00:00:00.000","to":"2026-03-14T23:59:59.999","sales":38.0,"invoice_count":2,)"
              R"("returns":4.0,"top_products":[{"product_name":"شاي اخضر","quantity":12.0,"total":30.0}]})");
    // 10 bought less 25 returned: the sum may go below zero and is not held at 0.
    EXPECT_EQ(data("get_purchase_summary")["purchases"], -15.0);
    // Least sold first, in base units. February's 100 pieces of tea fall outside the period and
    // the cancelled 40 of sugar do not count.
    EXPECT_EQ(data("get_slow_products").dump(),
              R"([{"id":11,"name":"سكر","quantity":100.0,"sold":6.0},{"id":10,"name":"شاي اخضر","quantity":50.0,"sold":12.0}])");
    // Both sales lie before 11 March. A product without sales in the period is still listed, with
    // 0.
    EXPECT_EQ(data("get_slow_products", {{"from", "2026-03-11"}})[1]["sold"], 0.0);

    // Latin letters match in either case, in the supplier's name here and in the invoice number
    // below.
    EXPECT_EQ(data("search_purchase_invoices", {{"query", "market"}}).size(), 1u);
    EXPECT_EQ(data("search_purchase_invoices", {{"query", "p-7"}}).size(), 1u);
    EXPECT_EQ(data("search_purchase_invoices", {{"query", "2026-03-03"}}).size(), 1u);
    EXPECT_EQ(data("search_purchase_invoices", {{"query", "2026-03-03T10"}}).size(), 0u);  // created_at as stored
    EXPECT_EQ(data("get_sales_invoice", {{"invoice_id", 1}})["items"].size(), 1u);
    EXPECT_EQ(error("get_sales_invoice", {{"invoice_id", 9}}), "not_found: فاتورة البيع غير موجودة");
    EXPECT_EQ(error("get_purchase_invoice", {{"invoice_id", 9}}), "not_found: فاتورة الشراء غير موجودة");
    EXPECT_EQ(data("search_sales_invoices", {{"limit", 2}}).size(), 2u);
}

TEST_F(ReadToolsTest, AccountsCashAndPackaging) {
    EXPECT_EQ(data("get_cashbox_balance").dump(), R"({"balance":250.0})");
    // An unknown id gives an empty list from the statement and movement tools, but a not_found
    // error from the balance tool, which has one account to answer for.
    EXPECT_EQ(data("get_customer_statement", {{"customer_id", 99}}).size(), 0u);
    EXPECT_EQ(error("get_supplier_balance", {{"supplier_id", 99}}), "not_found: الحساب غير موجود");
    EXPECT_TRUE(data("get_financial_position").contains("netAssets"));
    EXPECT_EQ(data("get_product_movements", {{"product_id", 99}}).size(), 0u);

    // Sugar has no product_packaging rows, so its levels come from the product's own unit fields.
    // Its purchase unit (25) and sale unit (5) share the name كيس: the ladder shows that name
    // once, at 25 and for purchase, while the factor of 5 survives in sale_factor.
    EXPECT_EQ(data("get_packaging_rules", {{"product_id", kSugar}}).dump(),
              R"({"name":"سكر","product_id":11,"base_unit":"كيلو","levels":[)"
              R"({"unit":"كيلو","level":0,"units_below":1.0,"usable_for_purchase":true,"usable_for_sale":true},)"
              R"({"unit":"كيس","level":1,"units_below":25.0,"usable_for_purchase":true,"usable_for_sale":false}],)"
              R"("purchase_unit":"كيس","sale_unit":"كيس","purchase_factor":25.0,"sale_factor":5.0})");
    // Once a product has rows of its own in product_packaging, these make the ladder. Tea's unit
    // fields name three units, yet two levels come back, and شدة is not among those fields.
    script(R"SQL(INSERT INTO product_packaging (product_id, unit_name, factor_to_below, level, created_at) VALUES
  (10, 'قطعة', 1, 0, 'x'), (10, 'شدة', 10, 1, 'x');)SQL");
    const Json rules = data("get_packaging_rules", {{"product_id", kTea}});
    EXPECT_EQ(rules["levels"].size(), 2u);
    EXPECT_EQ(rules["levels"][1]["unit"], "شدة");
    // An archived product is answered like an unknown one.
    EXPECT_EQ(error("get_packaging_rules", {{"product_id", kArchived}}), "not_found: المنتج غير موجود");
}

}  // namespace
}  // namespace tpos::test
