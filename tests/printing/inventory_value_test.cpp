// One stock, one value: the period report, the financial position, the inventory value page, the
// printed stock report and the assistant's tool value the same products alike, in whatever order
// their rows are stored or read.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "catalogue/inventory_pages.h"
#include "common/number_text.h"
#include "database/app_database.h"
#include "print_fixture.h"
#include "queries/app_queries.h"
#include "queries/financial_position.h"
#include "queries/period_report.h"
#include "tools/tool_work.h"

namespace tpos::test {
namespace {

class InventoryValueTest : public PrintTest {};

// Their exact value is 54917.345; summed one after another as doubles, two of the six orders of
// the rows give 54917.344999999994, a cent less once shown.
struct Stock {
    double quantity;
    double cost;
};
constexpr std::array<Stock, 3> kStock{{{22.683, 340.5}, {41.57, 26.45}, {97.9, 470.83}}};

TEST_F(InventoryValueTest, EveryPageShowsOneValueForAnyOrderOfTheRows) {
    setSetting("currency", "$");
    std::array<int, 3> order{0, 1, 2};
    do {
        SCOPED_TRACE(testing::PrintToString(order));
        auto store = [order](Db& db) {
            db.exec("DELETE FROM product_price_lots");
            db.exec("DELETE FROM products");
            // Stored in this order, read by name in the opposite one.
            const char* names[] = {"ج", "ب", "أ"};
            for (int i = 0; i < 3; ++i) {
                const Stock& s = kStock[order[i]];
                db.exec("INSERT INTO products (name, cost_price, quantity, sale_price, active, created_at) "
                        "VALUES (?, ?, ?, 1, 1, '2026-01-01T08:00:00.000')",
                        {names[i], s.cost, s.quantity});
            }
        };
        wait(AppDatabase::instance().run(std::move(store)));
        auto values = [](Db& db) {
            const TimePoint now = std::chrono::system_clock::now();
            return std::array<double, 3>{jsonDouble(report(db, now, now).at("inventoryValue")),
                                         jsonDouble(financialPosition(db).at("inventory")),
                                         jsonDouble(tools::inventoryValue(db, Json::object(), nullptr).at("value_at_cost"))};
        };
        const std::array<double, 3> read = wait(AppDatabase::instance().run(std::move(values)));
        EXPECT_EQ(smartNumber(read[0]), "54,917.35") << "period report";
        EXPECT_EQ(smartNumber(read[1]), "54,917.35") << "financial position";
        EXPECT_EQ(smartNumber(read[2]), "54,917.35") << "assistant";
        const std::vector<Row> byName = wait(AppQueries::instance().products({.sortBy = "name"}));
        EXPECT_EQ(smartNumber(stockValueOf(byName).atPurchase), "54,917.35") << "inventory value page";
        EXPECT_TRUE(wait(onLinux.inventoryText(false, std::nullopt)).endsWith("\nT\tقيمة المخزون بسعر الشراء\t54917.35 $"))
            << "stock report";
    } while (std::next_permutation(order.begin(), order.end()));
}

}  // namespace
}  // namespace tpos::test
