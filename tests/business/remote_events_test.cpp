// Documents posted on one device and replayed from their outbox events on a copy of its database
// taken before: both must then hold the same books.
#include <sqlite3.h>

#include <cmath>
#include <limits>
#include <set>

#include "business/allocations.h"
#include "business/cash_box.h"
#include "business/deleted_documents.h"
#include "business/payments.h"
#include "business/purchases.h"
#include "business/remote_events.h"
#include "business/sales.h"
#include "common/errors.h"
#include "database/payment_spreading.h"
#include "replay_fixture.h"
#include "support/shop_books.h"

namespace tpos::test {
namespace {

TEST_F(RemoteEventsTest, EveryDocumentKindGivesTheSameBooksAndASecondDeliveryChangesNothing) {
    // Sales: a cash sale, a credit sale edited afterwards, one deleted, one partly returned.
    saveSale(db(), sale(kJuice, 4, 10));
    const long long credit = jsonInt(saveSale(db(), sale(kJuice, 10, 5, kAli))["id"]);
    SaveSaleArgs edit = sale(kJuice, 12, 6, kAli);
    edit.saleId = credit;
    saveSale(db(), edit);
    const long long gone = jsonInt(saveSale(db(), sale(kWater, 1, 30))["id"]);
    deleteSale(db(), {.id = gone, .userId = 1});
    const long long returned = jsonInt(saveSale(db(), sale(kWater, 2, 20, kAli))["id"]);
    const long long line = jsonInt(db().value("SELECT id FROM sale_items WHERE sale_id = ?", {returned}));
    returnSale(
        db(),
        {.items = {Json{{"sale_item_id", line}, {"quantity", 1}}}, .refund = 10, .saleId = returned, .userId = 1});

    // Purchases: one edited, one deleted, one partly returned; a stocktake.
    auto buy = [&](long long product, double quantity, double cost, double paid, OptionalId id = std::nullopt) {
        return jsonInt(createPurchase(
            db(),
            {.items = {Json{
                 {"product_id", product}, {"quantity", quantity}, {"cost_price", cost}, {"conversion_factor", 1}}},
             .paid = paid,
             .supplierId = kNour,
             .userId = 1,
             .purchaseId = id})["id"]);
    };
    const long long edited = buy(1, 10, 2, 0);
    buy(1, 8, 2.5, 5, edited);
    deletePurchase(db(), {.id = buy(3, 4, 6, 24), .userId = 1});
    const long long sentBack = buy(3, 5, 7, 0);
    const long long purchaseLine =
        jsonInt(db().value("SELECT id FROM purchase_items WHERE purchase_id = ?", {sentBack}));
    returnPurchase(db(), {.items = {Json{{"purchase_item_id", purchaseLine}, {"quantity", 2}}},
                          .purchaseId = sentBack,
                          .refund = 6,
                          .userId = 1});
    confirmStocktake(db(), {.counts = {Json{{"product_id", 2}, {"counted_quantity", 7}}}, .userId = 1});

    // Money: a payment spread over two sales in the order chosen, the other payments and movements,
    // deposits with a correction, an expense and its edit, a closing.
    customerPayment(db(), {.amount = 40, .customerId = kAli, .userId = 1, .saleIds = {returned, credit}});
    supplierPayment(db(), {.amount = 12, .supplierId = kNour, .userId = 1, .note = "دفعة"});
    customerManualMovement(db(), {.amount = 3, .customerId = kSara, .debit = true, .note = "", .userId = 1});
    supplierManualMovement(db(), {.amount = 4, .credit = true, .note = "تسوية", .supplierId = kHadi, .userId = 1});
    cashAdjustment(db(), {.amount = 50, .description = "إيداع", .type = "قبض", .userId = 1});
    const long long deposit = jsonInt(db().value("SELECT MAX(id) FROM cash_entries"));
    editCashAdjustment(db(), {.amount = 35, .description = "إيداع", .id = deposit, .type = "قبض", .userId = 1});
    addExpense(db(), {.amount = 9, .category = "كهرباء", .date = "2026-03-14", .note = "فاتورة", .userId = 1});
    editExpense(db(), {.amount = 11,
                       .category = "كهرباء",
                       .date = "2026-03-14",
                       .id = jsonInt(db().value("SELECT MAX(id) FROM expenses")),
                       .note = "",
                       .userId = 1});
    closeCashbox(db(), {.counted = 100, .note = "آخر اليوم", .userId = 1});

    const std::vector<Json> changes = stream();
    ASSERT_EQ(changes.size(), 23u);
    EXPECT_EQ(deliver(changes), 0);
    EXPECT_EQ(books(b()), books(db()));
    const char* layers =
        "SELECT p.sync_uuid, ROUND(SUM(l.quantity_remaining), 6) FROM product_price_lots l "
        "JOIN products p ON p.id = l.product_id GROUP BY p.sync_uuid ORDER BY p.sync_uuid";
    EXPECT_EQ(b().rows(layers), db().rows(layers));
    // Replays write neither audit rows nor outbox rows.
    EXPECT_EQ(rowCount(b(), "audit_log"), auditAtCopy_);
    EXPECT_EQ(rowCount(b(), "sync_outbox"), outboxAtCopy_);

    const std::string once = books(b());
    EXPECT_EQ(deliver(changes), 0);
    EXPECT_EQ(books(b()), once);
}

// Another computer's edits of a sale it did not know had a return here, then its deletion.
TEST_F(RemoteEventsTest, ASaleWithReturnsHereTakesEditsAboveWhatWasReturnedAndOutlivesItsDeletion) {
    const Json created = [&] {
        saveSale(db(), sale(kJuice, 4, 0, kAli));
        return lastPayload();
    }();
    replay("sale", created);
    const Json line = b().value("SELECT id FROM sale_items");
    returnSale(b(), {.items = {Json{{"sale_item_id", line}, {"quantity", 3}}}, .saleId = 1, .userId = 1});
    const auto edited = [&](std::vector<Json> items) {
        SaveSaleArgs edit = sale(kJuice, 0, 0, kAli);
        edit.items = std::move(items);
        edit.saleId = 1;
        saveSale(db(), edit);
        replay("sale", lastPayload());
        return b().rows("SELECT id, product_id, quantity, base_quantity, total FROM sale_items ORDER BY id");
    };
    const auto juice = [](double q) { return Json{{"product_id", kJuice}, {"cart_quantity", q}}; };
    // The return's line keeps its row, whatever the edit does to it; never below the 3 returned.
    EXPECT_EQ(jsonText(edited({juice(6)})),
              R"([{"id":1,"product_id":4,"quantity":6.0,"base_quantity":6.0,"total":15.0}])");
    EXPECT_EQ(b().value("SELECT quantity FROM products WHERE id = ?", {kJuice}), 100 - 6 + 3.0);
    EXPECT_EQ(jsonText(edited({juice(1)})),
              R"([{"id":1,"product_id":4,"quantity":3.0,"base_quantity":3.0,"total":7.5}])");
    EXPECT_EQ(b().value("SELECT quantity FROM products WHERE id = ?", {kJuice}), 100.0);
    EXPECT_EQ(jsonText(edited({Json{{"product_id", kWater}, {"cart_quantity", 1}}})),
              R"([{"id":1,"product_id":4,"quantity":3.0,"base_quantity":3.0,"total":7.5},)"
              R"({"id":2,"product_id":5,"quantity":1.0,"base_quantity":12.0,"total":30.0}])");
    // The sale's total is what its lines make, the kept line's 7.5 with the edit's 30.
    EXPECT_EQ(b().value("SELECT total FROM sales"), 37.5);
    EXPECT_EQ(jsonInt(b().value("SELECT COUNT(*) FROM sale_return_items WHERE sale_item_id = 1")), 1);
    const std::string before = dumpTables(b());

    // Deleted without having heard of the return: it stays, with its return.
    deleteSale(db(), {.id = 1, .userId = 1});
    replay("sale", lastPayload());
    replay("sale", created);  // delivered again: older than the version here
    EXPECT_EQ(dumpTables(b()), before);
}

// Events as an earlier release writes them carry no order time: two versions of a sale are decided
// as that release decided them (the greater sync version; at the same one, a version of another
// time), and the version such an event posts keeps no order time or event id.
TEST_F(RemoteEventsTest, EventsWithoutAnOrderTimeAreDecidedByTheirVersionAndTime) {
    saveSale(db(), sale(kJuice, 1, 0, kAli));
    const Json created = lastPayload();
    SaveSaleArgs edit = sale(kJuice, 2, 0, kAli);
    edit.saleId = 1;
    saveSale(db(), edit);
    const Json edited = lastPayload();
    const auto earlier = [](Json payload) {
        payload.erase("order_time");
        return payload;
    };
    Json otherTime = earlier(created);
    otherTime["invoice"]["updated_at"] = "2026-03-14T10:00:00.000";
    otherTime["items"][0]["quantity"] = 3;
    otherTime["items"][0]["base_quantity"] = 3;

    replay("sale", created);
    struct Case {
        const char* name;
        Json payload;
        double quantity;  // of the sale's line afterwards
        Json heldEvent;   // the event id the version held keeps
    };
    const Case cases[] = {
        {"the version held, delivered again", earlier(created), 1, created["event_uuid"]},
        {"the version held, at another time", otherTime, 3, nullptr},
        {"a later version", earlier(edited), 2, nullptr},
        {"an earlier version", earlier(created), 2, nullptr},
        {"the version held, from this release", edited, 2, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        replay("sale", k.payload);
        EXPECT_EQ(b().value("SELECT quantity FROM sale_items"), k.quantity);
        EXPECT_EQ(b().value("SELECT quantity FROM products WHERE id = ?", {kJuice}), 100 - k.quantity);
        EXPECT_EQ(b().value("SELECT version_event_uuid FROM sales"), k.heldEvent);
    }
}

// A credit sale with a payment allocated to it, deleted here while B, which had heard of both,
// took goods of it back: the return brings the sale back here with all its effects, the payment's
// allocation too, and both computers hold the same books.
TEST_F(RemoteEventsTest, ASaleDeletedHereComesBackWithItsAllocationsForAReturnMadeElsewhere) {
    saveSale(db(), sale(kJuice, 10, 0, kAli));
    customerPayment(db(), {.amount = 10, .customerId = kAli, .userId = 1, .saleIds = {1}});
    EXPECT_EQ(deliver(stream()), 0);
    const Json line = b().value("SELECT id FROM sale_items");
    const long long saleHere = jsonInt(b().value("SELECT id FROM sales"));
    returnSale(b(), {.items = {Json{{"sale_item_id", line}, {"quantity", 4}}}, .saleId = saleHere, .userId = 1});
    const Json returned =
        Json::parse(jsonString(b().value("SELECT payload_json FROM sync_outbox ORDER BY id DESC LIMIT 1")));

    deleteSale(db(), {.id = 1, .userId = 1});
    EXPECT_EQ(rowCount(db(), "customer_payment_allocations"), 0);
    {
        Transaction tx(db());
        _applyRemote(db(), Json{{"entityType", "sale_return"}, {"payload", returned}}, std::nullopt);
        tx.commit();
    }
    replay("sale", lastPayload());  // the deletion, heard on B after its return: the sale stays
    EXPECT_EQ(books(db()), books(b()));
    EXPECT_EQ(db().value("SELECT amount FROM customer_payment_allocations"), 10.0);
    EXPECT_EQ(db().value("SELECT quantity FROM products WHERE id = ?", {kJuice}), 100 - 10 + 4.0);
}

// A sale deleted here while another computer, not having heard of it, edits it again and again: the
// edits heard are kept up to their bound, the latest in place of the last beyond it, and a return
// made there brings the sale back here at its latest version.
TEST_F(RemoteEventsTest, EditsOfASaleDeletedHereAreKeptUpToTheirBound) {
    const double inFull = 1000000;  // a cash sale, paid in full
    saveSale(db(), sale(kJuice, 1, inFull));
    replay("sale", lastPayload());
    const std::string uuid = jsonString(b().value("SELECT sync_uuid FROM sales"));
    deleteSale(b(), {.id = jsonInt(b().value("SELECT id FROM sales")), .userId = 1});
    const long long edits = kDeletedVersionsKept + 20;
    for (long long n = 1; n <= edits; ++n) {
        SaveSaleArgs edit = sale(kJuice, 1 + static_cast<double>(n), inFull);
        edit.saleId = 1;
        saveSale(db(), edit);
        replay("sale", lastPayload());
    }
    const std::optional<DeletedDocument> kept = _deletedDocument(b(), uuid);
    ASSERT_TRUE(kept);
    ASSERT_EQ(kept->later.size(), kDeletedVersionsKept);
    EXPECT_EQ(kept->later.back()["items"][0]["quantity"], 1.0 + static_cast<double>(edits));

    returnSale(db(), {.items = {Json{{"sale_item_id", 1}, {"quantity", 1}}}, .saleId = 1, .userId = 1});
    replay("sale_return", lastPayload());
    EXPECT_EQ(b().value("SELECT quantity FROM sale_items"), 1.0 + static_cast<double>(edits));
    EXPECT_EQ(b().value("SELECT quantity FROM products WHERE id = ?", {kJuice}),
              db().value("SELECT quantity FROM products WHERE id = ?", {kJuice}));
}

TEST_F(RemoteEventsTest, SaleNumbersCustomersAndMissingProducts) {
    saveSale(b(), sale(kJuice, 1, 2.5));   // number 1 here
    saveSale(db(), sale(kJuice, 1, 2.5));  // and there
    Json payload = lastPayload();
    payload["items"][0].erase("sync_uuid");
    const std::string aggregate = "0f1e2d3c-4b5a-4000-8000-00000000000a";
    payload["aggregate_uuid"] = aggregate;
    // Archived here, the customer still owes what the sale left owing, as on the sending device.
    payload["customer_uuid"] = "uuid-customer-3";
    payload["invoice"]["customer_name"] = "Omar";
    payload["invoice"]["total"] = 2;  // an integer where a real is stored
    payload["invoice"]["paid"] = 0.5;
    replay("sale", payload);
    const Row taken = *b().row("SELECT * FROM sales WHERE sync_uuid = ?", {aggregate});
    EXPECT_EQ(taken["invoice_no"], "1-0f1e");
    EXPECT_EQ(taken["customer_id"], 3);
    EXPECT_EQ(taken["customer_name"], "Omar");
    EXPECT_EQ(jsonText(*b().row("SELECT customer_id, debit, credit, balance_after FROM customer_ledger")),
              R"({"customer_id":3,"debit":2.0,"credit":0.5,"balance_after":1.5})");
    EXPECT_EQ(b().value("SELECT balance FROM customers WHERE id = 3"), 1.5);
    EXPECT_EQ(b().value("SELECT active FROM customers WHERE id = 3"), 0);

    payload["aggregate_uuid"] = "abc";  // shorter than the replacement number takes
    payload["invoice"].erase("invoice_no");
    replay("sale", payload);
    EXPECT_EQ(b().value("SELECT invoice_no FROM sales WHERE sync_uuid = 'abc'"), "SYNC-abc");

    payload["aggregate_uuid"] = "new-1";
    payload["customer_uuid"] = "not-here";
    const std::string before = dumpTables(b());
    expectError<FormatError>([&] { replay("sale", payload); }, "عميل الفاتورة لم يصل إلى الجهاز بعد");
    payload["customer_uuid"] = nullptr;
    payload["items"][0]["product_uuid"] = "not-here";
    expectError<FormatError>([&] { replay("sale", payload); }, "منتج الفاتورة لم يصل إلى الجهاز بعد");
    payload["items"][0]["product_uuid"] = "uuid-product-4";
    payload["items"][0]["quantity"] = "2";
    EXPECT_THROW(replay("sale", payload), TypeError);
    EXPECT_EQ(dumpTables(b()), before);
    replay("sale", Json{{"aggregate_uuid", "never-here"}, {"action", "deleted"}});
    EXPECT_EQ(dumpTables(b()), before);
}

TEST_F(RemoteEventsTest, PurchaseEventsRefuseAZeroFactorButNotAReturnBeyondTheStock) {
    createPurchase(db(),
                   {.items = {Json{{"product_id", 3}, {"quantity", 2}, {"cost_price", 12}, {"conversion_factor", 6}}},
                    .supplierId = kNour,
                    .userId = 1});
    Json payload = lastPayload();
    Json zero = payload;
    zero["items"][0]["conversion_factor"] = 0;
    expectError<FormatError>([&] { replay("purchase", zero); }, "معامل وحدة الشراء غير صالح");
    payload["items"][0].erase("base_quantity");
    replay("purchase", payload);
    EXPECT_EQ(b().value("SELECT quantity FROM products WHERE id = 3"), 8 + 12.0);
    EXPECT_EQ(b().value("SELECT cost_price FROM products WHERE id = 3"), 2.0);

    // A return beyond this device's stock applies, as a sale does. Sent without the cost it left
    // (an earlier release), one that leaves stock backs its quantity out of the cost here; one
    // that reaches or passes the stock leaves the cost.
    const Json line = b().value("SELECT sync_uuid FROM purchase_items");
    const auto sentBack = [&](const char* id, double quantity) {
        replay("purchase_return",
               Json{{"aggregate_uuid", id},
                    {"purchase_uuid", payload["aggregate_uuid"]},
                    {"return", Json{{"return_no", std::string(id) == "r-1" ? "" : id}, {"total", 0}}},
                    {"items", Json::array({Json{{"purchase_item_uuid", line}, {"quantity", quantity / 6}}})}});
        return std::pair(jsonDouble(b().value("SELECT quantity FROM products WHERE id = 3")),
                         jsonDouble(b().value("SELECT cost_price FROM products WHERE id = 3")));
    };
    b().exec("UPDATE products SET cost_price = 3 WHERE id = 3");
    const double backedOut = (20 * 3 - 6 * 2) / 14.0;
    EXPECT_EQ(sentBack("r-1", 6), std::pair(14.0, backedOut));
    b().exec("UPDATE products SET quantity = 4 WHERE id = 3");  // sold here meanwhile
    EXPECT_EQ(sentBack("r-2", 6), std::pair(-2.0, backedOut));
    EXPECT_EQ(jsonInt(b().value("SELECT COUNT(*) FROM purchase_returns")), 2);
    EXPECT_EQ(b().value("SELECT return_no FROM purchase_returns WHERE sync_uuid = 'r-1'"), "");  // stays empty
}

TEST_F(RemoteEventsTest, StocktakeCountsAgainstThisDevicesStock) {
    replay(
        "stock_movement",
        Json{{"aggregate_uuid", "0f1e2d3c-4b5a"},
             {"action", "stocktake_confirmed"},
             {"stocktake", Json{{"created_at", "2026-03-14T10:00:00.000"}}},
             {"items", Json::array({Json{
                           {"product_uuid", "uuid-product-4"}, {"system_quantity", 99}, {"counted_quantity", 104}}})}});
    const Row item = *b().row("SELECT * FROM stocktake_items");
    EXPECT_EQ(item["system_quantity"], 100.0);
    EXPECT_EQ(item["difference"], 4.0);
    EXPECT_EQ(b().value("SELECT stocktake_no FROM stocktakes"), "SYNC-ST-0f1e2d");
    EXPECT_EQ(b().value("SELECT quantity_in FROM inventory_movements"), 4.0);
    expectError<FormatError>(
        [&] {
            replay("stock_movement", Json{{"action", "moved"}});
        },
        "حركة المخزون السحابية غير مدعومة");
}

TEST_F(RemoteEventsTest, APaymentAllocatesBySyncIdsAndIsPostedOnce) {
    const long long owing = jsonInt(saveSale(b(), sale(kJuice, 24, 0, kAli))["id"]);  // 60 owed here
    b().exec("UPDATE sales SET sync_uuid = 'u2' WHERE id = ?", {owing});
    const Json payment{{"event_uuid", "e-1234567890"},
                       {"customer_uuid", "uuid-customer-1"},
                       {"amount", 100},
                       {"note", nullptr},
                       {"sale_uuids", Json{"u1", "u2"}}};
    replay("customer_payment", payment);
    EXPECT_EQ(b().value("SELECT amount FROM customer_payment_allocations"), 60.0);
    const Row cash = *b().row("SELECT * FROM cash_entries WHERE category = 'دفعة عميل'");
    EXPECT_EQ(cash["reference"], "SYNC-e-123456");
    EXPECT_EQ(cash["amount"], 100.0);
    EXPECT_EQ(cash["description"], "دفعة من عميل");
    EXPECT_EQ(cash["sync_uuid"], "e-1234567890");
    const std::string once = dumpTables(b());
    replay("customer_payment", payment);
    EXPECT_EQ(dumpTables(b()), once);

    // A reference some cash entry holds gets the event's first four characters.
    replay("cash_adjustment",
           Json{{"event_uuid", "e-9"}, {"type", "قبض"}, {"amount", 5}, {"reference", "SYNC-e-123456"}});
    EXPECT_EQ(b().value("SELECT reference FROM cash_entries WHERE sync_uuid = 'e-9'"), "SYNC-e-123456-e-9");
}

// A payment from another computer names the sales it is for. One sale named over and over, among
// members that are no sync ids, is one sale, given what it owes once and named once: it fits any
// statement's parameters (lowered here from the 32,766 SQLite usually allows).
TEST_F(RemoteEventsTest, APaymentNamingOneSaleOverAndOverIsSpreadOverItOnce) {
    const long long owing = jsonInt(saveSale(b(), sale(kJuice, 24, 0, kAli))["id"]);  // 60 owed here
    b().exec("UPDATE sales SET sync_uuid = 'u2' WHERE id = ?", {owing});
    sqlite3_limit(b().raw().getHandle(), SQLITE_LIMIT_VARIABLE_NUMBER, 100);
    Json names = Json::array({7, Json::object(), nullptr, Json::array({"u2"})});
    for (int i = 0; i < 200; ++i) names.push_back("u2");
    replay("customer_payment", Json{{"event_uuid", "e-1"}, {"customer_uuid", "uuid-customer-1"}, {"amount", 100},
                                    {"note", nullptr}, {"sale_uuids", names}});
    EXPECT_EQ(b().value("SELECT SUM(amount) FROM customer_payment_allocations"), 60.0);
    EXPECT_EQ(b().value("SELECT sale_uuids FROM customer_ledger WHERE entry_type = 'payment'"), R"(["u2"])");
}

// A heard edit that changed neither the amount nor the sales keeps the place it names: the version
// as placed here where this computer holds it (the platform's receipt may have moved its time
// here), else as sent and no later than the edit itself. One that names none, or no readable time,
// places its payment itself; an empty place is a payment of an earlier release's.
TEST_F(RemoteEventsTest, AHeardEditKeepsThePlaceItNames) {
    customerPayment(db(), {.amount = 30, .customerId = kAli});
    deliver(stream());
    const std::string posting = jsonString(b().value("SELECT event_uuid FROM customer_ledger"));
    // The posting as placed here: its receipt came before the time it stated.
    b().exec("UPDATE customer_ledger SET version_order_time = '2026-03-14T08:00:00.000000Z'");
    const Json reference = b().value("SELECT reference_no FROM customer_ledger");
    struct Case {
        const char* name;
        Json event;  // spread_event; null: not sent
        Json time;   // spread_order_time
        SpreadPlace held;
    };
    const std::string edit = "2026-03-14T10:00:00.000000Z";
    const Case cases[] = {
        {"the version held here", posting, "2026-03-14T09:00:00.000000Z", {"2026-03-14T08:00:00.000000Z", posting}},
        {"another version", "e-other", "2026-03-14T09:30:00.000000Z", {"2026-03-14T09:30:00.000000Z", "e-other"}},
        {"a version said to come after its edit", "e-later", "2027-01-01T00:00:00.000000Z", {edit, "e-later"}},
        {"an unreadable time", "e-odd", "tomorrow", {edit, "e-4"}},
        {"none", nullptr, nullptr, {edit, "e-5"}},
        {"a payment of an earlier release", "", "", {"", ""}},
    };
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the posting's place.
        b().exec("UPDATE customer_ledger SET spread_order_time = NULL, spread_event_uuid = NULL, "
                 "version_order_time = '2026-03-14T08:00:00.000000Z', version_event_uuid = ?",
                 {posting});
        const std::string eventId = "e-" + std::to_string(++k);
        Json payload{{"event_uuid", eventId}, {"action", "edited"}, {"customer_uuid", "uuid-customer-1"},
                     {"posting_event", posting}, {"reference", reference}, {"edited_at", "2026-03-14T10:00:00.000"},
                     {"order_time", edit}, {"new_amount", 30}, {"note", "x"}, {"sale_uuids", Json::array()}};
        if (!c.event.is_null()) {
            payload["spread_event"] = c.event;
            payload["spread_order_time"] = c.time;
        }
        replay("customer_payment", payload);
        const Row held = *b().row("SELECT * FROM customer_ledger");
        EXPECT_EQ(held.at("version_event_uuid"), eventId);
        EXPECT_EQ(_spreadPlace(held), c.held);
    }

    // The version a standing edit named as its place, heard after that edit (it gives way), brings
    // the time it stands at: the platform's receipt may have put it before the time the edit
    // carried, as it did on the computer that made both.
    const auto edited = [&](const char* eventId, long long madeOn, const std::string& version, const char* time) {
        return Json{{"event_uuid", eventId}, {"action", "edited"}, {"customer_uuid", "uuid-customer-1"},
                    {"posting_event", posting}, {"reference", reference}, {"edited_at", "2026-03-14T10:00:00.000"},
                    {"order_time", time}, {"sync_version", madeOn}, {"version_event_uuid", version},
                    {"new_amount", 30}, {"note", "x"}, {"sale_uuids", Json::array()}};
    };
    Json later = edited("e-8", 2, "e-7", "2026-03-14T11:00:00.000000Z");
    later["spread_event"] = "e-7";
    later["spread_order_time"] = "2026-03-14T10:30:00.000000Z";
    replay("customer_payment", later);
    replay("customer_payment", edited("e-7", 1, posting, "2026-03-14T10:10:00.000000Z"));
    const Row held = *b().row("SELECT * FROM customer_ledger");
    EXPECT_EQ(held.at("version_event_uuid"), "e-8");
    EXPECT_EQ(_spreadPlace(held), (SpreadPlace{"2026-03-14T10:10:00.000000Z", "e-7"}));
}

// A pulled edit of a customer's payment is outside input: the members it carries for the spreading
// (the sales it names, the place it keeps, the version it was made on) each given, one at a time,
// values no computer sends: texts of every length and kind, numbers past any version, wrong types,
// lists of 100,000. Each change is applied or parked whole, never half; a version no number after
// it can hold is parked; afterwards no payment gives more than it has, no sale takes more than it
// owes, the allocations are what spreading every payment by the rule gives, and the payment names
// each of its sales once, by text. What bounds the work: a change is at most the platform's largest
// body (10 MB, ServerLimits::largeBodyBytes); its names cost one indexed look-up per distinct text,
// kept once, and a settling reads them once per payment.
TEST_F(RemoteEventsTest, AHostilePaymentEditIsAppliedOrParkedAndLeavesTheRulesAllocations) {
    const long long one = jsonInt(saveSale(db(), sale(kJuice, 8, 0, kAli))["id"]);   // 20 owed
    const long long two = jsonInt(saveSale(db(), sale(kJuice, 12, 0, kAli))["id"]);  // 30 owed
    customerPayment(db(), {.amount = 40, .customerId = kAli, .saleIds = {one, two}});
    ASSERT_EQ(deliver(stream()), 0);
    const Row posted = *b().row("SELECT event_uuid, reference_no, version_order_time FROM customer_ledger "
                                "WHERE entry_type = 'payment'");
    const Json u1 = b().value("SELECT sync_uuid FROM sales WHERE id = ?", {one});
    const Json u2 = b().value("SELECT sync_uuid FROM sales WHERE id = ?", {two});

    Json distinct = Json::array();
    for (int i = 0; i < 100000; ++i) distinct.push_back("h-" + std::to_string(i));
    distinct.push_back(u2);
    distinct.push_back(u1);
    const Json nonTexts = Json(std::vector<Json>(100000, Json::object({{"u", u1}})));
    const Json sameOne = Json(std::vector<Json>(100000, u2));
    const std::vector<Json> anything = {
        "", "x", std::string(1 << 20, 'a'), "'; DELETE FROM customer_payment_allocations; --", "\"" + jsonString(u1),
        "٣٤", 0, -1, 2.5, 1e300, -1e300, std::numeric_limits<long long>::max(), std::numeric_limits<long long>::min(),
        std::numeric_limits<unsigned long long>::max(), true, nullptr, Json::object(), Json::array(),
        Json::array({Json::array({u1})}), Json{{"u1", 1}}};
    const std::vector<Json> lists = {distinct, nonTexts, sameOne, Json::array({u2, 7, nullptr, u1, u2})};
    const std::vector<Json> times = {"0000-01-01T00:00:00.000000Z", "9999-12-31T23:59:59.999999Z",
                                     "2026-02-30T25:61:61.000000Z", "2026-03-14T10:00:00.000000Z\u0000x"};
    struct Case {
        const char* member;
        std::vector<Json> values;
    };
    std::vector<Json> withLists = anything;
    withLists.insert(withLists.end(), lists.begin(), lists.end());
    std::vector<Json> withTimes = anything;
    withTimes.insert(withTimes.end(), times.begin(), times.end());
    const Case cases[] = {{"sale_uuids", withLists},
                          {"spread_event", anything},
                          {"spread_order_time", withTimes},
                          {"sync_version", anything},
                          {"version_event_uuid", anything}};
    long long sequence = 1000;
    for (const Case& c : cases) {
        for (size_t v = 0; v < c.values.size(); ++v) {
            const Json& value = c.values[v];
            SCOPED_TRACE(std::string(c.member) + " = " + value.dump().substr(0, 80));
            const Row held = *b().row("SELECT sync_version, version_event_uuid FROM customer_ledger "
                                      "WHERE entry_type = 'payment'");
            const std::string eventId = "e-hostile-" + std::to_string(++sequence);
            // Honest but for the one member: a note corrected on the version held, its place kept as
            // one this computer does not hold (so its time is read).
            Json payload{{"event_uuid", eventId},
                         {"action", "edited"},
                         {"customer_uuid", "uuid-customer-1"},
                         {"posting_event", posted.at("event_uuid")},
                         {"reference", posted.at("reference_no")},
                         {"edited_at", "2026-03-14T10:00:00.000"},
                         {"order_time", "2026-03-14T10:00:00.000000Z"},
                         {"sync_version", held.at("sync_version")},
                         {"version_event_uuid", held.at("version_event_uuid")},
                         {"new_amount", 40},
                         {"note", "x"},
                         {"sale_uuids", Json::array({u1, u2})},
                         {"spread_event", "e-elsewhere"},
                         {"spread_order_time", "2026-03-14T09:00:00.000000Z"}};
            payload[c.member] = value;
            const long long parkedBefore = rowCount(b(), "sync_failures");
            const std::string before = books(b());
            applyPulledPage(b(),
                            Json{{"items", Json::array({Json{{"sequence", sequence},
                                                             {"entityType", "customer_payment"},
                                                             {"entityUuid", eventId},
                                                             {"version", 1},
                                                             {"payload", payload},
                                                             {"originDeviceId", "device-a"}}})}},
                            0, std::string("device-b"));
            const bool parked = rowCount(b(), "sync_failures") > parkedBefore;
            if (std::string(c.member) == "sync_version" && value.is_number() && std::abs(value.get<double>()) > 1e18) {
                EXPECT_TRUE(parked) << "a version no payment holds";
            }
            if (parked) { EXPECT_EQ(books(b()), before); }
            ASSERT_EQ(unsoundBooks(b()), "[]");
            const Json kept = Json::parse(jsonString(b().value("SELECT sale_uuids FROM customer_ledger "
                                                                "WHERE entry_type = 'payment'")));
            ASSERT_TRUE(kept.is_array());
            const std::vector<std::string> names = namedSaleIds(kept.dump());
            EXPECT_EQ(names.size(), kept.size());
            EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
        }
    }
}

// A heard edit of a payment names the version it was made on (its number and event): it stands
// over that version and any before it whatever either order time says, also arriving before that
// version; against another version of the same number, or naming none (an earlier release's), the
// later by order time (then event id) stands, as before.
TEST_F(RemoteEventsTest, AHeardPaymentEditStandsOverTheVersionItWasMadeOn) {
    supplierPayment(db(), {.amount = 30, .supplierId = kNour});
    deliver(stream());
    const std::string posting = jsonString(b().value("SELECT event_uuid FROM supplier_ledger"));
    const Json reference = b().value("SELECT reference_no FROM supplier_ledger");
    struct Case {
        const char* name;
        long long heldNumber;
        const char* heldEvent;  // null: the posting
        const char* heldTime;
        Json madeOn;  // [number, event]; null: names none
        const char* time;
        bool stands;
    };
    const Case cases[] = {
        {"on the version held, stated earlier", 1, nullptr, "2026-03-14T09:00:00.000000Z", Json{1, "posting"},
         "2026-03-14T08:00:00.000000Z", true},
        {"on a version not heard of yet", 1, nullptr, "2026-03-14T09:00:00.000000Z", Json{2, "e-a"},
         "2026-03-14T08:00:00.000000Z", true},
        {"on an earlier version than the one held", 3, "e-b", "2026-03-14T08:00:00.000000Z", Json{1, "posting"},
         "2026-03-14T11:00:00.000000Z", false},
        {"beside the version held, later", 2, "e-a", "2026-03-14T10:00:00.000000Z", Json{1, "posting"},
         "2026-03-14T11:00:00.000000Z", true},
        {"beside the version held, earlier", 2, "e-a", "2026-03-14T10:00:00.000000Z", Json{1, "posting"},
         "2026-03-14T09:00:00.000000Z", false},
        {"naming none, later", 2, "e-a", "2026-03-14T10:00:00.000000Z", nullptr, "2026-03-14T11:00:00.000000Z", true},
        {"naming none, earlier", 2, "e-a", "2026-03-14T10:00:00.000000Z", nullptr, "2026-03-14T09:00:00.000000Z",
         false},
    };
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string held = c.heldEvent ? c.heldEvent : posting;
        b().exec("UPDATE supplier_ledger SET debit = 30, sync_version = ?, version_order_time = ?, "
                 "version_event_uuid = ?",
                 {c.heldNumber, c.heldTime, held});
        const std::string eventId = "e-" + std::to_string(++k);
        Json payload{{"event_uuid", eventId}, {"action", "edited"}, {"supplier_uuid", "uuid-supplier-1"},
                     {"posting_event", posting}, {"reference", reference}, {"edited_at", "2026-03-14T10:00:00.000"},
                     {"order_time", c.time}, {"new_amount", 40}, {"note", "x"}};
        if (!c.madeOn.is_null()) {
            payload["sync_version"] = c.madeOn[0];
            payload["version_event_uuid"] = c.madeOn[1] == "posting" ? Json(posting) : c.madeOn[1];
        }
        replay("supplier_payment", payload);
        const Row row = *b().row("SELECT debit, sync_version, version_event_uuid FROM supplier_ledger");
        EXPECT_EQ(row.at("debit"), c.stands ? 40.0 : 30.0);
        EXPECT_EQ(row.at("version_event_uuid"), c.stands ? eventId : held);
        EXPECT_EQ(row.at("sync_version"),
                  !c.stands ? c.heldNumber : c.madeOn.is_null() ? c.heldNumber : c.madeOn[0].get<long long>() + 1);
    }
}

// The version a heard payment edit names comes from another computer. A number no payment holds
// (below 1, beyond 2^53, not a number) names no version: the edit is malformed and waits, and
// nothing is stored. Whatever was heard, an edit made afterwards stands over it on every computer
// that heard the same. The version's event id is sent but never read.
TEST_F(RemoteEventsTest, AHeardPaymentEditNamingNoVersionAPaymentHoldsIsRefused) {
    struct Case {
        const char* name;
        Json madeOn;   // sync_version
        Json eventId;  // version_event_uuid
        bool refused;
    };
    const Case cases[] = {
        {"the version held", 1, "posting", false},
        {"a real of a whole number", 1.0, "posting", false},
        {"an event id of a megabyte", 1, std::string(1 << 20, 'e'), false},
        {"an event id that is a map", 1, Json{{"a", 1}}, false},
        {"the largest integer", std::numeric_limits<long long>::max(), "posting", true},
        {"one below it", std::numeric_limits<long long>::max() - 1, "posting", true},
        {"one beyond 2^53", (1LL << 53) + 1, "posting", true},
        {"a real far beyond", 1e300, "posting", true},
        {"zero", 0, "posting", true},
        {"negative", -5, "posting", true},
        {"the smallest integer", std::numeric_limits<long long>::min(), "posting", true},
        {"a text", "2", "posting", true},
        {"a map", Json::object(), "posting", true},
        {"a list", Json::array({1}), "posting", true},
    };
    const auto hear = [](Db& on, const Json& payload) {
        try {
            Transaction tx(on);
            _applyRemote(on, Json{{"entityType", "supplier_payment"}, {"payload", payload}}, std::nullopt);
            tx.commit();
            return true;
        } catch (const std::exception&) {
            return false;
        }
    };
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        supplierPayment(db(), {.amount = 30, .supplierId = kNour});
        deliver(stream());
        const Json id = db().value("SELECT MAX(id) FROM supplier_ledger");
        const std::string posting = jsonString(db().value("SELECT event_uuid FROM supplier_ledger WHERE id = ?", {id}));
        const Json reference = db().value("SELECT reference_no FROM supplier_ledger WHERE id = ?", {id});
        const Json bId = b().value("SELECT id FROM supplier_ledger WHERE event_uuid = ?", {posting});
        const Json hostile{{"event_uuid", "hostile-" + std::to_string(++k)}, {"action", "edited"},
                           {"supplier_uuid", "uuid-supplier-1"}, {"posting_event", posting},
                           {"reference", reference}, {"edited_at", "2026-03-14T10:00:00.000"},
                           {"order_time", "2026-03-14T10:00:00.000000Z"}, {"new_amount", 40}, {"note", "x"},
                           {"sync_version", c.madeOn},
                           {"version_event_uuid", c.eventId == "posting" ? Json(posting) : c.eventId}};
        EXPECT_EQ(hear(b(), hostile), !c.refused);
        EXPECT_EQ(hear(db(), hostile), !c.refused);
        EXPECT_EQ(b().value("SELECT debit FROM supplier_ledger WHERE id = ?", {bId}), c.refused ? 30.0 : 40.0);

        // An edit made on B afterwards stands on A, which heard the same.
        editSupplierPayment(b(), {.amount = 50, .id = jsonInt(bId)});
        const Json edit = Json::parse(jsonString(b().value("SELECT payload_json FROM sync_outbox ORDER BY id DESC LIMIT 1")));
        EXPECT_EQ(b().value("SELECT sync_version FROM supplier_ledger WHERE id = ?", {bId}),
                  edit.at("sync_version").get<long long>() + 1);
        EXPECT_TRUE(hear(db(), edit));
        EXPECT_EQ(db().value("SELECT debit FROM supplier_ledger WHERE id = ?", {id}), 50.0);
    }
}

TEST_F(RemoteEventsTest, EventsThatMoveNoCashAreRecognisedWhenDeliveredAgain) {
    const Json supplier{{"event_uuid", "e-s"},
                        {"supplier_uuid", "uuid-supplier-1"},
                        {"credit", true},
                        {"amount", 7},
                        {"note", "تسوية"},
                        {"reference", "SM-1"},
                        {"created_at", "2026-03-14T10:00:00.000"}};
    const Json customer{{"event_uuid", "e-c"}, {"customer_uuid", "uuid-customer-1"}, {"debit", true}, {"amount", 3}};
    for (int delivery = 0; delivery < 2; ++delivery) {
        replay("supplier_adjustment", supplier);
        replay("customer_adjustment", customer);
    }
    EXPECT_EQ(rowCount(b(), "supplier_ledger"), 1);
    EXPECT_EQ(rowCount(b(), "customer_ledger"), 1);
    EXPECT_EQ(rowCount(b(), "cash_entries"), 0);
    EXPECT_EQ(b().value("SELECT balance FROM suppliers WHERE id = 1"), 7.0);
    EXPECT_EQ(b().value("SELECT COUNT(*) FROM assistant_operations WHERE request_id IN "
                        "('remote-event:e-s', 'remote-event:e-c')"),
              2);
}

TEST_F(RemoteEventsTest, MoneyEventRefusals) {
    struct Case {
        const char* type;
        Json payload;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"cash_adjustment", Json{{"event_uuid", "e"}, {"amount", 0}, {"type", "قبض"}},
         "الحركة المالية السحابية غير صالحة"},
        {"cash_adjustment", Json{{"amount", 5}, {"type", "قبض"}}, "الحركة المالية السحابية غير صالحة"},
        {"cash_adjustment", Json{{"event_uuid", "e"}, {"amount", 5}, {"type", "إيداع"}}, "نوع حركة الصندوق غير صالح"},
        {"customer_payment", Json{{"event_uuid", "e"}, {"amount", 5}, {"customer_uuid", "uuid-customer-9"}},
         "عميل الدفعة لم يصل بعد"},
        {"supplier_payment", Json{{"event_uuid", "e"}, {"amount", 5}, {"supplier_uuid", "x"}},
         "مورد الدفعة لم يصل بعد"},
        {"customer_adjustment", Json{{"event_uuid", "e"}, {"amount", 5}}, "عميل التسوية لم يصل بعد"},
        {"supplier_adjustment", Json{{"event_uuid", "e"}, {"amount", 5}}, "مورد التسوية لم يصل بعد"},
        {"refund", Json{{"event_uuid", "e"}, {"amount", 5}}, "نوع الحركة المالية غير مدعوم"},
        {"expense", Json{{"event_uuid", "e"}, {"aggregate_uuid", "x"}, {"expense", Json{{"amount", 0}}}},
         "حدث المصروف غير صالح"},
        {"cash_closing", Json{{"closing", Json::object()}}, "إقفال الصندوق غير صالح"},
    };
    const std::string before = dumpTables(b());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        expectError<FormatError>([&] { applyRemoteMoneyEvent(b(), c.type, c.payload); }, c.message);
    }
    EXPECT_THROW(applyRemoteMoneyEvent(b(), "expense", Json{{"event_uuid", "e"}, {"aggregate_uuid", "x"}}), TypeError);
    EXPECT_EQ(dumpTables(b()), before);
}

TEST_F(RemoteEventsTest, ExpensesAndClosingsByTheirSyncIds) {
    b().exec(
        "INSERT INTO expenses (category, amount, payment_source, expense_date, active, created_at, sync_uuid) "
        "VALUES ('ماء', 4, 'cash', '2026-03-01', 1, '2026-03-01', 'x-1'), "
        "('غاز', 9, 'cash', '2026-03-01', 0, '2026-03-01', 'x-2')");
    const auto updated = [](const char* event, const char* expense) {
        return Json{{"event_uuid", event},
                    {"aggregate_uuid", expense},
                    {"action", "updated"},
                    {"expense", Json{{"amount", 6}, {"note", "  "}}}};
    };
    applyRemoteMoneyEvent(b(), "expense", updated("e-1", "x-1"));
    applyRemoteMoneyEvent(b(), "expense", updated("e-1", "x-1"));
    const Row row = *b().row("SELECT * FROM expenses WHERE sync_uuid = 'x-1'");
    EXPECT_EQ(row["active"], 1);
    EXPECT_EQ(row["category"], "أخرى");
    EXPECT_EQ(row["amount"], 6.0);
    const Row cash = *b().row("SELECT * FROM cash_entries");
    EXPECT_EQ(rowCount(b(), "cash_entries"), 1);
    EXPECT_EQ(cash["description"], "أخرى");
    EXPECT_EQ(cash["reference"], "EXP-1");
    // An edit of an expense deleted here takes its values and leaves it deleted, out of the box.
    applyRemoteMoneyEvent(b(), "expense", updated("e-2", "x-2"));
    EXPECT_EQ(b().value("SELECT amount || '/' || active FROM expenses WHERE sync_uuid = 'x-2'"), "6.0/0");
    EXPECT_EQ(rowCount(b(), "cash_entries"), 1);

    const Json closing{{"aggregate_uuid", "c-1"}, {"closing", Json{{"counted_amount", 12}}}};
    applyRemoteMoneyEvent(b(), "cash_closing", closing);
    applyRemoteMoneyEvent(b(), "cash_closing", closing);
    EXPECT_EQ(rowCount(b(), "cash_closings"), 1);
}

TEST(RemotePayload, MembersAreReadByKind) {
    const Json p{{"n", 15}, {"r", 2.5}, {"t", "x"}, {"z", nullptr}, {"m", Json::object()}, {"l", Json::array()}};
    EXPECT_EQ(payloadText(p, "n"), "15");
    EXPECT_EQ(payloadText(p, "z"), std::nullopt);
    EXPECT_EQ(payloadText(p, "absent"), std::nullopt);
    EXPECT_THROW(payloadText(p, "m"), TypeError);
    EXPECT_EQ(payloadNumber(p, "n"), 15.0);
    EXPECT_THROW(payloadNumber(p, "t"), TypeError);
    EXPECT_EQ(payloadInteger(p, "r"), 2);
    // The whole numbers a long long holds, to their ends; beyond them a TypeError, never a wrapped value.
    const Json ends{{"most", std::numeric_limits<long long>::max()}, {"least", std::numeric_limits<long long>::min()},
                    {"unsigned", std::numeric_limits<unsigned long long>::max()}, {"real", 1e19}, {"low", -1e19}};
    EXPECT_EQ(payloadInteger(ends, "most"), std::numeric_limits<long long>::max());
    EXPECT_EQ(payloadInteger(ends, "least"), std::numeric_limits<long long>::min());
    for (const char* beyond : {"unsigned", "real", "low"}) EXPECT_THROW(payloadInteger(ends, beyond), TypeError) << beyond;
    EXPECT_EQ(payloadInteger(Json{{"r", -0x1p63}}, "r"), std::numeric_limits<long long>::min());
    for (const double beyond : {0x1p63, -0x1p64, 1e300}) EXPECT_THROW(payloadInteger(Json{{"r", beyond}}, "r"), TypeError);
    EXPECT_THROW(payloadMap(p, "l"), TypeError);
    EXPECT_TRUE(payloadMaps(p, "absent").empty());
    EXPECT_THROW(payloadMaps(p, "m"), TypeError);
    EXPECT_THROW(payloadMaps(Json{{"l", Json::array({1})}}, "l"), TypeError);
    EXPECT_EQ(leading("0f1e2d3c-4b5a", 8), "0f1e2d3c");
    EXPECT_EQ(leading("عصير", 2), "عص");
}

}  // namespace
}  // namespace tpos::test
