// One order of time on every computer of a shop: a change a computer makes after it heard of
// another's is placed after it on every computer, whatever its clock or its zone says. Three
// computers, each with its own clock; after every case the books of all three agree and hold the
// figure worked out by hand.
#include "books_fixture.h"
#include "business/cash_box.h"
#include "computer_clocks.h"
#include "database/data_sections.h"
#include "queries/period_report.h"
#include "support/process_zone.h"

namespace tpos::test {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

class OrderOfTimeTest : public BooksTest {
protected:
    explicit OrderOfTimeTest(TimePoint start = TimePoint(sys_days{2026y / 3 / 14} + 9h)) : clocks(start) {}
    void SetUp() override {
        BooksTest::SetUp();
        // C goes by its own name among the shop's computers.
        qputenv("COMPUTERNAME", "C-till");
        signInThird();
        qunsetenv("COMPUTERNAME");
        nour_ = uuidOf(*a, "suppliers", newParty(*a, "supplier", "Nour"));
        everyChangeOnAll();
    }

    // Milk: a product of 100, at cost 1 and retail 5, known on every computer; its sync id.
    std::string milk(const std::string& name) {
        const std::string uuid = uuidOf(*a, "products", newProduct(*a, name, 100, 1));
        everyChangeOnAll();
        return uuid;
    }
    static long long id(Device& d, const char* table, const std::string& uuid) { return idOf(d, table, uuid); }
    static std::string latest(Device& d, const char* table) {
        return jsonString(d.value(std::string("SELECT sync_uuid FROM ") + table + " ORDER BY id DESC LIMIT 1"));
    }
    static void count(Device& d, const std::string& product, double counted) {
        d.db([p = id(d, "products", product), counted](Db& db) {
            confirmStocktake(db, {.counts = {Json{{"product_id", p}, {"counted_quantity", counted}}}, .userId = 1});
        });
    }
    static std::string sellOn(Device& d, const std::string& product, double quantity) {
        sell(d, id(d, "products", product), quantity);
        return latest(d, "sales");
    }
    std::string buyOn(Device& d, const std::string& product, double quantity, double cost, double retail) {
        const long long p = id(d, "products", product);
        const long long s = id(d, "suppliers", nour_);
        d.db([=](Db& db) {
            createPurchase(db, {.items = {Json{{"product_id", p},
                                               {"quantity", quantity},
                                               {"cost_price", cost},
                                               {"sale_price", retail},
                                               {"conversion_factor", 1}}},
                                .supplierId = s,
                                .userId = 1});
        });
        return latest(d, "purchases");
    }
    // The shop's stock of the product on every computer, and the same books everywhere.
    void expectEverywhere(const std::string& product, double stock) {
        everyChangeOnAll();
        expectTheSameBooks();
        for (Device* d : computers()) EXPECT_EQ(productValue(*d, "quantity", product), stock);
    }

    ComputerClocks clocks;
    std::string nour_;
};

// Every kind of stock change B makes after it heard of A's count of 90, its clock behind A's.
enum class Change { sale, saleReturn, purchase, supplierReturn, count, edit, deletion, stockByHand };

TEST_F(OrderOfTimeTest, AChangeMadeAfterHearingOfACountStandsAfterItWhateverTheClockSays) {
    struct Case {
        const char* name;
        Change change;
        double stock;  // by hand
    };
    const Case kinds[] = {
        {"a sale of 1", Change::sale, 89},
        {"1 taken back from a customer of a sale of 2 made before the count", Change::saleReturn, 91},
        {"a purchase of 10", Change::purchase, 100},
        {"2 of a purchase of 10 made before the count returned to the supplier", Change::supplierReturn, 88},
        {"a count of 80", Change::count, 80},
        {"a sale of 3 made before the count edited to 5", Change::edit, 88},
        {"a sale of 3 made before the count deleted", Change::deletion, 93},
        {"the stock set to 95 by hand", Change::stockByHand, 95},
    };
    for (const microseconds behind : {microseconds(2s), microseconds(3min)}) {
        clocks.offset(*b, -behind);
        for (const Case& k : kinds) {
            SCOPED_TRACE(std::string(k.name) + ", B " + std::to_string(behind.count() / 1000000) + " s behind");
            clocks.advance(1h);
            const std::string product = milk(k.name);
            std::string earlier;  // the document made before the count
            if (k.change == Change::saleReturn) earlier = sellOn(*a, product, 2);
            if (k.change == Change::supplierReturn) earlier = buyOn(*a, product, 10, 1, 5);
            if (k.change == Change::edit || k.change == Change::deletion) earlier = sellOn(*b, product, 3);
            everyChangeOnAll();

            clocks.advance(10min);
            count(*a, product, 90);
            everyChangeOnAll();
            clocks.advance(1s);
            const long long p = id(*b, "products", product);
            switch (k.change) {
            case Change::sale: sellOn(*b, product, 1); break;
            case Change::purchase: buyOn(*b, product, 10, 1, 5); break;
            case Change::count: count(*b, product, 80); break;
            case Change::saleReturn:
                b->db([sale = id(*b, "sales", earlier)](Db& db) {
                    const Json line = db.value("SELECT id FROM sale_items WHERE sale_id = ?", {sale});
                    returnSale(db, {.items = {Json{{"sale_item_id", line}, {"quantity", 1}}}, .saleId = sale, .userId = 1});
                });
                break;
            case Change::supplierReturn:
                b->db([purchase = id(*b, "purchases", earlier)](Db& db) {
                    const Json line = db.value("SELECT id FROM purchase_items WHERE purchase_id = ?", {purchase});
                    returnPurchase(db, {.items = {Json{{"purchase_item_id", line}, {"quantity", 2}}},
                                        .purchaseId = purchase,
                                        .userId = 1});
                });
                break;
            case Change::edit:
                b->db([sale = id(*b, "sales", earlier), p](Db& db) {
                    saveSale(db, {.customerName = "عميل نقدي",
                                  .items = {Json{{"product_id", p}, {"cart_quantity", 5}}},
                                  .paid = 25,
                                  .paymentMethod = "نقدي",
                                  .priceMode = "retail",
                                  .userId = 1,
                                  .saleId = sale});
                });
                break;
            case Change::deletion:
                b->db([sale = id(*b, "sales", earlier)](Db& db) { deleteSale(db, {.id = sale, .userId = 1}); });
                break;
            case Change::stockByHand:
                b->db([p, name = std::string(k.name)](Db& db) {
                    saveProduct(db, {.product = Json{{"name", name}, {"quantity", 95}}, .userId = 1, .productId = p});
                });
                break;
            }
            expectEverywhere(product, k.stock);
        }
    }
}

TEST_F(OrderOfTimeTest, APurchaseMadeAfterHearingOfAnotherSetsTheCostAndPricesWhateverTheClockSays) {
    for (const microseconds behind : {microseconds(2s), microseconds(3min)}) {
        SCOPED_TRACE("B " + std::to_string(behind.count() / 1000000) + " s behind");
        clocks.offset(*b, -behind);
        clocks.advance(1h);
        const std::string product = milk("حليب " + std::to_string(behind.count()));
        buyOn(*a, product, 10, 2, 4);
        everyChangeOnAll();
        clocks.advance(1s);
        buyOn(*b, product, 10, 3, 6);
        expectEverywhere(product, 120);
        for (Device* d : computers()) {
            EXPECT_EQ(productValue(*d, "cost_price", product), 3.0);
            EXPECT_EQ(productValue(*d, "sale_price", product), 6.0);
        }
    }
}

// C's clock is right, but its zone is three hours ahead of A's and B's: its local times read
// three hours later than theirs.
TEST_F(OrderOfTimeTest, ASaleInAnotherZoneHeardBeforeACountStandsBeforeIt) {
    clocks.zone(*a, 2h);
    clocks.zone(*b, 2h);
    clocks.zone(*c, 5h);
    const std::string product = milk("حليب");
    clocks.advance(1min);
    sellOn(*c, product, 1);
    c->pass();
    a->pass();
    clocks.advance(1min);
    count(*a, product, 40);
    expectEverywhere(product, 40);
}

// One zone, right clocks, the night the clocks go back from midnight summer time to 23:00 (summer
// time ends at midnight on the last Sunday of October).
class AutumnNightTest : public OrderOfTimeTest {
protected:
    AutumnNightTest() : OrderOfTimeTest(TimePoint(sys_days{2026y / 10 / 24} + 18h)) {}

private:
    ProcessZone zone_{"EET-2EEST,M3.5.0/0,M10.5.0/0"};
};

TEST_F(AutumnNightTest, ASaleAt2315WinterTimeHeardAfterACountAt2350SummerTimeStandsAfterIt) {
    const std::string product = milk("حليب");
    clocks.set(TimePoint(sys_days{2026y / 10 / 24} + 20h + 50min));
    count(*a, product, 90);
    EXPECT_EQ(a->value("SELECT substr(confirmed_at, 12, 5) FROM stocktakes"), "23:50");
    everyChangeOnAll();
    clocks.set(TimePoint(sys_days{2026y / 10 / 24} + 21h + 15min));
    sellOn(*b, product, 1);
    EXPECT_EQ(b->value("SELECT substr(created_at, 12, 5) FROM sales"), "23:15");
    expectEverywhere(product, 89);
}

// C dates what it posts by the clock it knows is right. Its clock moved 30 days ahead while the
// program runs, or started 30 days ahead once it has read the platform's clock: its sale and its
// return to the supplier are dated today on every computer, and today's period report counts them.
// Started ahead and offline since, C knows no better: they are dated by its own clock.
TEST_F(OrderOfTimeTest, DocumentsAreDatedByTheClockTheComputerKnowsIsRight) {
    struct Case {
        const char* name;
        bool restarted;
        bool readsThePlatform;
        bool today;
    };
    const Case cases[] = {
        {"moved ahead while running", false, false, true},
        {"started ahead, having read the platform's clock", true, true, true},
        {"started ahead, offline since", true, false, false},
    };
    const std::string product = milk("حليب");
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        clocks.advance(24h);
        clocks.restart(*c, 0s);
        const std::string purchase = buyOn(*a, product, 10, 1.2, 5);
        everyChangeOnAll();
        if (k.restarted) {
            clocks.restart(*c, 24h * 30);
        } else {
            clocks.offset(*c, 24h * 30);
        }
        if (k.readsThePlatform) c->pass();
        clocks.advance(1min);
        const std::string sale = sellOn(*c, product, 1);
        c->db([line = jsonInt(c->value("SELECT i.id FROM purchase_items i JOIN purchases p ON p.id = i.purchase_id "
                                       "WHERE p.sync_uuid = ?",
                                       {purchase})),
               id = id(*c, "purchases", purchase)](Db& db) {
            returnPurchase(db, {.items = {Json{{"purchase_item_id", line}, {"quantity", 1}}}, .purchaseId = id, .userId = 1});
        });
        const std::string returned = latest(*c, "purchase_returns");
        everyChangeOnAll();
        const TimePoint dated = k.today ? clocks.trueTime() : clocks.trueTime() + 24h * 30;
        for (Device* d : computers()) {
            for (const auto& [table, uuid] : {std::pair("sales", sale), std::pair("purchase_returns", returned)}) {
                EXPECT_EQ(d->value(std::string("SELECT substr(created_at, 1, 16) FROM ") + table + " WHERE sync_uuid = ?",
                                   {uuid}),
                          localTimeText(dated).substr(0, 16))
                    << table << " on " << d->deviceId();
            }
            const Json today = d->db([day = clocks.trueTime()](Db& db) {
                const std::string midnight = localTimeText(day).substr(0, 10) + "T00:00:00.000";
                return report(db, *parseLocalTimeText(midnight), day);
            });
            EXPECT_EQ(today["sales"], k.today ? 5.0 : 0.0) << "on " << d->deviceId();
            EXPECT_EQ(today["purchaseReturns"], k.today ? 1.2 : 0.0) << "on " << d->deviceId();
        }
        expectTheSameBooks();
    }
}

// The same for every other kind of document C posts with its clock moved 30 days ahead while the
// program runs: a purchase, a customer's return, an expense and the cash day's closing are dated
// today on every computer.
TEST_F(OrderOfTimeTest, EveryKindOfDocumentIsDatedByTheClockTheComputerKnowsIsRight) {
    const std::string product = milk("حليب");
    const std::string sale = sellOn(*c, product, 2);
    everyChangeOnAll();
    clocks.offset(*c, 24h * 30);
    clocks.advance(1min);
    buyOn(*c, product, 10, 1, 5);
    c->db([sale = id(*c, "sales", sale)](Db& db) {
        const Json line = db.value("SELECT id FROM sale_items WHERE sale_id = ?", {sale});
        returnSale(db, {.items = {Json{{"sale_item_id", line}, {"quantity", 1}}}, .saleId = sale, .userId = 1});
        addExpense(db, {.amount = 9, .category = "كهرباء", .date = "2026-03-14", .userId = 1});
        closeCashbox(db, {.counted = 0, .userId = 1});
    });
    everyChangeOnAll();
    const std::string today = localTimeText(clocks.trueTime()).substr(0, 16);
    const char* dated[] = {"SELECT MAX(created_at) FROM purchases", "SELECT MAX(created_at) FROM sale_returns",
                           "SELECT MAX(created_at) FROM expenses", "SELECT MAX(created_at) FROM cash_closings"};
    for (Device* d : computers()) {
        for (const char* sql : dated) EXPECT_EQ(jsonString(d->value(sql)).substr(0, 16), today) << sql << " on " << d->deviceId();
        EXPECT_EQ(d->value("SELECT business_date FROM cash_closings"), today.substr(0, 10)) << "on " << d->deviceId();
    }
    EXPECT_EQ(c->value("SELECT MAX(created_at) FROM cash_entries").get<std::string>().substr(0, 16), today);
}

// A clock set a day ahead by hand while the program runs moves no order time: C still stamps the
// shop's time, nobody names its clock, and C's own status says that its clock is ahead.
TEST_F(OrderOfTimeTest, AClockSetAheadByHandWhileRunningStampsTheShopsTime) {
    const std::string product = milk("حليب");
    clocks.offset(*c, 24h);
    for (int i = 0; i < 2; ++i) {
        clocks.advance(1min);
        sellOn(*c, product, 1);
        everyChangeOnAll();
    }
    EXPECT_EQ(c->value("SELECT MAX(order_time) FROM sales"), orderTimeText(clocks.trueTime()));
    for (Device* d : {a.get(), b.get()}) {
        wait(d->account.refresh());
        d->pass();
        EXPECT_EQ(d->sync.status().detail().value_or("").find("ساعة"), std::string::npos);
    }
    c->pass();
    const std::string own = c->sync.status().detail().value_or("");
    EXPECT_NE(own.find("ساعة هذا الكمبيوتر متقدمة بنحو 24 ساعة"), std::string::npos) << own;
    expectEverywhere(product, 98);
}

// A's sales or purchases section deleted keeps the stock changes of the movements it took away:
// B's count, made before A edited its document and heard of after the deletion, places them on A
// as on B and C. The others then delete the section too, and every computer holds the same books.
TEST_F(OrderOfTimeTest, ACountHeardAfterADeletedSectionPlacesEveryChangeTheStockHolds) {
    struct Case {
        const char* section;
        double counted;  // on B, after the document
        double stock;    // by hand: the count, then the edit's undo and its new quantity
    };
    for (const Case& k : {Case{"sales", 98, 97}, Case{"purchases", 110, 112}}) {
        SCOPED_TRACE(k.section);
        const bool sales = std::string(k.section) == "sales";
        clocks.advance(1h);
        const std::string product = milk(std::string("حليب ") + k.section);
        const std::string document = sales ? sellOn(*a, product, 2) : buyOn(*a, product, 10, 1, 5);
        everyChangeOnAll();
        clocks.advance(1min);
        count(*b, product, k.counted);
        clocks.advance(1min);
        const long long p = id(*a, "products", product);
        if (sales) {
            a->db([sale = id(*a, "sales", document), p](Db& db) {
                saveSale(db, {.customerName = "عميل نقدي",
                              .items = {Json{{"product_id", p}, {"cart_quantity", 3}}},
                              .paid = 15,
                              .paymentMethod = "نقدي",
                              .priceMode = "retail",
                              .userId = 1,
                              .saleId = sale});
            });
        } else {
            a->db([purchase = id(*a, "purchases", document), p, s = id(*a, "suppliers", nour_)](Db& db) {
                createPurchase(db, {.items = {Json{{"product_id", p},
                                                   {"quantity", 12},
                                                   {"cost_price", 1},
                                                   {"sale_price", 5},
                                                   {"conversion_factor", 1}}},
                                    .supplierId = s,
                                    .userId = 1,
                                    .purchaseId = purchase});
            });
        }
        a->db([section = std::string(k.section)](Db& db) { deleteSection(db, section); });
        everyChangeOnAll();
        for (Device* d : {b.get(), c.get()}) {
            d->db([section = std::string(k.section)](Db& db) { deleteSection(db, section); });
        }
        expectEverywhere(product, k.stock);
        for (Device* d : computers()) {
            EXPECT_EQ(d->value("SELECT system_quantity FROM stocktake_items i JOIN products p ON p.id = i.product_id "
                               "WHERE p.sync_uuid = ?",
                               {product}),
                      k.counted);
        }
    }
}

}  // namespace
}  // namespace tpos::test
