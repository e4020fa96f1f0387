// Returns and stocktakes are numbered by the clock's milliseconds ("R-", "PR-", "ST-" and the
// milliseconds), unique in their table. A number already taken (two documents in one millisecond,
// a clock set back onto numbers used, another computer's document heard) gives way to the next free
// millisecond's, so a document is never refused for its own number.
#include <chrono>
#include <functional>
#include <string>

#include "business/purchases.h"
#include "business/sales.h"
#include "business_fixture.h"
#include "common/time_text.h"

namespace tpos::test {
namespace {

using namespace std::chrono;

const TimePoint kStill = TimePoint(sys_days{2026y / 3 / 14} + 10h);
const std::string kMillis = std::to_string(millisSinceEpoch(kStill));
const std::string kNext = std::to_string(millisSinceEpoch(kStill) + 1);
const std::string kAfterNext = std::to_string(millisSinceEpoch(kStill) + 2);

class ClockNumbersTest : public BusinessTest {
protected:
    void SetUp() override {
        BusinessTest::SetUp();
        addSuppliers();
        saveSale(db(), {.customerName = "عميل نقدي",
                        .items = {Json{{"product_id", kJuice}, {"cart_quantity", 10}}},
                        .paid = 25,
                        .paymentMethod = "نقدي",
                        .priceMode = "retail",
                        .userId = 1});
        createPurchase(db(), {.items = {Json{{"product_id", kJuice}, {"quantity", 10}, {"cost_price", 1.5}}},
                              .paid = 0,
                              .supplierId = kNour,
                              .userId = 1});
        // Held still from here on: every reading gives the same moment.
        setClockForTesting([] { return kStill; });
    }
};

struct Kind {
    const char* name;
    const char* prefix;
    const char* numbers;  // the numbers of that kind, in the order they were made
    std::function<void(Db&)> make;
};

TEST_F(ClockNumbersTest, ADocumentWhoseNumberIsTakenTakesTheNextFreeMillisecond) {
    const Kind kinds[] = {
        {"sale return", "R-", "SELECT return_no FROM sale_returns ORDER BY id",
         [](Db& db) { returnSale(db, {.items = {Json{{"sale_item_id", 1}, {"quantity", 1}}}, .saleId = 1, .userId = 1}); }},
        {"purchase return", "PR-", "SELECT return_no FROM purchase_returns ORDER BY id",
         [](Db& db) {
             returnPurchase(db, {.items = {Json{{"purchase_item_id", 1}, {"quantity", 1}}}, .purchaseId = 1, .userId = 1});
         }},
        {"stocktake", "ST-", "SELECT stocktake_no FROM stocktakes ORDER BY id",
         [](Db& db) {
             confirmStocktake(db, {.counts = {Json{{"product_id", kWater}, {"counted_quantity", 40}}}, .userId = 1});
         }},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const std::string p = kind.prefix;
        auto numbers = [&] {
            std::string out;
            for (const Row& row : db().rows(kind.numbers)) out += jsonString(row.begin().value()) + " ";
            return out;
        };
        // Alone in its millisecond: the milliseconds themselves.
        kind.make(db());
        EXPECT_EQ(numbers(), p + kMillis + " ");
        // A second in the same millisecond, and a third.
        kind.make(db());
        kind.make(db());
        EXPECT_EQ(numbers(), p + kMillis + " " + p + kNext + " " + p + kAfterNext + " ");
    }
}

// A number another document holds ahead of the clock (the clock set back since, another
// computer's clock ahead) is stepped over; a free one before it is still taken.
TEST_F(ClockNumbersTest, ANumberTakenAheadIsSteppedOver) {
    confirmStocktake(db(), {.counts = {Json{{"product_id", kWater}, {"counted_quantity", 40}}}, .userId = 1});
    db().exec("UPDATE stocktakes SET stocktake_no = ? WHERE id = 1", {"ST-" + kNext});
    confirmStocktake(db(), {.counts = {Json{{"product_id", kWater}, {"counted_quantity", 41}}}, .userId = 1});
    confirmStocktake(db(), {.counts = {Json{{"product_id", kWater}, {"counted_quantity", 42}}}, .userId = 1});
    EXPECT_EQ(jsonText(db().rows("SELECT stocktake_no FROM stocktakes ORDER BY id")),
              R"([{"stocktake_no":"ST-)" + kNext + R"("},{"stocktake_no":"ST-)" + kMillis + R"("},{"stocktake_no":"ST-)" +
                  kAfterNext + R"("}])");
    EXPECT_EQ(stock(kWater), 42);
}

}  // namespace
}  // namespace tpos::test
