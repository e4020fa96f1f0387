// A file this computer takes (an upgrade of an older one, a restored backup) never puts what it
// makes next behind a row it holds, however far ahead of the clock that row stands: also once its
// changes reach the platform and take their times of receipt.
#include "business/catalogue_rows.h"
#include "business/purchases.h"
#include "business/sales.h"
#include "computer_clocks.h"
#include "database/backups.h"
#include "database/restore.h"
#include "database/schema.h"
#include "support/older_versions.h"
#include "sync_fixture.h"

namespace tpos::test {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

class FileOrderTimesTest : public SyncTest {
protected:
    FileOrderTimesTest() : clocks(TimePoint(sys_days{2026y / 3 / 14} + 9h)) {}

    // Milk, 100 in stock, and its supplier; Milk's id.
    static long long milk(Device& d) {
        d.db([](Db& db) { saveParty(db, {.party = Json{{"name", "Nour"}}, .type = "supplier", .userId = 1}); });
        return d.db([](Db& db) {
            return saveProduct(db, {.product = Json{{"name", "حليب"}, {"sale_price", 5.0}, {"cost_price", 1.0},
                                                    {"quantity", 100}},
                                    .userId = 1});
        });
    }
    static void count(Device& d, long long product, double counted) {
        d.db([=](Db& db) {
            confirmStocktake(db, {.counts = {Json{{"product_id", product}, {"counted_quantity", counted}}}, .userId = 1});
        });
    }
    // A sale of 2, a purchase of 10 and a sale of 3, a minute apart.
    void sellBuySell(Device& d, long long product) {
        const auto sell = [&](double quantity) {
            clocks.advance(1min);
            d.db([=](Db& db) {
                saveSale(db, {.customerName = "عميل نقدي",
                              .items = {Json{{"product_id", product}, {"cart_quantity", quantity}}},
                              .paid = 5 * quantity,
                              .paymentMethod = "نقدي",
                              .priceMode = "retail",
                              .userId = 1});
            });
        };
        sell(2);
        clocks.advance(1min);
        d.db([=](Db& db) {
            createPurchase(db, {.items = {Json{{"product_id", product}, {"quantity", 10}, {"cost_price", 1.0}}},
                                .supplierId = jsonInt(db.value("SELECT MAX(id) FROM suppliers")),
                                .userId = 1});
        });
        sell(3);
    }
    static Json stock(Device& d, long long product) {
        return d.value("SELECT quantity FROM products WHERE id = ?", {product});
    }

    ComputerClocks clocks;
};

// A counts 90 milk with its clock once set to 2099, on the version before order times, and is
// updated; B restores a backup whose count stands a year ahead. Each then sells 2, buys 10 and
// sells 3: 95 by hand, also after its shop signs in and every change reaches the platform.
TEST_F(FileOrderTimesTest, NothingMadeAfterTakingAFileStandsBeforeItsRows) {
    const long long onA = milk(*a);
    count(*a, onA, 90);
    a->db([](Db& db) {
        db.exec("UPDATE stocktakes SET created_at = '2099-01-01T10:00:00.000', confirmed_at = '2099-01-01T10:00:00.000'");
        db.exec("UPDATE inventory_movements SET created_at = '2099-01-01T10:00:00.000' WHERE reference_type = 'stocktake'");
        // As the version before order times queued it.
        db.exec("UPDATE sync_outbox SET payload_json = json_set(json_remove(payload_json, '$.order_time', "
                "'$.stocktake.order_time'), '$.stocktake.created_at', '2099-01-01T10:00:00.000', "
                "'$.stocktake.confirmed_at', '2099-01-01T10:00:00.000')");
        turnBackTo(db, 20);
        Transaction tx(db);
        upgradeSchema(db, 20);
        db.setUserVersion(kSchemaVersion);
        tx.commit();
    });

    const long long onB = milk(*b);
    clocks.restart(*b, hours(24 * 365));
    count(*b, onB, 90);
    const std::string backup = b->db([](Db& db) { return _dumpText(db); });
    clocks.restart(*b, 0s);
    b->db([&backup](Db& db) { restoreBackupBytes(db, backup); });

    for (const auto& [d, product] : {std::pair(a.get(), onA), std::pair(b.get(), onB)}) {
        SCOPED_TRACE(d == a.get() ? "the upgraded file" : "the restored backup");
        sellBuySell(*d, product);
        EXPECT_EQ(stock(*d, product), 95.0);
        EXPECT_EQ(d->value("SELECT system_quantity FROM stocktake_items"), 100.0);
    }
    wait(a->account.registerAccount("سامي", "secret1", "03 123 456", "دكان سامي"));
    wait(b->account.registerAccount("نور", "secret2", "03 654 321", "دكان نور"));
    for (const auto& [d, product] : {std::pair(a.get(), onA), std::pair(b.get(), onB)}) {
        SCOPED_TRACE(d == a.get() ? "the upgraded file, sent" : "the restored backup, sent");
        d->pass();
        d->pass();
        EXPECT_EQ(d->count("sync_outbox"), 0);
        EXPECT_EQ(stock(*d, product), 95.0);
        EXPECT_EQ(d->value("SELECT system_quantity FROM stocktake_items"), 100.0);
    }
}

// B, its clock 30 minutes behind and not set right since it started, restores A's backup, which
// holds a count A has not sent yet, and sells: the count stands before the sale on both computers,
// once A sends it and B meets it in the stream (B brought it back to its own clock meanwhile).
TEST_F(FileOrderTimesTest, ARowAnotherComputerSendsLaterTakesItsTimeEverywhere) {
    signInBoth();
    const long long onA = milk(*a);
    a->pass();
    b->pass();
    clocks.advance(1min);
    count(*a, onA, 90);
    const std::string backup = a->db([](Db& db) { return _dumpText(db); });
    clocks.advance(1min);
    clocks.restart(*b, -30min);
    b->db([&backup](Db& db) { restoreBackupBytes(db, backup); });
    const long long onB = jsonInt(b->value("SELECT id FROM products WHERE name = 'حليب'"));
    EXPECT_LT(jsonString(b->value("SELECT order_time FROM stocktakes")),
              orderTimeText(clocks.trueTime() - 29min));
    sellBuySell(*b, onB);
    EXPECT_EQ(stock(*b, onB), 95.0);
    b->pass();
    a->pass();
    b->pass();
    for (Device* d : {a.get(), b.get()}) {
        EXPECT_EQ(d->value("SELECT quantity FROM products WHERE name = 'حليب'"), 95.0) << "on " << d->deviceId();
        EXPECT_EQ(d->value("SELECT system_quantity FROM stocktake_items"), 100.0) << "on " << d->deviceId();
    }
    EXPECT_EQ(a->value("SELECT order_time FROM stocktakes"), b->value("SELECT order_time FROM stocktakes"));
    EXPECT_EQ(b->value("SELECT COUNT(*) FROM sync_metadata WHERE key LIKE 'order_back:%'"), 0);
}

// B restores its own backup whose count its clock, once a year ahead, stamped: what B makes next
// comes after the count, and A names no clock of B's ahead for it.
TEST_F(FileOrderTimesTest, AFileThatRaisesTheOrderClockNamesNoClockAhead) {
    signInBoth();
    const long long onB = milk(*b);
    b->pass();
    a->pass();
    clocks.restart(*b, hours(24 * 365));
    count(*b, onB, 90);
    const std::string backup = b->db([](Db& db) { return _dumpText(db); });
    clocks.restart(*b, 0s);
    b->db([&backup](Db& db) { restoreBackupBytes(db, backup); });
    sellBuySell(*b, onB);
    b->pass();
    a->pass();
    b->pass();
    EXPECT_EQ(stock(*b, onB), 95.0);
    EXPECT_EQ(a->value("SELECT quantity FROM products WHERE name = 'حليب'"), 105.0);  // the count never left B
    const std::string status = a->sync.status().detail().value_or("");
    EXPECT_EQ(status.find("ساعة"), std::string::npos) << status;
}

// B restores a backup whose copy of A's sale stands a year ahead (as the version before times of
// receipt could leave it): B's order clock rises to it, but only until B's next change reaches the
// platform and takes its receipt. Afterwards no order clock is ahead and nobody is named.
TEST_F(FileOrderTimesTest, RowsOthersHoldKeepNoOrderClockAheadOnceAChangeIsSent) {
    signInBoth();
    const long long onA = milk(*a);
    a->pass();
    b->pass();
    clocks.advance(1min);
    a->db([onA](Db& db) {
        saveSale(db, {.customerName = "عميل نقدي",
                      .items = {Json{{"product_id", onA}, {"cart_quantity", 2}}},
                      .paid = 10,
                      .paymentMethod = "نقدي",
                      .priceMode = "retail",
                      .userId = 1});
    });
    a->pass();
    b->pass();
    const std::string backup = b->db([](Db& db) {
        const std::string sold = jsonString(db.value("SELECT order_time FROM sales"));
        for (const OrderTimeColumn& c : kOrderTimeColumns) {
            db.exec(std::string("UPDATE ") + c.table + " SET " + c.column + " = '2027-03-14T09:01:00.000000Z' WHERE " +
                        c.column + " = ?",
                    {sold});
        }
        return _dumpText(db);
    });
    clocks.advance(1min);
    b->db([&backup](Db& db) { restoreBackupBytes(db, backup); });
    const auto orderClock = [](Device& d) { return jsonString(d.value("SELECT value FROM settings WHERE key = 'order_clock'")); };
    EXPECT_GT(orderClock(*b), "2027");

    const long long onB = jsonInt(b->value("SELECT id FROM products WHERE name = 'حليب'"));
    sellBuySell(*b, onB);
    b->pass();
    a->pass();
    b->pass();
    for (Device* d : {a.get(), b.get()}) {
        EXPECT_LE(orderClock(*d), orderTimeText(clocks.trueTime() + 1s)) << "on " << d->deviceId();
        EXPECT_EQ(stock(*d, jsonInt(d->value("SELECT id FROM products WHERE name = 'حليب'"))), 103.0);
        const std::string status = d->sync.status().detail().value_or("");
        EXPECT_EQ(status.find("ساعة"), std::string::npos) << status;
    }
}

}  // namespace
}  // namespace tpos::test
