// Two computers of one shop keep one set of books through the platform.
#include <QSignalSpy>

#include <algorithm>

#include "business/cash_box.h"
#include "business/catalogue_rows.h"
#include "business/payments.h"
#include "business/purchases.h"
#include "business/sales.h"
#include "common/time_text.h"
#include "support/shop_books.h"
#include "sync/sync_notices.h"
#include "sync/sync_store.h"
#include "sync_fixture.h"

namespace tpos::test {
namespace {

// Returns the id in that device's own database, which need not match the other computer's for the
// same product; tests that look across go by sync_uuid instead.
long long newProduct(Device& device, const std::string& name, double quantity) {
    return device.db([name, quantity](Db& db) {
        return saveProduct(
            db, {.product = Json{{"name", name}, {"sale_price", 5.0}, {"cost_price", 3.0}, {"quantity", quantity}},
                 .userId = 1});
    });
}

long long newParty(Device& device, const std::string& type, const std::string& name) {
    return device.db([type, name](Db& db) {
        return saveParty(db, {.party = Json{{"name", name}}, .type = type, .userId = 1});
    });
}

// Both synchronisers run by themselves here, with start() instead of awaited passes, so the steps
// wait on conditions. A saves, its nudge starts a push, the platform's live message starts a pass
// on B, and B pulls the row.
TEST_F(SyncTest, AProductEditedOnOneComputerReachesTheOtherThroughTheNudgeAndTheLiveChannel) {
    signInBoth();
    a->sync.start();
    b->sync.start();
    ASSERT_TRUE(eventually([&] { return a->sync.liveOpen() && b->sync.liveOpen(); }));
    // The passes that start() brings must be over first. One still running could carry the new
    // product by itself, and the check for a pending nudge below would prove nothing.
    ASSERT_TRUE(eventually([&] { return !a->sync.running() && !b->sync.running(); }));
    ASSERT_TRUE(eventually([&] { return a->count("sync_outbox") == 0 && b->count("sync_outbox") == 0; }));

    // Set up before the save, so that an early signal is not missed. The notices object is shared
    // by both devices, which is why the signal's database is compared with B's below.
    QSignalSpy applied(&SyncNotices::instance(), &SyncNotices::pulledChangesApplied);
    const long long id = newProduct(*a, "زيت زيتون", 12);
    const std::string uuid = jsonString(a->value("SELECT sync_uuid FROM products WHERE id = ?", {id}));
    // The posting nudged a pass: still waiting, or, on a loaded machine, already started.
    EXPECT_TRUE(a->sync.nudgePending() || a->sync.running());
    // Until the row arrives the query gives null, which differs from "synced", so the condition
    // stays false and the wait goes on.
    const auto onB = [&] {
        return b->value("SELECT sync_state FROM products WHERE sync_uuid = ?", {uuid}) == Json("synced");
    };
    ASSERT_TRUE(eventually(onB));
    // The screens of b that keep rows are told; a's own change comes back to it as nothing new.
    ASSERT_TRUE(eventually([&] {
        return std::any_of(applied.begin(), applied.end(), [&](const QList<QVariant>& signal) {
            return signal.at(0).value<AppDatabase*>() == &b->database;
        });
    }));
    // B can hold the row before A has handled the answer to its own push, so A's outbox is awaited
    // separately.
    ASSERT_TRUE(eventually([&] { return a->count("sync_outbox") == 0; }));
    const Row there = b->db([uuid](Db& db) { return *db.row("SELECT * FROM products WHERE sync_uuid = ?", {uuid}); });
    EXPECT_EQ(there["name"], "زيت زيتون");
    EXPECT_EQ(there["quantity"], 12.0);
    EXPECT_EQ(there["sync_version"], 1);
    EXPECT_EQ(a->value("SELECT sync_state FROM products WHERE id = ?", {id}), "synced");

    // An edit travels the same way and takes the platform's next version.
    a->db([id](Db& db) { return saveProduct(db, {.product = Json{{"name", "زيت زيتون بكر"}}, .productId = id}); });
    ASSERT_TRUE(eventually(
        [&] { return b->value("SELECT name FROM products WHERE sync_uuid = ?", {uuid}) == Json("زيت زيتون بكر"); }));
    EXPECT_EQ(b->value("SELECT sync_version FROM products WHERE sync_uuid = ?", {uuid}), 2);
    EXPECT_EQ(b->value("SELECT quantity FROM products WHERE sync_uuid = ?", {uuid}), 12.0);
    a->settle();
    EXPECT_EQ(a->sync.status().state, CloudSyncState::synced);
    EXPECT_TRUE(b->sync.status().liveConnected);
}

// Posts the documents on A in one job, carries them over and compares the two sets of books as
// text, then makes B read the stream a second time. Applying a document twice would shift stock,
// balances or cash and so change that text.
TEST_F(SyncTest, EveryDocumentKindReachesTheOtherComputerOnceAndADeliveryAgainChangesNothing) {
    signInBoth();
    a->pass();
    b->pass();
    a->pass();  // each holds the shop's catalogue now: A's samples (B, which joined, keeps its own)
    const long long ali = newParty(*a, "customer", "Ali");
    const long long nour = newParty(*a, "supplier", "Nour");
    const long long juice = newProduct(*a, "عصير", 100);
    a->db([=](Db& db) {
        // Makes a new sale at the product's price of 5 and returns its id. The one made below
        // without a customer is paid in full, 1 unit for 5, so it leaves no debt without an owner.
        auto sale = [&](double quantity, double paid, OptionalId customer) {
            return jsonInt(saveSale(db, {.customerId = customer,
                                         .customerName = "Ali",
                                         .items = {Json{{"product_id", juice}, {"cart_quantity", quantity}}},
                                         .paid = paid,
                                         .paymentMethod = "نقدي",
                                         .priceMode = "retail",
                                         .userId = 1})["id"]);
        };
        const long long edited = sale(4, 5, ali);
        // Naming saleId makes this an edit of the first sale: 4 units become 6 and the total 30,
        // with 10 paid.
        saveSale(db, {.customerId = ali,
                      .customerName = "Ali",
                      .items = {Json{{"product_id", juice}, {"cart_quantity", 6}}},
                      .paid = 10,
                      .paymentMethod = "نقدي",
                      .priceMode = "retail",
                      .userId = 1,
                      .saleId = edited});
        deleteSale(db, {.id = sale(1, 5, std::nullopt), .userId = 1});
        const long long returned = sale(3, 15, ali);
        // A return names the sale's line, not the product, so the line's id is read back; the sale
        // has one line, which makes the query exact.
        returnSale(db, {.items = {Json{{"sale_item_id",
                                        jsonInt(db.value("SELECT id FROM sale_items WHERE sale_id = ?", {returned}))},
                                       {"quantity", 1}}},
                        .refund = 5,
                        .saleId = returned,
                        .userId = 1});
        // Without an id this is a new purchase, with one an edit of it, so buy(12, bought) turns
        // the 10 units into 12.
        auto buy = [&](double quantity, OptionalId id) {
            return jsonInt(createPurchase(
                db, {.items = {Json{
                         {"product_id", juice}, {"quantity", quantity}, {"cost_price", 2}, {"conversion_factor", 1}}},
                     .paid = 4,
                     .supplierId = nour,
                     .userId = 1,
                     .purchaseId = id})["id"]);
        };
        const long long bought = buy(10, std::nullopt);
        buy(12, bought);
        deletePurchase(db, {.id = buy(2, std::nullopt), .userId = 1});
        const long long sentBack = buy(5, std::nullopt);
        returnPurchase(
            db, {.items = {Json{{"purchase_item_id",
                                 jsonInt(db.value("SELECT id FROM purchase_items WHERE purchase_id = ?", {sentBack}))},
                                {"quantity", 2}}},
                 .purchaseId = sentBack,
                 .refund = 4,
                 .userId = 1});
        // The count differs from the books, so there is a difference to post: 100 - 6 - 3 + 1 + 12
        // + 5 - 2 = 107 in stock, against 90 counted. The deleted sale and purchase add nothing.
        confirmStocktake(db, {.counts = {Json{{"product_id", juice}, {"counted_quantity", 90}}}, .userId = 1});
        // At this point the edited sale has 30 - 10 = 20 open and the other was paid 15 of 15, so
        // 12 is a part payment.
        customerPayment(db, {.amount = 12, .customerId = ali, .userId = 1, .saleIds = {returned, edited}});
        supplierPayment(db, {.amount = 6, .supplierId = nour, .userId = 1});
        customerManualMovement(db, {.amount = 2, .customerId = ali, .debit = false, .note = "خصم", .userId = 1});
        supplierManualMovement(db, {.amount = 3, .credit = false, .note = "", .supplierId = nour, .userId = 1});
        cashAdjustment(db, {.amount = 20, .description = "فكة", .type = "قبض", .userId = 1});
        addExpense(db, {.amount = 7, .category = "نقل", .date = "2026-12-14", .userId = 1});
        closeCashbox(db, {.counted = 50, .userId = 1});
    });
    a->pass();
    EXPECT_EQ(a->count("sync_outbox"), 0);
    b->pass();
    EXPECT_EQ(b->count("sync_failures"), 0);
    auto booksOf = [](Device& d) { return d.db([](Db& db) { return books(db); }); };
    EXPECT_EQ(booksOf(*b), booksOf(*a));
    EXPECT_EQ(b->sync.status().state, CloudSyncState::synced);

    // The whole stream once more, as after the synchroniser's tables were emptied.
    const std::string once = booksOf(*b);
    // Without its cursor B's next pull starts from the beginning of the stream, so documents it
    // already holds are delivered again.
    b->db([](Db& db) { db.exec("DELETE FROM sync_metadata WHERE key = 'sync_cursor'"); });
    b->pass();
    EXPECT_EQ(booksOf(*b), once);
    EXPECT_EQ(b->count("sync_failures"), 0);
}

TEST_F(SyncTest, ASaleWhoseCustomerHasNotArrivedWaitsAndAppliesOnTheRetry) {
    signInBoth();
    TimePoint clock = std::chrono::system_clock::now();
    // The clock stands still until the test moves it, so the retry falls due exactly when the test
    // says.
    setClockForTesting([&clock] { return clock; });
    const long long customer = newParty(*a, "customer", "Sara");
    const long long product = newProduct(*a, "خبز", 50);
    a->pass();
    b->pass();
    a->db([=](Db& db) {
        saveSale(db, {.customerId = customer,
                      .customerName = "Sara",
                      .items = {Json{{"product_id", product}, {"cart_quantity", 2}}},
                      .paid = 0,
                      .paymentMethod = "آجل",
                      .priceMode = "retail",
                      .userId = 1});
    });
    // The sale travels ahead of its customer: B has never seen "Sara" as another sync id here.
    const Row event = a->db([](Db& db) { return *db.row("SELECT * FROM sync_outbox WHERE entity_type = 'sale'"); });
    // The row was read first because its payload is needed below. Removing it keeps A's own pass
    // from sending the sale, so the injected copy is the one B gets.
    a->db([](Db& db) { db.exec("DELETE FROM sync_outbox WHERE entity_type = 'sale'"); });
    b->db([](Db& db) { db.exec("UPDATE customers SET sync_uuid = 'elsewhere', active = 0 WHERE name = 'Sara'"); });
    const std::string accountId = jsonString(platform->database().value("SELECT id FROM accounts"));
    platform->stream().injectChange(accountId, Json{{"entityType", "sale"},
                                                    {"entityUuid", event["entity_uuid"]},
                                                    {"payload", Json::parse(jsonString(event["payload_json"]))},
                                                    {"originDeviceId", a->deviceId()}});
    b->pass();
    EXPECT_EQ(b->count("sync_failures"), 1);
    EXPECT_EQ(b->value("SELECT error FROM sync_failures"), "عميل الفاتورة لم يصل إلى الجهاز بعد");
    EXPECT_EQ(b->sync.status().state, CloudSyncState::failing);
    EXPECT_EQ(b->sync.status().failures, 1);

    // The customer arrives; the parked sale waits for the next retry, at most 5 minutes later.
    a->db([customer](Db& db) {
        // Saving the customer again queues it under its original sync id, the one the sale refers
        // to and B lacks.
        return saveParty(db, {.party = Json{{"name", "Sara"}, {"phone", "0791"}}, .type = "customer", .id = customer});
    });
    a->pass();
    b->pass();
    // Having the customer is not enough: the clock has not moved, so the parked sale is not yet
    // due. Moving it 301 seconds goes one past the five minutes.
    EXPECT_EQ(b->count("sync_failures"), 1);
    clock += std::chrono::seconds(301);
    b->pass();
    EXPECT_EQ(b->count("sync_failures"), 0);
    EXPECT_EQ(b->count("sales"), 1);
    EXPECT_EQ(b->value("SELECT c.name FROM sales s JOIN customers c ON c.id = s.customer_id"), "Sara");
    EXPECT_EQ(b->sync.status().state, CloudSyncState::synced);
}

}  // namespace
}  // namespace tpos::test
