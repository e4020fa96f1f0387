// A document corrected after a count: the product's history keeps the document's first lines where
// they stood and shows the correction's undo at its own time, so every balance is what the shelf
// held then: the count's line shows what was counted, and so does the stock on the count's day.
#include <functional>
#include <ostream>
#include <tuple>

#include "business/purchases.h"
#include "business/sales.h"
#include "business_fixture.h"
#include "common/time_text.h"
#include "database/data_sections.h"
#include "queries/product_queries.h"
#include "sale_args.h"

namespace tpos::test {
namespace {

using Line = std::tuple<std::string, double, double, double>;  // type, in, out, balance after

long long buyJuice(Db& db, double quantity, OptionalId purchase = std::nullopt) {
    return jsonInt(createPurchase(db, {.items = {Json{{"product_id", 4},
                                                      {"quantity", quantity},
                                                      {"cost_price", 1.5},
                                                      {"conversion_factor", 1}}},
                                       .supplierId = 1,
                                       .userId = 1,
                                       .purchaseId = purchase})["id"]);
}

// A change on day 1, a count, a correction on day 2; the juice starts at 100.
struct Corrected {
    const char* name;
    std::function<void(Db&)> first;
    double counted;
    std::function<void(Db&)> correction;
    std::vector<Line> lines;  // oldest first
};

void PrintTo(const Corrected& k, std::ostream* out) { *out << k.name; }

void sellTwo(Db& db) { saveSale(db, sale(4, 2, 5)); }
void buyTen(Db& db) { buyJuice(db, 10); }
Json newest(Db& db, const char* table) { return db.value(std::string("SELECT MAX(id) FROM ") + table); }

const Corrected kCorrections[] = {
    {"sale edited", sellTwo, 95,
     [](Db& db) {
         SaveSaleArgs edit = sale(4, 5, 12.5);
         edit.saleId = jsonInt(newest(db, "sales"));
         saveSale(db, edit);
     },
     {{"opening", 100, 0, 100}, {"sale", 0, 2, 98}, {"stocktake", 0, 3, 95}, {"sale", 2, 0, 97}, {"sale", 0, 5, 92}}},
    {"sale deleted", sellTwo, 95, [](Db& db) { deleteSale(db, {.id = jsonInt(newest(db, "sales")), .userId = 1}); },
     {{"opening", 100, 0, 100}, {"sale", 0, 2, 98}, {"stocktake", 0, 3, 95}, {"sale", 2, 0, 97}}},
    {"purchase edited", buyTen, 107, [](Db& db) { buyJuice(db, 4, jsonInt(newest(db, "purchases"))); },
     {{"opening", 100, 0, 100},
      {"purchase", 10, 0, 110},
      {"stocktake", 0, 3, 107},
      {"purchase", 0, 10, 97},
      {"purchase", 4, 0, 101}}},
    {"purchase deleted", buyTen, 107,
     [](Db& db) { deletePurchase(db, {.id = jsonInt(newest(db, "purchases")), .userId = 1}); },
     {{"opening", 100, 0, 100}, {"purchase", 10, 0, 110}, {"stocktake", 0, 3, 107}, {"purchase", 0, 10, 97}}},
    {"sales section deleted", sellTwo, 95, [](Db& db) { deleteSection(db, "sales"); },
     {{"opening", 100, 0, 100}, {"sale", 0, 2, 98}, {"stocktake", 0, 3, 95}}},
};

class CorrectedAfterACountTest : public BusinessTest, public ::testing::WithParamInterface<Corrected> {
protected:
    void SetUp() override {
        BusinessTest::SetUp();
        setClockForTesting([this] { return day_ + std::chrono::milliseconds(tick_++); });
    }
    // The clock at 09:00 of the day (0: the first day of the case, 14 March 2026).
    void onDay(int n) { day_ = day(n); }
    static TimePoint day(int n) {
        using namespace std::chrono;
        return TimePoint(sys_days{2026y / 3 / 14} + days(n) + 9h);
    }

    // The juice's lines, oldest first.
    std::vector<Line> juiceLines(const std::string& type = "") {
        std::vector<Line> lines;
        for (const Row& line : productMovementLines(db(), kJuice, type, 1000, 0)) {
            lines.emplace(lines.begin(), jsonString(line.at("reference_type")), jsonDouble(line.at("quantity_in")),
                          jsonDouble(line.at("quantity_out")), jsonDouble(line.at("balance_after")));
        }
        return lines;
    }

private:
    TimePoint day_ = day(0);
    long long tick_ = 0;
};

TEST_P(CorrectedAfterACountTest, KeepsTheCountsLineAndDayAsCounted) {
    const Corrected& k = GetParam();
    addSuppliers();
    k.first(db());
    confirmStocktake(db(), {.counts = {Json{{"product_id", kJuice}, {"counted_quantity", k.counted}}}, .userId = 1});
    onDay(1);
    k.correction(db());

    EXPECT_EQ(juiceLines(), k.lines);
    EXPECT_EQ(stock(kJuice), std::get<3>(k.lines.back()));
    EXPECT_EQ(stockOnDate(db(), kJuice, day(0)), k.counted);
    EXPECT_EQ(stockOnDate(db(), kJuice, day(1)), stock(kJuice));
    // Every line is titled by its document, a correction's too; a filter keeps a correction's
    // lines with its document's type.
    for (const Row& line : productMovementLines(db(), kJuice, "", 1000, 0)) {
        if (line.at("reference_type") != "opening") {
            EXPECT_TRUE(line.at("reference_no").is_string()) << line.dump();
        }
    }
    const std::string type = std::get<0>(k.lines[1]);
    std::vector<Line> ofType;
    for (const Line& line : k.lines) {
        if (std::get<0>(line) == type) ofType.push_back(line);
    }
    EXPECT_EQ(juiceLines(type), ofType);
    // The stock movements list gives the same balances, newest first.
    std::vector<double> listed;
    for (const Row& row : inventoryMovements(db(), 100)) {
        if (row.at("product_id") == kJuice) listed.insert(listed.begin(), jsonDouble(row.at("balance_after")));
    }
    std::vector<double> shown;
    for (size_t i = 1; i < k.lines.size(); ++i) shown.push_back(std::get<3>(k.lines[i]));
    EXPECT_EQ(listed, shown);
}

INSTANTIATE_TEST_SUITE_P(EveryCorrection, CorrectedAfterACountTest, ::testing::ValuesIn(kCorrections),
                         [](const auto& tested) {
                             std::string name = tested.param.name;
                             for (char& c : name) {
                                 if (c == ' ') c = '_';
                             }
                             return name;
                         });

}  // namespace
}  // namespace tpos::test
