// No clock, zone or older version pushes the shop's order of time ahead: a change never stands
// after the moment the platform received it, and each computer stamps its changes with its clock
// read against the platform's. Three computers with a clock and a zone each; after every case their
// books agree and hold the figure a person counting by hand gets, and no order clock is ahead.
#include "books_fixture.h"
#include "computer_clocks.h"
#include "database/order_clock.h"
#include "database/settings_store.h"
#include "database/upgrade_steps.h"
#include "server/http_message.h"
#include "sync/sync_store.h"

namespace tpos::test {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

class ReceiptTimesTest : public BooksTest {
protected:
    ReceiptTimesTest() : clocks(TimePoint(sys_days{2026y / 3 / 14} + 9h)) {}
    void SetUp() override {
        BooksTest::SetUp();
        qputenv("COMPUTERNAME", "C-till");
        signInThird();
        qunsetenv("COMPUTERNAME");
        for (Device* d : computers()) wait(d->account.refresh());
    }
    void TearDown() override {
        platform::leaveOutDateForTesting(false);
        platform->stream().leaveOutReceipts(false);
    }

    // A product of that stock on every computer; its sync id.
    std::string product(const std::string& name, double stock) {
        const std::string uuid = uuidOf(*a, "products", newProduct(*a, name, stock, 1));
        everyChangeOnAll();
        return uuid;
    }
    static void count(Device& d, const std::string& product, double counted) {
        d.db([p = idOf(d, "products", product), counted](Db& db) {
            confirmStocktake(db, {.counts = {Json{{"product_id", p}, {"counted_quantity", counted}}}, .userId = 1});
        });
    }
    static void sellOn(Device& d, const std::string& product, double quantity) {
        sell(d, idOf(d, "products", product), quantity);
    }
    // What it sends is as a computer of the version before order times sent it.
    static void asPreviousVersion(Device& d) {
        d.db([](Db& db) {
            db.exec("UPDATE sync_outbox SET payload_json = json_remove(payload_json, '$.order_time', "
                    "'$.invoice.order_time', '$.return.order_time', '$.stocktake.order_time')");
        });
    }
    static std::string statusOf(Device& d) { return d.sync.status().detail().value_or(""); }

    // The books alike on these computers, the product at the hand figure, and no order clock
    // ahead of the true time.
    void expectOn(const std::vector<Device*>& devices, const std::string& product, double stock) {
        const auto books = [](Device& d) { return d.db([](Db& db) { return test::books(db, true, false); }); };
        const std::string first = books(*devices.front());
        const std::string latest = orderTimeText(clocks.trueTime() + 1s);
        for (Device* d : devices) {
            EXPECT_EQ(d->count("sync_failures"), 0);
            EXPECT_EQ(books(*d), first);
            EXPECT_EQ(productValue(*d, "quantity", product), stock);
            const std::string held = jsonString(d->value("SELECT value FROM settings WHERE key = 'order_clock'"));
            EXPECT_LE(held, latest) << "an order clock ahead";
        }
    }
    void expectEverywhere(const std::string& product, double stock) {
        everyChangeOnAll();
        expectOn(computers(), product, stock);
    }
    std::string accountId() { return jsonString(platform->database().value("SELECT id FROM accounts")); }

    ComputerClocks clocks;
};

// C is still on the version before order times, in Riyadh, its clock 9 minutes ahead. A counts
// after hearing of C's sale; B, which heard of it too, sells before hearing of A's count.
TEST_F(ReceiptTimesTest, AnOlderComputerInAnotherZoneMovesNoClock) {
    clocks.zone(*a, 0h);
    clocks.zone(*b, 0h);
    clocks.zone(*c, 3h);
    clocks.offset(*c, 9min);
    const std::string tea = product("شاي", 50);
    clocks.advance(1min);
    sellOn(*c, tea, 1);
    asPreviousVersion(*c);
    c->pass();
    a->pass();
    b->pass();
    clocks.advance(1min);
    count(*a, tea, 49);
    clocks.advance(1min);
    sellOn(*b, tea, 2);
    a->pass();
    b->pass();
    a->pass();
    // By hand: C's sale, seen by the count of 49, then B's 2.
    expectOn({a.get(), b.get()}, tea, 47);
    for (Device* d : {a.get(), b.get()}) EXPECT_EQ(statusOf(*d).find("ساعة"), std::string::npos) << statusOf(*d);
}

// C starts with its clock a year ahead and sells before it speaks to the platform; then its clock
// is set right; then B counts while A and C, not having heard of the count, sell.
TEST_F(ReceiptTimesTest, AClockOnceAYearAheadLeavesNothingBehind) {
    const std::string pens = product("أقلام", 50);
    clocks.advance(1min);
    clocks.restart(*c, hours(24 * 365));
    sellOn(*c, pens, 1);
    everyChangeOnAll();
    for (Device* d : {a.get(), b.get()}) {
        d->pass();
        EXPECT_NE(statusOf(*d).find("ساعة الكمبيوتر «C-till» متقدمة على ساعة المنصة بنحو 365 يومًا"), std::string::npos)
            << statusOf(*d);
    }
    EXPECT_NE(statusOf(*c).find("ساعة هذا الكمبيوتر متقدمة بنحو 365 يومًا"), std::string::npos) << statusOf(*c);
    expectEverywhere(pens, 49);

    clocks.advance(1min);
    clocks.offset(*c, 0s);
    sellOn(*c, pens, 1);
    everyChangeOnAll();
    for (Device* d : computers()) {
        d->pass();
        EXPECT_EQ(statusOf(*d).find("ساعة"), std::string::npos) << statusOf(*d);
    }

    clocks.advance(1min);
    count(*b, pens, 48);
    clocks.advance(1min);
    sellOn(*a, pens, 1);
    sellOn(*c, pens, 2);
    expectEverywhere(pens, 45);
}

// C, its clock a year ahead, sells; the platform takes its sale but the answer never reaches C. A
// hears of the sale and counts; C hears of its own sale in the stream before A's count, and places
// it at its receipt, as every other computer does.
TEST_F(ReceiptTimesTest, AnAnswerLostStillMovesTheComputersOwnRows) {
    const std::string pens = product("أقلام", 50);
    clocks.advance(1min);
    clocks.restart(*c, hours(24 * 365));
    sellOn(*c, pens, 1);
    const std::string body = c->db([](Db& db) { return pushRequestText(dueOutboxBatch(db, 1 << 20)); });
    const HttpExchange sent =
        httpCall(platform.baseUrl(), "POST", "/api/v2/sync/push", Json::parse(body), *c->account.accessToken());
    ASSERT_EQ(sent.json["results"][0]["status"], "applied");
    c->db([](Db& db) { db.exec("UPDATE sync_outbox SET status = 'failed', next_attempt_at = '9999'"); });
    clocks.advance(1min);
    a->pass();
    count(*a, pens, 49);
    a->pass();
    c->pass();
    b->pass();
    expectOn(computers(), pens, 49);
}

// C's clock is three hours behind and its zone three hours west; it hears of A's count and sells.
TEST_F(ReceiptTimesTest, AClockBehindNamesNoOtherComputerAhead) {
    clocks.zone(*c, -3h);
    const std::string tea = product("شاي", 50);
    clocks.advance(1min);
    count(*a, tea, 48);
    a->pass();
    clocks.restart(*c, -3h);
    c->pass();
    sellOn(*c, tea, 1);
    expectEverywhere(tea, 47);
    EXPECT_EQ(statusOf(*c).find("ساعة الكمبيوتر"), std::string::npos) << statusOf(*c);
    EXPECT_NE(statusOf(*c).find("ساعة هذا الكمبيوتر متأخرة بنحو 3 ساعات"), std::string::npos) << statusOf(*c);
}

// Two stock changes whose order times no clock holds, then a count and a sale.
TEST_F(ReceiptTimesTest, AnOrderTimeNoClockHoldsIsTheTimeOfReceipt) {
    const std::string tea = product("شاي", 50);
    clocks.advance(1min);
    for (const char* far : {"2300-01-01T00:00:00.000000Z", "9999-12-31T23:59:59.999999Z"}) {
        platform->stream().injectChange(accountId(), Json{{"entityType", "stock_movement"},
                                                          {"entityUuid", std::string("far-") + far},
                                                          {"operationType", "event"},
                                                          {"originDeviceId", "elsewhere"},
                                                          {"payload",
                                                           {{"event_uuid", std::string("far-") + far},
                                                            {"action", "stock_adjusted"},
                                                            {"product_uuid", tea},
                                                            {"difference", -1.0},
                                                            {"unit_cost", 1.0},
                                                            {"created_at", "2026-03-14T09:01:00.000"},
                                                            {"order_time", far}}}});
    }
    everyChangeOnAll();
    clocks.advance(1min);
    count(*a, tea, 48);
    a->pass();
    b->pass();
    clocks.advance(1min);
    sellOn(*b, tea, 1);
    expectEverywhere(tea, 47);
    EXPECT_NE(statusOf(*c).find("وصل تغيير بوقت ترتيب غير صالح"), std::string::npos) << statusOf(*c);
}

// A change's "clock_time" (the clock of a computer whose order clock a restored file raised) is
// another computer's word: it is taken only as a readable order time before the one the change
// states, and only to decide whether that computer is named ahead. Anything else (no text, a
// megabyte, a year no clock holds, a time after the order time) leaves the change placed at its
// receipt, its computer named, no clock moved and nothing parked.
TEST_F(ReceiptTimesTest, AChangesClockTimeOnlyDecidesWhetherItsComputerIsNamedAhead) {
    const std::string tea = product("شاي", 50);
    struct Case {
        const char* name;
        Json clock;
        bool named;
    };
    const Case cases[] = {
        {"the clock it ran by", "now", false},
        {"none", nullptr, true},
        {"a number", 1773478800, true},
        {"a map", Json{{"clock", "now"}}, true},
        {"a megabyte", std::string(1 << 20, '2'), true},
        {"a year no clock holds", "1969-12-31T23:59:59.999999Z", true},
        {"after its order time", "2199-12-31T23:59:59.999999Z", true},
        {"a local time", "2026-03-14T09:05:00.000", true},
        {"the clock it ran by, to the second", "now-seconds", true},
    };
    double stock = 50;
    int k = 0;
    for (const Case& trial : cases) {
        SCOPED_TRACE(trial.name);
        clocks.advance(1min);
        const std::string device = "hostile" + std::to_string(++k);
        Json payload{{"event_uuid", device},      {"action", "stock_adjusted"}, {"product_uuid", tea},
                     {"difference", -1.0},        {"unit_cost", 1.0},           {"created_at", "2026-03-14T09:01:00.000"},
                     {"order_time", orderTimeText(clocks.trueTime() + 24h)}};
        payload["clock_time"] = trial.clock == "now"           ? Json(orderTimeText(clocks.trueTime()))
                                : trial.clock == "now-seconds" ? Json(utcTimeText(time_point_cast<seconds>(clocks.trueTime())))
                                                               : trial.clock;
        platform->stream().injectChange(accountId(), Json{{"entityType", "stock_movement"},
                                                          {"entityUuid", device},
                                                          {"operationType", "event"},
                                                          {"originDeviceId", device},
                                                          {"payload", payload}});
        stock -= 1;
        expectEverywhere(tea, stock);
        for (Device* d : computers()) {
            EXPECT_EQ(statusOf(*d).find("«" + device.substr(0, 8) + "»") != std::string::npos, trial.named)
                << statusOf(*d) << " on " << d->deviceId();
        }
    }
}

// A's count and B's sale made at the same microsecond on clocks that agree: placed alike
// everywhere, the sale before the count that saw it.
TEST_F(ReceiptTimesTest, ACountAndASaleOfOneOrderTimeArePlacedAlike) {
    const std::string tea = product("شاي", 50);
    clocks.advance(1min);
    count(*a, tea, 45);
    sellOn(*b, tea, 1);
    EXPECT_EQ(a->value("SELECT order_time FROM stocktakes"), b->value("SELECT MAX(order_time) FROM sales"));
    expectEverywhere(tea, 45);
}

// A and B read the platform's clock first at different points of a second, A at the whole second
// and B 900 ms past it, and then make two changes 20 ms apart: the later stands on every computer,
// whichever computer makes it and whichever change the platform hears of first. The same with B's
// clock 300 ms behind, which the platform's time to the millisecond sets right.
TEST_F(ReceiptTimesTest, ChangesMade20MsApartOnTwoComputersStandInTheOrderTheyWereMade) {
    enum class Kind { counts, countThenSale, purchases };
    struct Case {
        const char* name;
        Kind kind;
        bool laterOnB;
        bool laterSentFirst;
        milliseconds bBehind{0};
    };
    const Case cases[] = {
        {"counts, the later on B, sent last", Kind::counts, true, false},
        {"counts, the later on B, sent first", Kind::counts, true, true},
        {"counts, the later on A, sent last", Kind::counts, false, false},
        {"counts, the later on A, sent first", Kind::counts, false, true},
        {"a count, then a sale on B, sent last", Kind::countThenSale, true, false},
        {"a count, then a sale on B, sent first", Kind::countThenSale, true, true},
        {"a count, then a sale on A, sent last", Kind::countThenSale, false, false},
        {"a count, then a sale on A, sent first", Kind::countThenSale, false, true},
        {"purchases, the later on B, sent last", Kind::purchases, true, false},
        {"purchases, the later on B, sent first", Kind::purchases, true, true},
        {"purchases, the later on A, sent last", Kind::purchases, false, false},
        {"purchases, the later on A, sent first", Kind::purchases, false, true},
        {"counts, B 300 ms behind with the later", Kind::counts, true, true, 300ms},
        {"counts, B 300 ms behind with the earlier", Kind::counts, false, true, 300ms},
    };
    const std::string nour = uuidOf(*a, "suppliers", newParty(*a, "supplier", "Nour"));
    std::vector<std::string> products;
    for (const Case& k : cases) products.push_back(uuidOf(*a, "products", newProduct(*a, k.name, 50, 0.5)));
    everyChangeOnAll();
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& k = cases[i];
        const std::string& pens = products[i];
        SCOPED_TRACE(k.name);
        clocks.set(time_point_cast<seconds>(clocks.trueTime()) + 1min);
        clocks.restart(*a, 0s);
        wait(a->account.refresh());
        a->pass();
        clocks.advance(900ms);
        clocks.restart(*b, -k.bBehind);
        wait(b->account.refresh());
        b->pass();
        clocks.advance(1s);
        Device& earlier = k.laterOnB ? *a : *b;
        Device& later = k.laterOnB ? *b : *a;
        const auto buyOn = [&](Device& d, double cost) {
            buy(d, idOf(d, "suppliers", nour), idOf(d, "products", pens), 10, cost);
        };
        switch (k.kind) {
            case Kind::counts:
                count(earlier, pens, 55);
                clocks.advance(20ms);
                count(later, pens, 57);
                break;
            case Kind::countThenSale:
                count(earlier, pens, 40);
                clocks.advance(20ms);
                sellOn(later, pens, 3);
                break;
            case Kind::purchases:
                buyOn(earlier, 0.6);
                clocks.advance(20ms);
                buyOn(later, 0.7);
                break;
        }
        (k.laterSentFirst ? later : earlier).pass();
        (k.laterSentFirst ? earlier : later).pass();
        everyChangeOnAll();
        for (Device* d : computers()) {
            if (k.kind == Kind::purchases) {
                EXPECT_EQ(productValue(*d, "cost_price", pens), 0.7) << "on " << d->deviceId();
            } else {
                EXPECT_EQ(productValue(*d, "quantity", pens), k.kind == Kind::counts ? 57 : 37) << "on " << d->deviceId();
            }
        }
        clocks.offset(*b, 0s);
    }
    expectTheSameBooks(true, false);
}

// Books made by the version before this one, where C's clock was once a year ahead: every order
// time since stood after it. After the update every computer places each change by its receipt.
TEST_F(ReceiptTimesTest, BooksOfTheVersionBeforeAreBroughtBackAfterTheUpdate) {
    platform::leaveOutDateForTesting(true);
    platform->stream().leaveOutReceipts(true);
    const std::string pens = product("أقلام", 50);
    clocks.advance(1min);
    clocks.restart(*c, hours(24 * 365));
    sellOn(*c, pens, 1);
    everyChangeOnAll();
    clocks.offset(*c, 0s);
    // Made apart, each sent as it was made: B's count after A's sale, C's sale after the count.
    clocks.advance(1min);
    sellOn(*a, pens, 1);
    a->pass();
    clocks.advance(1min);
    count(*b, pens, 48);
    b->pass();
    clocks.advance(1min);
    sellOn(*c, pens, 2);
    c->pass();
    everyChangeOnAll();
    EXPECT_GT(jsonString(a->value("SELECT value FROM settings WHERE key = 'order_clock'")), "2027");

    platform::leaveOutDateForTesting(false);
    platform->stream().leaveOutReceipts(false);
    for (Device* d : computers()) d->db([](Db& db) { _upgradeToV25(db); });
    clocks.advance(1min);
    expectEverywhere(pens, 46);
}

}  // namespace
}  // namespace tpos::test
