/*
 * Checks the money figures worked out from the database: the cash balance, the financial position
 * with its reconciliations, and the period report. Each test adds rows with add() to what the
 * fixture's SetUp() seeded, runs a query and compares the result with sums done by hand. The
 * seeded balances and stock are part of those sums, so a change to them shifts the expected
 * numbers here. Rows that must not count, such as cancelled sales, sit beside those that do, with
 * amounts that would show in the total.
 */
#include <cmath>
#include <limits>

#include "common/errors.h"
#include "queries/financial_position.h"
#include "queries/period_report.h"
#include "queries_fixture.h"

namespace tpos::test {
namespace {

using MoneyTest = QueriesTest;

TEST_F(MoneyTest, CashBalanceAddsReceiptsTakesEverythingElseAndRounds) {
    EXPECT_EQ(cashBalance(db()), 0.0);
    db().exec("UPDATE settings SET value = '100' WHERE key = 'opening_balance'");
    add("cash_entries", {{"type", "قبض"}, {"amount", 50}});
    // The third decimal makes the rounding visible: 100 + 50 - 20.004 is 129.996, which has to
    // come out as 130.
    add("cash_entries", {{"type", "صرف"}, {"amount", 20.004}});
    EXPECT_EQ(cashBalance(db()), 130.0);
    add("cash_entries", {{"type", "قبض "}, {"amount", 30}});  // any other spelling is money out
    EXPECT_EQ(cashBalance(db()), 100.0);
    // An opening balance that is not a number counts as 0. That leaves 50 - 20.004 - 30 = -0.004,
    // which rounds to 0.
    db().exec("UPDATE settings SET value = 'abc' WHERE key = 'opening_balance'");
    EXPECT_EQ(cashBalance(db()), 0.0);
}

TEST_F(MoneyTest, PositionCountsActiveRowsAndPositiveBalancesOnly) {
    // Fixture: receivables 500 (Sara's -600 and archived Omar's 80 add nothing), payables 200.
    add("sales", {{"total", 100}, {"cost_total", 60}});
    add("sales", {{"total", 40}, {"cost_total", 10}, {"status", "cancelled"}});
    // This sale exists so that the return below has one to point to. Its own total stays out of
    // the revenue because of its status.
    const long long sale = add("sales", {{"total", 7}, {"cost_total", 1}, {"status", "cancelled"}});
    const long long ret = add("sale_returns", {{"sale_id", sale}, {"total", 7}});
    // The returned cost comes from the return's lines, quantity times cost price: 2 * 0.5 = 1.
    add("sale_return_items", {{"return_id", ret}, {"quantity", 2}, {"cost_price", 0.5}});
    add("expenses", {{"amount", 12}});
    add("expenses", {{"amount", 99}, {"active", 0}});
    // No type is given, so add() fills in the receipt type and the 30 is money in.
    add("cash_entries", {{"amount", 30}});
    EXPECT_EQ(totalCustomerDebt(db()), 500.0);

    const Json position = financialPosition(db());
    EXPECT_EQ(keysOf(position), (std::vector<std::string>{"inventory", "cash", "receivables", "payables", "revenue",
                                                          "expenses", "profit", "reconciliations", "netAssets"}));
    // Stock: samples 20*2.2 + 40*0.55 + 8*7, juice 150, water 6, tea 60 (archived soap left out).
    const double inventory = 44 + 22 + 56 + 150 + 6 + 60;
    // 20 * 2.2 and the like are not exact in binary, so the sum is compared with a tolerance of a
    // few last places. The tea's 60 belongs in it although the tea lies in warehouse 2.
    EXPECT_DOUBLE_EQ(jsonDouble(position["inventory"]), inventory);
    EXPECT_EQ(position["cash"], 30.0);
    EXPECT_EQ(position["receivables"], 500.0);
    EXPECT_EQ(position["payables"], 200.0);
    EXPECT_EQ(position["revenue"], 93.0);  // the return counts though its sale was cancelled
    EXPECT_EQ(position["expenses"], 12.0);
    // The cost is the completed sale's 60 less the 1 that came back, so the profit is 93 - 59 - 12
    // = 22. The costs of the two cancelled sales, 10 and 1, are left out.
    EXPECT_EQ(position["profit"], 93.0 - (60 - 1) - 12);
    EXPECT_EQ(position["reconciliations"], 0.0);
    EXPECT_DOUBLE_EQ(jsonDouble(position["netAssets"]), inventory + 30 + 500 - 200);
}

TEST_F(MoneyTest, ReconciliationStoresTheDifferenceToTheCountedValue) {
    // Net assets of 940: stock 338 + receivables 500 - payables 200 + cash 302.
    add("cash_entries", {{"amount", 302}});
    // Asserted rather than expected, because the adjustment of 60 below follows only from a start
    // of exactly 940.
    ASSERT_DOUBLE_EQ(jsonDouble(financialPosition(db())["netAssets"]), 940);

    // The last argument is the counted value, not the change: 1000 - 940 is stored as an
    // adjustment of 60, and the position returned already includes it. Spaces around the note are
    // trimmed before it is stored.
    const Json after = reconcileFinancialPosition(db(), "  جرد  ", 1000);
    EXPECT_DOUBLE_EQ(jsonDouble(after["netAssets"]), 1000);
    EXPECT_DOUBLE_EQ(jsonDouble(after["reconciliations"]), 60);
    // Asking for the value already reached still adds a row, with an adjustment of about 0.
    reconcileFinancialPosition(db(), "", 1000);
    // The latest reconciliation comes first, so rows[1] is the one of 60. Both rows carry the same
    // created_at, since the test clock stands still, so the time alone cannot put them in order.
    const auto rows = financialReconciliations(db());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1]["target_net_assets"], 1000.0);
    EXPECT_DOUBLE_EQ(jsonDouble(rows[1]["adjustment_amount"]), 60);
    EXPECT_EQ(rows[1]["note"], "جرد");
    EXPECT_NEAR(jsonDouble(rows[0]["adjustment_amount"]), 0, 1e-9);
    EXPECT_EQ(rows[0]["created_at"], "2026-03-14T09:00:00.000");

    // A refused value must leave nothing behind: after these three calls the table still holds the
    // two rows from above.
    for (double bad : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                       std::numeric_limits<double>::quiet_NaN()})
        expectError<InvalidArgument>([&] { reconcileFinancialPosition(db(), "", bad); }, "قيمة التسوية غير صالحة");
    EXPECT_EQ(count("financial_reconciliations"), 2);
}

TEST_F(MoneyTest, ReportHasItsMembersInOrderAndZerosForAnEmptyPeriod) {
    const Json r = report(db(), at(2025, 1, 1), at(2025, 1, 31));
    EXPECT_EQ(keysOf(r), (std::vector<std::string>{"sales", "cost", "expenses", "grossProfit", "profit", "invoices",
                                                   "best", "low", "purchases", "saleReturns", "purchaseReturns",
                                                   "receivables", "payables", "inventoryValue", "cash", "slow",
                                                   "invoiceProfits"}));
    EXPECT_EQ(r["sales"], 0.0);
    EXPECT_EQ(r["cost"], 0.0);
    EXPECT_EQ(r["grossProfit"], 0.0);
    EXPECT_EQ(r["invoices"], 0);
    EXPECT_TRUE(r["best"].empty());
    EXPECT_TRUE(r["invoiceProfits"].empty());
    // Receivables and payables are the balances as they stand now. The period does not limit them,
    // so they are not zero here.
    EXPECT_EQ(r["receivables"], 500.0);
    EXPECT_EQ(r["payables"], 200.0);
    // Every active product unsold, by name.
    ASSERT_EQ(r["slow"].size(), 6u);
    for (const Json& row : r["slow"]) EXPECT_EQ(row["sold"], 0);
    EXPECT_EQ(r["slow"][0], (Json{{"name", "دفتر ملاحظات"}, {"quantity", 20.0}, {"sale_price", 4.5}, {"sold", 0}}));
    // Low stock ignores the period: water (3 of 5), also tea once it reaches its level of 0.
    ASSERT_EQ(r["low"].size(), 1u);
    EXPECT_EQ(r["low"][0]["id"], kWater);
    // Stock equal to its level is already low, here 0 of 0. The tea also comes ahead of the water,
    // which is still low.
    db().exec("UPDATE products SET quantity = 0, low_stock = 0 WHERE id = ?", {kTea});
    EXPECT_EQ(report(db(), at(2025, 1, 1), at(2025, 1, 31))["low"][0]["id"], kTea);
}

TEST_F(MoneyTest, ReportCountsCompletedSalesAndReturnsOfThePeriod) {
    // March 2026: two completed sales, one held one, a return of an earlier sale, expenses, purchases.
    const long long early = add("sales", {{"total", 500}, {"cost_total", 300}, {"created_at", "2026-02-20T10:00:00.000"}});
    const long long s1 = add("sales", {{"total", 100}, {"paid", 100}, {"cost_total", 60},
                                       {"created_at", "2026-03-01T00:00:00.000"}, {"invoice_no", "11"}});
    const long long s2 = add("sales", {{"total", 30}, {"paid", 10}, {"cost_total", 12}, {"customer_name", "Ali"},
                                       {"created_at", "2026-03-31T23:59:59.999"}, {"invoice_no", "12"}});
    const long long held = add("sales", {{"total", 1000}, {"cost_total", 1}, {"status", "draft"},
                                         {"created_at", "2026-03-05T10:00:00.000"}});
    add("sales", {{"total", 2000}, {"created_at", "2026-03-31T23:59:59.999500"}});  // after the last millisecond
    add("sale_items", {{"sale_id", s1}, {"product_id", kJuice}, {"quantity", 4}, {"total", 10}});
    add("sale_items", {{"sale_id", s1}, {"product_id", kWater}, {"product_name", "ماء"}, {"quantity", 3}, {"total", 90}});
    add("sale_items", {{"sale_id", s2}, {"product_id", kJuice}, {"quantity", 2}, {"total", 5}});
    // The same product under a second name: "best" groups by name too and keeps this line apart,
    // while "slow" goes by product and adds 4 + 2 + 1 = 7.
    add("sale_items", {{"sale_id", s2}, {"product_id", kJuice}, {"product_name", "عصير"}, {"quantity", 1}, {"total", 25}});
    add("sale_items", {{"sale_id", held}, {"product_id", kTea}, {"product_name", "شاي"}, {"quantity", 50}});
    add("sale_items", {{"sale_id", early}, {"product_id", kTea}, {"product_name", "شاي"}, {"quantity", 70}});
    const long long ret = add("sale_returns", {{"sale_id", early}, {"total", 50}, {"created_at", "2026-03-02T10:00:00.000"}});
    add("sale_return_items", {{"return_id", ret}, {"quantity", 5}, {"cost_price", 6}});
    // The expense_date decides, not created_at. The two rows have the dates crossed, so going by
    // the wrong column would give 9 instead of 7.
    add("expenses", {{"amount", 7}, {"expense_date", "2026-03-15"}, {"created_at", "2026-04-01T10:00:00.000"}});
    add("expenses", {{"amount", 9}, {"expense_date", "2026-04-01"}, {"created_at", "2026-03-15T10:00:00.000"}});
    add("purchases", {{"total", 80}, {"created_at", "2026-03-03T10:00:00.000"}});
    add("purchases", {{"total", 800}, {"status", "cancelled"}, {"created_at", "2026-03-03T10:00:00.000"}});
    add("purchase_returns", {{"purchase_id", 1}, {"total", 15}, {"created_at", "2026-03-04T10:00:00.000"}});

    // The end is given as 08:00, yet the sale at 23:59:59.999 that day counts: the period runs to
    // the end of its last day.
    const Json r = report(db(), at(2026, 3, 1), at(2026, 3, 31, 8));
    EXPECT_EQ(r["sales"], 130.0 - 50);
    // The sales cost 60 + 12, and the return gives back 5 * 6 = 30.
    EXPECT_EQ(r["cost"], 72.0 - 30);
    EXPECT_EQ(r["expenses"], 7.0);
    EXPECT_EQ(r["grossProfit"], 80.0 - 42);
    EXPECT_EQ(r["profit"], 38.0 - 7);
    EXPECT_EQ(r["invoices"], 2);
    // Purchases are net of purchase returns, 80 - 15, and the cancelled 800 is left out.
    EXPECT_EQ(r["purchases"], 65.0);
    EXPECT_EQ(r["saleReturns"], 50.0);
    EXPECT_EQ(r["purchaseReturns"], 15.0);
    // A product sold under two names gives two rows; by quantity.
    EXPECT_EQ(r["best"], Json::parse(R"([{"product_name":"عصير برتقال","quantity":6.0,"total":15.0},
        {"product_name":"ماء","quantity":3.0,"total":90.0},{"product_name":"عصير","quantity":1.0,"total":25.0}])"));
    // Tea's lines belong to a held sale and to one of February: it is unsold in March.
    std::vector<std::string> slow;
    // dump() keeps the kind of the number in the text, so an unsold product's integer 0 differs
    // from a real 0.0. Comparing the numbers themselves would not tell them apart.
    for (const Json& row : r["slow"]) slow.push_back(jsonString(row["name"]) + "=" + row["sold"].dump());
    EXPECT_EQ(slow, (std::vector<std::string>{"دفتر ملاحظات=0", "شاحن هاتف=0", "شاي=0", "قلم حبر أزرق=0", "ماء=3.0",
                                              "عصير برتقال=7.0"}));
    // The latest sale comes first. Profit is total less cost_total, 30 - 12 and 100 - 60, whatever
    // has been paid: the 20 still owed on invoice 12 does not lower it.
    EXPECT_EQ(r["invoiceProfits"], Json::parse(R"([
        {"invoice_no":"12","customer_name":"Ali","total":30.0,"paid":10.0,"profit":18.0,"created_at":"2026-03-31T23:59:59.999"},
        {"invoice_no":"11","customer_name":"عميل نقدي","total":100.0,"paid":100.0,"profit":40.0,"created_at":"2026-03-01T00:00:00.000"}])"));

    // A period with the return alone sells less than nothing.
    const Json returnsOnly = report(db(), at(2026, 3, 2), at(2026, 3, 2));
    // Start and end are the same moment, and the return at 10:00 that day is still found. The
    // figures are not cut off at zero, and a return does not count as an invoice.
    EXPECT_EQ(returnsOnly["sales"], -50.0);
    EXPECT_EQ(returnsOnly["cost"], -30.0);
    EXPECT_EQ(returnsOnly["invoices"], 0);
}

// A product's sales count in its sale unit: the base units its lines sold over its sale factor. A
// carton of twelve of a product sold by the piece counts twelve; water sold by the box of six
// counts two boxes and half a box for two boxes and three pieces.
TEST_F(MoneyTest, BestAndSlowSellersCountEachProductInItsSaleUnit) {
    // The factor is what separates the two products: both sell 15 base units, the juice 12 + 3 and
    // the water 2 * 6 + 3, but the water's are divided by 6 and give 2.5.
    db().exec("UPDATE products SET sale_factor = 6 WHERE id = ?", {kWater});
    const long long sale = add("sales", {{"total", 100}});
    add("sale_items", {{"sale_id", sale}, {"product_id", kJuice}, {"quantity", 1}, {"conversion_factor", 12}});
    // A line added without a conversion_factor counts its quantity as base units, here 3.
    add("sale_items", {{"sale_id", sale}, {"product_id", kJuice}, {"quantity", 3}});
    add("sale_items", {{"sale_id", sale}, {"product_id", kWater}, {"product_name", "ماء"}, {"quantity", 2},
                       {"conversion_factor", 6}});
    add("sale_items", {{"sale_id", sale}, {"product_id", kWater}, {"product_name", "ماء"}, {"quantity", 3}});

    const Json r = report(db(), at(2026, 3, 1), at(2026, 3, 31));
    EXPECT_EQ(r["best"], Json::parse(R"([{"product_name":"عصير برتقال","quantity":15.0,"total":0.0},
        {"product_name":"ماء","quantity":2.5,"total":0.0}])"));
    std::vector<std::string> slow;
    for (const Json& row : r["slow"]) slow.push_back(jsonString(row["name"]) + "=" + row["sold"].dump());
    EXPECT_EQ(slow, (std::vector<std::string>{"دفتر ملاحظات=0", "شاحن هاتف=0", "شاي=0", "قلم حبر أزرق=0", "ماء=2.5",
                                              "عصير برتقال=15.0"}));
}

}  // namespace
}  // namespace tpos::test
