// A count says what was on the shelf at its time: whichever computer hears of it first, every
// computer ends at the latest count plus the changes made after it, and the same count
// differences.
#include <optional>
#include <tuple>

#include "books_fixture.h"
#include "common/time_text.h"
#include "database/backups.h"
#include "database/restore.h"
#include "queries/product_queries.h"

namespace tpos::test {
namespace {

class CountedStockTest : public BooksTest {
protected:
    void SetUp() override {
        BooksTest::SetUp();
        setClockForTesting([this] { return clock_; });
    }
    // Puts the clock minutes after the start of the case, for the next steps of any computer.
    void at(int minutes) { clock_ = start_ + std::chrono::minutes(minutes); }
    // The next case starts an hour after the last one started.
    void nextCase() {
        start_ += std::chrono::hours(1);
        at(0);
    }

    // A product of that stock that every computer holds; its sync id.
    std::string stockedProduct(const std::string& name, double quantity) {
        const std::string uuid = uuidOf(*a, "products", newProduct(*a, name, quantity, 1));
        everyChangeOnAll();
        return uuid;
    }
    static void count(Device& d, const std::string& product, double counted) {
        d.db([id = idOf(d, "products", product), counted](Db& db) {
            confirmStocktake(db, {.counts = {Json{{"product_id", id}, {"counted_quantity", counted}}}, .userId = 1});
        });
    }
    static void sellOn(Device& d, const std::string& product, double quantity) {
        sell(d, idOf(d, "products", product), quantity);
    }
    // On every computer: the product's stock, and its counts in time order as "system -> counted".
    void expectOnAll(const std::string& product, double stock, const std::string& counts) {
        for (Device* d : computers()) {
            EXPECT_EQ(productValue(*d, "quantity", product), stock);
            const Json held = d->value(
                "SELECT group_concat(i.system_quantity || ' -> ' || i.counted_quantity, ', ') FROM "
                "(SELECT i.* FROM stocktake_items i JOIN stocktakes s ON s.id = i.stocktake_id JOIN products p "
                "ON p.id = i.product_id WHERE p.sync_uuid = ? ORDER BY s.confirmed_at) i",
                {product});
            EXPECT_EQ(held, counts);
        }
    }

    using Line = std::tuple<std::string, double, double, double>;  // type, in, out, balance after
    // On every computer: the product's history as the report shows it (latest first), and its
    // stock on today's date.
    void expectLinesOnAll(const std::string& product, const std::vector<Line>& hand) {
        for (Device* d : computers()) {
            SCOPED_TRACE(d->deviceId());
            const long long id = idOf(*d, "products", product);
            d->db([&](Db& db) {
                std::vector<Line> shown;
                for (const Row& line : productHistory(db, id, "")) {
                    shown.emplace_back(jsonString(line.at("reference_type")), jsonDouble(line.at("quantity_in")),
                                       jsonDouble(line.at("quantity_out")), jsonDouble(line.at("balance_after")));
                }
                EXPECT_EQ(shown, hand);
                EXPECT_EQ(inventoryMovements(db, 10, {.productId = id}), productHistory(db, id, ""));
                EXPECT_EQ(stockOnDate(db, id, now()), std::get<3>(hand.front()));
            });
        }
    }

private:
    TimePoint start_ = now();
    TimePoint clock_ = start_;
};

TEST_F(CountedStockTest, TwoCountsInEitherOrderOfArrivalLeaveTheLaterOnePlusWhatWasSoldAfterIt) {
    signInThird();
    struct Case {
        const char* name;
        Device* earlier;
        Device* later;
    };
    // C, offline, sells one between the two counts and one after both.
    for (const Case& k : {Case{"earlier count on A", a.get(), b.get()}, Case{"earlier count on B", b.get(), a.get()}}) {
        SCOPED_TRACE(k.name);
        nextCase();
        const std::string milk = stockedProduct(k.name, 50);
        count(*k.earlier, milk, 55);
        at(1);
        sellOn(*c, milk, 1);
        at(2);
        count(*k.later, milk, 57);
        at(3);
        sellOn(*c, milk, 1);
        everyChangeOnAll();
        expectTheSameBooks();
        expectOnAll(milk, 56, "50.0 -> 55.0, 54.0 -> 57.0");
    }
}

TEST_F(CountedStockTest, ACountWhileAnOfflineTillSellsBeforeAndAfterItsTime) {
    const std::string milk = stockedProduct("حليب", 100);
    at(1);
    sellOn(*b, milk, 3);
    at(2);
    count(*a, milk, 90);
    at(3);
    sellOn(*b, milk, 2);
    everyChangeOnAll();
    expectTheSameBooks();
    expectOnAll(milk, 88, "97.0 -> 90.0");
}

TEST_F(CountedStockTest, ASaleMadeBeforeTheCountAndChangedOnAnotherComputerAfterIt) {
    signInThird();
    struct Case {
        const char* name;
        bool heardBeforeTheCount;     // the sale reached A before A counted
        bool correctionFirstOnC;      // C heard the sale's correction before A's count
        std::optional<double> edit;  // the sale's new quantity; none: deleted
        double stock;
    };
    for (const Case& k : {Case{"edited, heard before the count", true, false, 5, 88},
                          Case{"edited, heard after the count", false, false, 5, 88},
                          Case{"deleted, heard after the count", false, false, std::nullopt, 93},
                          Case{"edited, the edit heard on C before the count", false, true, 5, 88}}) {
        SCOPED_TRACE(k.name);
        nextCase();
        const std::string milk = stockedProduct(k.name, 100);
        at(1);
        sellOn(*b, milk, 3);
        if (k.heardBeforeTheCount) everyChangeOnAll();
        const std::string backup = a->db([](Db& db) { return _dumpText(db); });
        at(2);
        count(*a, milk, 90);
        at(3);
        b->db([&k, id = jsonInt(b->value("SELECT MAX(id) FROM sales"))](Db& db) {
            if (!k.edit) return deleteSale(db, {.id = id, .userId = 1});
            const Json line = db.value("SELECT product_id FROM sale_items WHERE sale_id = ?", {id});
            saveSale(db, {.customerName = "عميل نقدي",
                          .items = {Json{{"product_id", line}, {"cart_quantity", *k.edit}}},
                          .paid = 5 * *k.edit,
                          .paymentMethod = "نقدي",
                          .priceMode = "retail",
                          .userId = 1,
                          .saleId = id});
        });
        if (k.correctionFirstOnC) {
            b->pass();
            c->pass();
        }
        everyChangeOnAll();
        expectTheSameBooks();
        expectOnAll(milk, k.stock, "97.0 -> 90.0");
        // The sale's first line stays where it was made, its undo and new line at the correction.
        std::vector<Line> hand = {{"sale", 3, 0, 93}, {"stocktake", 0, 7, 90}, {"sale", 0, 3, 97}, {"opening", 100, 0, 100}};
        if (k.edit) hand.insert(hand.begin(), Line{"sale", 0, *k.edit, k.stock});
        expectLinesOnAll(milk, hand);

        // The whole stream once more: the sale's older versions and a deleted sale's creation
        // change nothing.
        for (Device* d : computers()) {
            d->db([](Db& db) { db.exec("DELETE FROM sync_metadata WHERE key = 'sync_cursor'"); });
            d->pass();
        }
        expectTheSameBooks();
        expectOnAll(milk, k.stock, "97.0 -> 90.0");
        expectLinesOnAll(milk, hand);
        // A's backup from before its count restored: its own count comes back from the stream
        // and takes its place among the changes again.
        a->db([&backup](Db& db) { restoreBackupBytes(db, backup); });
        everyChangeOnAll();
        expectTheSameBooks();
        expectOnAll(milk, k.stock, "97.0 -> 90.0");
        expectLinesOnAll(milk, hand);
    }
}

// A product made on A with 48 in stock (B and C hold no movement of that), B selling one before C
// counts 45 and two after it, each apart: A and B apply the sale and the count in other orders.
// The product's history is the same on every computer, latest first: each balance follows from the
// one before it and the last is the stock; what every reader of it takes is the same.
TEST_F(CountedStockTest, AProductsHistoryIsTheSameOnEveryComputerAndEndsAtItsStock) {
    signInThird();
    const std::string pens = stockedProduct("أقلام", 48);
    at(1);
    sellOn(*b, pens, 1);
    at(2);
    count(*c, pens, 45);
    at(3);
    sellOn(*b, pens, 2);
    c->pass();
    a->pass();
    b->pass();
    everyChangeOnAll();
    expectOnAll(pens, 43, "47.0 -> 45.0");
    expectLinesOnAll(pens, {{"sale", 0, 2, 43}, {"stocktake", 0, 2, 45}, {"sale", 0, 1, 47}, {"opening", 48, 0, 48}});
}

}  // namespace
}  // namespace tpos::test
