// Changes of one document made apart, on computers that had not heard of each other's (in the same
// second, or while the platform was out of reach), end alike on every computer. Three computers,
// each with its own clock; after every case the books of all three agree, nothing waits in
// sync_failures, and each holds the figure worked out by hand.
#include <tuple>

#include "apart_fixture.h"
#include "business/business_messages.h"
#include "database/backups.h"
#include "database/restore.h"

namespace tpos::test {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// A's clock is half a second ahead of B's, which is right. A edits first and B 300 ms later, in the
// same second, neither having heard of the other's edit: A's edit carries the later order time and
// stands on every computer, whichever C hears of first. B says once that its edit gave way.
TEST_F(ApartChangesTest, TwoEditsOfOneDocumentMadeAtOnceEndAsTheOneWithTheLaterOrderTime) {
    struct Case {
        const char* name;
        bool purchase;
        bool cHearsAFirst;
    };
    const Case cases[] = {
        {"a sale, C hearing of A's edit first", false, true},
        {"a sale, C hearing of B's edit first", false, false},
        {"a purchase, C hearing of A's edit first", true, true},
        {"a purchase, C hearing of B's edit first", true, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        clocks.advance(1h);
        const std::string milk = product(std::string("حليب ") + k.name, 20, 0.8);
        const std::string pen = product(std::string("قلم ") + k.name, 20, 0.8);
        std::string document;
        if (k.purchase) {
            document = buyOn(*a, {{{milk, 1}, 1.2}, {{pen, 1}, 1.2}});
        } else {
            document = sellOn(*a, {{milk, 1}, {pen, 1}});
        }
        everyChangeOnAll();

        clocks.advance(1min);
        if (k.purchase) {
            buyOn(*b, {{{milk, 1}, 1.5}, {{pen, 3}, 1.2}}, document);
        } else {
            sellOn(*b, {{milk, 1}, {pen, 3}}, document);
        }
        clocks.advance(300ms);
        if (k.purchase) {
            buyOn(*a, {{{milk, 2}, 1.2}, {{pen, 1}, 1.2}}, document);
        } else {
            sellOn(*a, {{milk, 2}, {pen, 1}}, document);
        }
        Device& first = k.cHearsAFirst ? *a : *b;
        Device& second = k.cHearsAFirst ? *b : *a;
        first.pass();
        c->pass();
        second.pass();
        c->pass();
        // A's version: 2 milk and 1 pen; the milk at A's cost.
        if (k.purchase) {
            expectEverywhere({{milk, 22}, {pen, 21}});
            for (Device* d : computers()) EXPECT_EQ(productValue(*d, "cost_price", milk), 1.2);
        } else {
            expectEverywhere({{milk, 18}, {pen, 19}});
            for (Device* d : computers()) {
                EXPECT_EQ(d->value("SELECT total FROM sales WHERE sync_uuid = ?", {document}), 15.0);
            }
        }
        const std::string number = jsonString(b->value(
            std::string("SELECT invoice_no FROM ") + (k.purchase ? "purchases" : "sales") + " WHERE sync_uuid = ?",
            {document}));
        const std::string said =
            (k.purchase ? msg::purchaseNoted : msg::saleNoted) + number + " " + msg::tookOtherEdit;
        EXPECT_NE(statusOf(*b).find(said), std::string::npos) << statusOf(*b);
        EXPECT_EQ(statusOf(*b).find(said), statusOf(*b).rfind(said)) << "said once";
        EXPECT_EQ(statusOf(*a).find(msg::tookOtherEdit), std::string::npos);
    }
}

// With the platform out of reach, B takes goods of a document back while C edits or deletes that
// document. The edit stands beside the return, but never below it: a line the edit lowered below
// what was returned of it, or left out, stays at the quantity returned, and every computer says so
// once. The deletion, which had not heard of the return, gives way to it: the document stays with
// its return, and C gets it back and says so once.
TEST_F(ApartChangesTest, AnEditOrADeletionMadeApartFromAReturnEndsWithBothOrWithTheReturn) {
    struct Case {
        const char* name;
        bool purchase;
        double made;    // milk in the document
        double back;    // milk returned on B
        bool deletion;  // C deletes it; else C edits it to:
        double milk;
        double pen;
        double milkStock;  // by hand, milk and pen starting at 20
        double penStock;
    };
    const Case cases[] = {
        {"a sale of 1 milk edited to 2, 1 taken back", false, 1, 1, false, 2, 0, 20 - 2 + 1, 20},
        {"a sale of 3 milk edited to 1, 2 taken back", false, 3, 2, false, 1, 0, 20 - 2 + 2, 20},
        {"a sale of 1 milk edited to 1 pen, the milk taken back", false, 1, 1, false, 0, 1, 20 - 1 + 1, 19},
        {"a sale of 1 milk deleted, 1 taken back", false, 1, 1, true, 0, 0, 20 - 1 + 1, 20},
        {"a purchase of 5 milk edited to 8, 2 sent back", true, 5, 2, false, 8, 0, 20 + 8 - 2, 20},
        {"a purchase of 5 milk edited to 1, 2 sent back", true, 5, 2, false, 1, 0, 20 + 2 - 2, 20},
        {"a purchase of 5 milk edited to 1 pen, 2 milk sent back", true, 5, 2, false, 0, 1, 20 + 2 - 2, 21},
        {"a purchase of 5 milk deleted, 2 sent back", true, 5, 2, true, 0, 0, 20 + 5 - 2, 20},
    };
    for (const Case& k : cases) {
        for (const bool returnFirst : {true, false}) {
            SCOPED_TRACE(std::string(k.name) + (returnFirst ? ", the return sent first" : ", the return sent last"));
            clocks.advance(1h);
            const std::string tag = std::string(k.name) + (returnFirst ? " 1" : " 2");
            const std::string milk = product("حليب " + tag);
            const std::string pen = product("قلم " + tag);
            const std::string document =
                k.purchase ? buyOn(*a, {{{milk, k.made}, 1}}) : sellOn(*a, {{milk, k.made}});
            everyChangeOnAll();

            clocks.advance(1min);
            if (k.purchase) {
                sendBackOn(*b, document, {milk, k.back}, 1);
            } else {
                takeBackOn(*b, document, {milk, k.back});
            }
            clocks.advance(1s);
            std::vector<Line> edited;
            if (k.milk > 0) edited.push_back({milk, k.milk});
            if (k.pen > 0) edited.push_back({pen, k.pen});
            if (!k.deletion && k.purchase) {
                std::vector<std::pair<Line, double>> lines;
                for (const Line& l : edited) lines.emplace_back(l, 1);
                buyOn(*c, lines, document);
            } else if (!k.deletion) {
                sellOn(*c, edited, document);
            } else if (k.purchase) {
                deletePurchaseOn(*c, id(*c, "purchases", document));
            } else {
                c->db([sale = id(*c, "sales", document)](Db& db) { deleteSale(db, {.id = sale, .userId = 1}); });
            }
            (returnFirst ? *b : *c).pass();
            (returnFirst ? *c : *b).pass();
            expectEverywhere({{milk, k.milkStock}, {pen, k.penStock}});

            // The document and its return on every computer.
            const std::string returned = k.purchase ? "SELECT COUNT(*) FROM purchase_returns r JOIN purchases p "
                                                      "ON p.id = r.purchase_id WHERE p.sync_uuid = ?"
                                                    : "SELECT COUNT(*) FROM sale_returns r JOIN sales s "
                                                      "ON s.id = r.sale_id WHERE s.sync_uuid = ?";
            for (Device* d : computers()) EXPECT_EQ(d->value(returned, {document}), 1);
            // What was given back is on the shelf and its refund out of the box: the sale's cash as
            // edited, or as made, less the refund at 5 (the purchases are on credit).
            if (!k.purchase) {
                const double cash = 5 * (k.deletion ? k.made : k.milk + k.pen) - 5 * k.back;
                for (Device* d : computers()) {
                    EXPECT_EQ(d->value("SELECT ROUND(SUM(CASE WHEN type = 'قبض' THEN amount ELSE -amount END), 6) "
                                       "FROM cash_entries WHERE reference IN (SELECT invoice_no FROM sales WHERE "
                                       "sync_uuid = ?) OR reference IN (SELECT return_no FROM sale_returns r JOIN "
                                       "sales s ON s.id = r.sale_id WHERE s.sync_uuid = ?)",
                                       {document, document}),
                              cash);
                }
            }
            const auto said = [&](Device& d, const char* what) {
                const std::string number =
                    jsonString(d.value(std::string("SELECT invoice_no FROM ") + (k.purchase ? "purchases" : "sales") +
                                           " WHERE sync_uuid = ?",
                                       {document}));
                const std::string text = (k.purchase ? msg::purchaseNoted : msg::saleNoted) + number + " " + what;
                const std::string status = statusOf(d);
                const size_t at = status.find(text);
                return at == std::string::npos ? 0 : at == status.rfind(text) ? 1 : 2;
            };
            const bool lowered = !k.deletion && k.milk < k.back;
            for (Device* d : computers()) {
                EXPECT_EQ(said(*d, msg::keptReturnedQuantity), lowered ? 1 : 0) << statusOf(*d);
                EXPECT_EQ(said(*d, msg::cameBackForReturn), k.deletion && d == c.get() ? 1 : 0) << statusOf(*d);
            }
        }
    }
}

// Sara buys on credit from A and pays part, and A buys from Nour and pays part. With the platform
// out of reach, B takes 2 milk back (nothing paid back: it goes to the account) while C edits the
// document, lowering the milk below 2 or leaving it out. The milk stays at the 2 returned, and the
// document's total is what its lines make on every computer, whichever change each heard of first,
// with all that follows: the party's ledger and balance, and a sale's cost of what it sold. What
// was paid and the cash stay as the edit gave them.
TEST_F(ApartChangesTest, AnEditMeetingAReturnItHadNotHeardOfLeavesATotalTheLinesMake) {
    struct Case {
        const char* name;
        bool purchase;
        double milk;   // in the edit; 3 sold (5 bought), 2 taken back
        double pen;    // 2 in the document as made
        double total;  // by hand: the lines, the milk at 2
        double cost;   // a sale's cost of what it sold (milk 0.8, pen 1)
        double owed;   // what Sara owes, or the shop owes Nour, for the document and its return
    };
    const Case cases[] = {
        // 2 milk (10) + pens at 5; 5 paid, 10 back to the account
        {"a sale edited to 1 milk", false, 1, 2, 20, 3.6, 20 - 5 - 10},
        {"a sale edited to 3 pens, the milk left out", false, 0, 3, 25, 4.6, 25 - 5 - 10},
        // 2 milk at 1.2 (2.4) + pens at 1.5; 2 paid, 2.4 back to the account
        {"a purchase edited to 1 milk", true, 1, 2, 5.4, 0, 5.4 - 2 - 2.4},
        {"a purchase edited to 4 pens, the milk left out", true, 0, 4, 8.4, 0, 8.4 - 2 - 2.4},
    };
    const std::string sara = uuidOf(*a, "customers", newParty(*a, "customer", "Sara"));
    everyChangeOnAll();
    for (const Case& k : cases) {
        for (const bool returnFirst : {true, false}) {
            SCOPED_TRACE(std::string(k.name) + (returnFirst ? ", the return heard first" : ", the edit heard first"));
            clocks.advance(1h);
            const std::string tag = std::string(k.name) + (returnFirst ? " 1" : " 2");
            const std::string milk = product("حليب " + tag, 20, 0.8);
            const std::string pen = product("قلم " + tag, 20, 1);
            const char* table = k.purchase ? "purchases" : "sales";
            const char* lineTable = k.purchase ? "purchase_items" : "sale_items";
            const std::string documentColumn = k.purchase ? "purchase_id" : "sale_id";
            // Sara's sale at retail 5 (paid 5), or Nour's purchase at 1.2 a milk and 1.5 a pen (paid 2).
            const auto post = [&](Device& d, double milkCount, double penCount, const std::string& edited) {
                std::vector<Json> items;
                for (const auto& [uuid, n, cost] : {std::tuple(milk, milkCount, 1.2), std::tuple(pen, penCount, 1.5)}) {
                    if (n > 0) {
                        items.push_back(Json{{"product_id", id(d, "products", uuid)}, {"cart_quantity", n},
                                             {"quantity", n}, {"cost_price", cost}, {"conversion_factor", 1}});
                    }
                }
                const long long nour = id(d, "suppliers", nour_);
                const long long customer = id(d, "customers", sara);
                const OptionalId held = edited.empty() ? OptionalId() : OptionalId(id(d, table, edited));
                d.db([&](Db& db) {
                    if (k.purchase) {
                        createPurchase(db, {.items = items, .paid = 2, .supplierId = nour, .userId = 1,
                                            .purchaseId = held});
                    } else {
                        saveSale(db, {.customerId = customer, .customerName = "Sara", .items = items, .paid = 5,
                                      .paymentMethod = "آجل", .priceMode = "retail", .userId = 1, .saleId = held});
                    }
                });
                return edited.empty() ? latest(d, table) : edited;
            };
            const auto owedHere = [&](Device& d) {
                return jsonDouble(k.purchase ? d.value("SELECT balance FROM suppliers WHERE sync_uuid = ?", {nour_})
                                             : d.value("SELECT balance FROM customers WHERE sync_uuid = ?", {sara}));
            };
            const auto cashHere = [](Device& d) {
                return jsonDouble(d.value("SELECT COALESCE(SUM(CASE WHEN type = 'قبض' THEN amount ELSE -amount "
                                          "END), 0) FROM cash_entries"));
            };
            const double owedBefore = owedHere(*a);
            const double cashBefore = cashHere(*a);
            const std::string document = post(*a, k.purchase ? 5 : 3, 2, {});
            everyChangeOnAll();

            platform->stopListening();
            clocks.advance(1min);
            const Json line = lineOf(*b, lineTable, documentColumn.c_str(), document, milk);
            b->db([&, held = id(*b, table, document)](Db& db) {
                if (k.purchase) {
                    returnPurchase(db, {.items = {Json{{"purchase_item_id", line}, {"quantity", 2}}},
                                        .purchaseId = held, .refund = 0, .userId = 1});
                } else {
                    returnSale(db, {.items = {Json{{"sale_item_id", line}, {"quantity", 2}}}, .refund = 0,
                                    .saleId = held, .userId = 1});
                }
            });
            clocks.advance(1s);
            post(*c, k.milk, k.pen, document);
            ASSERT_TRUE(platform->listenAgain());
            (returnFirst ? *b : *c).pass();
            (returnFirst ? *c : *b).pass();
            expectEverywhere({{milk, 20}, {pen, k.purchase ? 20 + k.pen : 20 - k.pen}});

            for (Device* d : computers()) {
                const Json held = d->value(std::string("SELECT id FROM ") + table + " WHERE sync_uuid = ?", {document});
                EXPECT_EQ(d->value(std::string("SELECT total FROM ") + table + " WHERE id = ?", {held}), k.total);
                EXPECT_EQ(d->value(std::string("SELECT ROUND(SUM(total), 6) FROM ") + lineTable + " WHERE " +
                                       documentColumn + " = ?",
                                   {held}),
                          k.total);
                EXPECT_EQ(d->value(std::string("SELECT ") + (k.purchase ? "credit" : "debit") + " FROM " +
                                       (k.purchase ? "supplier_ledger" : "customer_ledger") +
                                       " WHERE reference_type = ? AND reference_id = ?",
                                   {k.purchase ? "purchase" : "sale", held}),
                          k.total);
                if (!k.purchase) { EXPECT_EQ(d->value("SELECT cost_total FROM sales WHERE id = ?", {held}), k.cost); }
                EXPECT_NEAR(owedHere(*d) - owedBefore, k.owed, 1e-9);
                // As the edit paid: the sale's 5 in, the purchase's 2 out.
                EXPECT_NEAR(cashHere(*d) - cashBefore, k.purchase ? -2 : 5, 1e-9);
            }
        }
    }
}

// With the platform out of reach B edits a document and C deletes it, not having heard of the edit:
// the deletion wins everywhere, and B, whichever it hears of first, says once that its edit gave way.
// A deletion made after hearing of the edit takes nothing B did not know of: nothing is said.
TEST_F(ApartChangesTest, AnEditThatGaveWayToADeletionMadeElsewhereIsSaidWhereItWasMade) {
    struct Case {
        const char* name;
        bool purchase;
        bool deleterHeardTheEdit;
        bool editSentFirst;
    };
    const Case cases[] = {
        {"a sale, the edit sent first", false, false, true},
        {"a sale, the deletion sent first", false, false, false},
        {"a purchase, the edit sent first", true, false, true},
        {"a purchase, the deletion sent first", true, false, false},
        {"a sale deleted after hearing of the edit", false, true, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        clocks.advance(1h);
        const std::string milk = product(std::string("حليب ") + k.name);
        const std::string document = k.purchase ? buyOn(*a, {{{milk, 5}, 1}}) : sellOn(*a, {{milk, 1}});
        everyChangeOnAll();
        // A deleted document's number is taken again: each case reads only its own notes.
        b->db([](Db& db) { db.exec("DELETE FROM sync_metadata WHERE key = 'sync_notes'"); });

        clocks.advance(1min);
        if (k.deleterHeardTheEdit) {
            sellOn(*b, {{milk, 2}}, document);
            b->pass();
            c->pass();
        } else {
            platform->stopListening();
            if (k.purchase) {
                buyOn(*b, {{{milk, 6}, 1}}, document);
            } else {
                sellOn(*b, {{milk, 2}}, document);
            }
        }
        clocks.advance(1s);
        if (k.purchase) {
            deletePurchaseOn(*c, id(*c, "purchases", document));
        } else {
            c->db([sale = id(*c, "sales", document)](Db& db) { deleteSale(db, {.id = sale, .userId = 1}); });
        }
        const std::string number = jsonString(b->value(
            std::string("SELECT invoice_no FROM ") + (k.purchase ? "purchases" : "sales") + " WHERE sync_uuid = ?",
            {document}));
        if (!k.deleterHeardTheEdit) { ASSERT_TRUE(platform->listenAgain()); }
        (k.editSentFirst ? *b : *c).pass();
        (k.editSentFirst ? *c : *b).pass();
        expectEverywhere({{milk, 20}});
        for (Device* d : computers()) {
            EXPECT_EQ(d->value(std::string("SELECT COUNT(*) FROM ") + (k.purchase ? "purchases" : "sales") +
                                   " WHERE sync_uuid = ?",
                               {document}),
                      0);
        }
        const std::string said =
            (k.purchase ? msg::purchaseNoted : msg::saleNoted) + number + " " + msg::deletedOverOwnEdit;
        const std::string status = statusOf(*b);
        if (k.deleterHeardTheEdit) {
            EXPECT_EQ(status.find(said), std::string::npos) << status;
        } else {
            EXPECT_NE(status.find(said), std::string::npos) << status;
            EXPECT_EQ(status.find(said), status.rfind(said)) << "said once";
        }
        for (Device* d : {a.get(), c.get()}) {
            EXPECT_EQ(statusOf(*d).find(msg::deletedOverOwnEdit), std::string::npos) << statusOf(*d);
        }
    }
}

// A buys 5 chargers (8 -> 13 everywhere); in the same second B returns the 5 to the supplier and
// C sells 10. Every computer takes both: 8 + 5 - 5 - 10, below 0 as after any sale, the refund of
// 40 in the box and the return's row on the supplier's account.
TEST_F(ApartChangesTest, AReturnToTheSupplierHeardWhereTheStockIsShortIsTakenAsASaleIs) {
    const std::string charger = product("شاحن", 8, 6);
    const std::string purchase = buyOn(*a, {{{charger, 5}, 8}});
    expectEverywhere({{charger, 13}});
    clocks.advance(1min);
    sendBackOn(*b, purchase, {charger, 5}, 8);
    clocks.advance(200ms);
    sellOn(*c, {{charger, 10}});
    b->pass();
    c->pass();
    expectEverywhere({{charger, -2}});
    for (Device* d : computers()) {
        EXPECT_EQ(d->value("SELECT SUM(amount) FROM cash_entries WHERE category = 'مرتجع مشتريات'"), 40.0);
        EXPECT_EQ(d->value("SELECT COUNT(*) FROM supplier_ledger WHERE entry_type = 'purchase_return'"), 1);
    }
}

// B backs up; A then buys notebooks, which every computer hears of; A restores B's backup. The
// file's product row, at the shop's own version (a purchase raises no version), gives way to the
// shop's: every computer keeps the cost and prices A's purchase left, and deleting a purchase made
// after it puts that same cost back everywhere.
TEST_F(ApartChangesTest, ARestoredFileLeavesTheCostAndPricesOfThePurchasesItLacks) {
    const std::string notebook = uuidOf(*a, "products", a->db([](Db& db) {
        return saveProduct(db, {.product = Json{{"name", "دفتر"}, {"sale_price", 4.5}, {"wholesale_price", 0.0},
                                                {"cost_price", 2.2}, {"quantity", 20}},
                                .userId = 1});
    }));
    everyChangeOnAll();
    const std::string backup = b->db([](Db& db) { return _dumpText(db); });
    const auto bought = [&](double cost, double retail, double wholesale) {
        const long long p = id(*a, "products", notebook);
        const long long s = id(*a, "suppliers", nour_);
        a->db([=](Db& db) {
            createPurchase(db, {.items = {Json{{"product_id", p},
                                               {"quantity", 10},
                                               {"cost_price", cost},
                                               {"sale_price", retail},
                                               {"wholesale_price", wholesale},
                                               {"conversion_factor", 1}}},
                                .supplierId = s,
                                .userId = 1});
        });
        return latest(*a, "purchases");
    };
    const auto expectPrices = [&](double cost, double retail, double wholesale) {
        for (Device* d : computers()) {
            EXPECT_EQ(productValue(*d, "cost_price", notebook), cost);
            EXPECT_EQ(productValue(*d, "sale_price", notebook), retail);
            EXPECT_EQ(productValue(*d, "wholesale_price", notebook), wholesale);
        }
    };
    clocks.advance(1min);
    bought(2.5, 5, 4);
    expectEverywhere({{notebook, 30}});
    expectPrices(2.5, 5, 4);

    clocks.advance(1min);
    a->db([&backup](Db& db) { restoreBackupBytes(db, backup); });
    expectEverywhere({{notebook, 30}});
    expectPrices(2.5, 5, 4);

    clocks.advance(1min);
    const std::string later = bought(3, 6, 5);
    everyChangeOnAll();
    clocks.advance(1min);
    deletePurchaseOn(*b, id(*b, "purchases", later));
    expectEverywhere({{notebook, 30}});
    for (Device* d : computers()) EXPECT_EQ(productValue(*d, "cost_price", notebook), 2.5);
}

// A buys tea at a new cost and new prices (made at 2, 4 and 3), backs up, and B restores that
// backup. A purchase sets the cost and prices without a new version of the product's record, so the
// platform's record still holds those of the version it was made or edited at: every computer keeps
// what the purchase set, and B's next sale carries it, whatever version the record carries. An edit
// made after the backup stands on B as on the others.
TEST_F(ApartChangesTest, ABackupMadeAfterAPurchaseRestoredElsewhereKeepsTheCostAndPricesItSet) {
    struct Case {
        const char* name;
        bool editedBefore;  // the retail price set to 4.25 before the purchase
        bool editedAfter;   // the retail price set to 6 after the backup
        double retail;      // by hand; the cost 2.2 and the wholesale price 4.5 as the purchase set them
    };
    const Case cases[] = {
        {"the record at the version the tea was made at", false, false, 5.5},
        {"the record at the version of an edit before the purchase", true, false, 5.5},
        {"the record at the version of an edit after the backup", false, true, 6},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        clocks.advance(1h);
        const auto saved = [&](const Json& values, OptionalId productId) {
            return a->db([&](Db& db) { return saveProduct(db, {.product = values, .userId = 1, .productId = productId}); });
        };
        const std::string name = std::string("شاي ") + k.name;
        const long long onA = saved(Json{{"name", name}, {"sale_price", 4.0}, {"wholesale_price", 3.0},
                                         {"cost_price", 2.0}, {"quantity", 20}},
                                    std::nullopt);
        const std::string tea = uuidOf(*a, "products", onA);
        everyChangeOnAll();
        if (k.editedBefore) saved(Json{{"name", name}, {"sale_price", 4.25}}, onA);
        clocks.advance(1min);
        const long long nour = id(*a, "suppliers", nour_);
        a->db([&](Db& db) {
            createPurchase(db, {.items = {Json{{"product_id", onA}, {"quantity", 10}, {"cost_price", 2.2},
                                               {"sale_price", 5.5}, {"wholesale_price", 4.5}, {"conversion_factor", 1}}},
                                .supplierId = nour,
                                .userId = 1});
        });
        everyChangeOnAll();
        const std::string backup = a->db([](Db& db) { return _dumpText(db); });
        if (k.editedAfter) saved(Json{{"name", name}, {"sale_price", 6.0}}, onA);
        everyChangeOnAll();

        clocks.advance(1min);
        b->db([&backup](Db& db) { restoreBackupBytes(db, backup); });
        everyChangeOnAll();
        b->db([&, product = id(*b, "products", tea)](Db& db) {
            saveSale(db, {.customerName = "عميل نقدي",
                          .items = {Json{{"product_id", product}, {"cart_quantity", 1}}},
                          .paid = k.retail,
                          .paymentMethod = "نقدي",
                          .priceMode = "retail",
                          .userId = 1});
        });
        expectEverywhere({{tea, 20 + 10 - 1}});
        for (Device* d : computers()) {
            EXPECT_EQ(productValue(*d, "cost_price", tea), 2.2) << d->deviceId();
            EXPECT_EQ(productValue(*d, "sale_price", tea), k.retail) << d->deviceId();
            EXPECT_EQ(productValue(*d, "wholesale_price", tea), 4.5) << d->deviceId();
            EXPECT_EQ(d->value("SELECT i.price || '/' || i.cost_price FROM sale_items i JOIN products p ON "
                               "p.id = i.product_id WHERE p.sync_uuid = ?",
                               {tea}),
                      (k.editedAfter ? "6.0" : "5.5") + std::string("/2.2"));
        }
    }
}

}  // namespace
}  // namespace tpos::test
