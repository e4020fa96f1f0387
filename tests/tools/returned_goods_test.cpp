// Goods sold in boxes and cartons and taken back: every reader of the cost of sales takes the
// returned goods out at what they cost, counted in pieces.
#include "tools_fixture.h"

#include <vector>

#include "business/business_service.h"
#include "database/app_database.h"
#include "queries/financial_position.h"
#include "queries/period_report.h"
#include "support/temp_db.h"

namespace tpos::test {
namespace {

using ReturnedGoodsTest = ToolsTest;

struct Line {
    long long product;
    double quantity;
    double factor;  // pieces in one unit of the line
    double price;   // of one unit
};
struct Returned {
    size_t line;
    double quantity;  // in the line's units
};
struct Sold {
    std::vector<Line> lines;
    std::vector<Returned> returned;  // one return of the sale, when not empty
};

// Posts the sales and their returns as the till and the return page do.
void post(const std::vector<Sold>& sales) {
    auto job = [sales](Db& db) {
        for (const Sold& sold : sales) {
            SaveSaleArgs sale;
            sale.customerName = "عميل نقدي";
            for (const Line& l : sold.lines)
                sale.items.push_back(
                    {{"product_id", l.product}, {"cart_quantity", l.quantity}, {"conversion_factor", l.factor}, {"price", l.price}});
            sale.paid = 1000000;
            const long long saleId = jsonInt(saveSale(db, sale)["id"]);
            if (sold.returned.empty()) continue;
            const std::vector<Row> items = db.rows("SELECT id FROM sale_items WHERE sale_id = ? ORDER BY id", {saleId});
            ReturnSaleArgs back;
            back.saleId = saleId;
            for (const Returned& r : sold.returned)
                back.items.push_back({{"sale_item_id", items.at(r.line).at("id")}, {"quantity", r.quantity}});
            returnSale(db, back);
        }
    };
    wait(AppDatabase::instance().run(std::move(job)));
}

TEST_F(ReturnedGoodsTest, ReportsTakeReturnedPackagesOutAtTheirCostInPieces) {
    // Tea and juice sold by the piece or the carton, biscuits by the box of 6; costs per piece.
    constexpr long long tea = 30, juice = 31, biscuits = 32;
    script(R"SQL(
INSERT INTO products (id, name, sale_price, cost_price, quantity, low_stock, unit, active, created_at) VALUES
  (30, 'شاي', 3, 2, 1000, 5, 'قطعة', 1, '2026-01-01T08:00:00.000'),
  (31, 'عصير برتقال', 0.75, 0.5, 1000, 5, 'قطعة', 1, '2026-01-01T08:00:00.000'),
  (32, 'بسكويت', 10, 1.5, 1000, 5, 'قطعة', 1, '2026-01-01T08:00:00.000');
)SQL");
    const struct {
        const char* what;
        std::vector<Sold> sold;
        double sales;  // by hand, net of the returns
        double cost;
    } cases[] = {
        // 30 for 18 pieces costing 27; 2 boxes back: 20 and 12 pieces costing 18.
        {"three boxes sold, two taken back", {{{{biscuits, 3, 6, 10}}, {{0, 2}}}}, 10, 9},
        // 71 costing 24 + 18 + 10 and 21 costing 12 + 2; back: a box (10, cost 9), two pieces of tea
        // (6, cost 4) and a carton of juice (18, cost 12).
        {"cartons, boxes and pieces, some taken back",
         {{{{tea, 1, 12, 36}, {biscuits, 2, 6, 10}, {tea, 5, 1, 3}}, {{1, 1}, {2, 2}}},
          {{{juice, 1, 24, 18}, {juice, 4, 1, 0.75}}, {{0, 1}}}},
         92 - 34, 66 - 25},
        {"guard: pieces sold and taken back", {{{{tea, 5, 1, 3}}, {{0, 2}}}}, 9, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        script("DELETE FROM sale_return_items; DELETE FROM sale_returns; DELETE FROM sale_items; DELETE FROM sales;");
        post(c.sold);
        const double profit = c.sales - c.cost;

        auto readBooks = [](Db& db) {
            using namespace std::chrono;
            return Json{{"report", report(db, TimePoint(sys_days{2026y / 3 / 1}), TimePoint(sys_days{2026y / 3 / 31}))},
                        {"position", financialPosition(db)}};
        };
        const Json books = wait(AppDatabase::instance().run(std::move(readBooks)));
        const Json& r = books["report"];
        EXPECT_DOUBLE_EQ(jsonDouble(r["sales"]), c.sales);
        EXPECT_DOUBLE_EQ(jsonDouble(r["cost"]), c.cost);
        EXPECT_DOUBLE_EQ(jsonDouble(r["grossProfit"]), profit);
        EXPECT_DOUBLE_EQ(jsonDouble(r["profit"]), profit);
        EXPECT_DOUBLE_EQ(jsonDouble(books["position"]["profit"]), profit);
        const Json summary = data("get_profit_summary");
        EXPECT_DOUBLE_EQ(jsonDouble(summary["cost"]), c.cost);
        EXPECT_DOUBLE_EQ(jsonDouble(summary["profit"]), profit);
    }
}

}  // namespace
}  // namespace tpos::test
