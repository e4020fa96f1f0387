/*
 * Runs shop work on two or three Devices and checks that their books end up equal. A test changes
 * data on one Device, calls everyChangeOnAll to carry the changes round, and then calls
 * expectTheSameBooks, which passes nothing itself and fails while a sync_outbox still has rows.
 * Row ids belong to the Device they were read from; uuidOf and idOf carry a row from one Device to
 * another by its sync_uuid.
 */
#pragma once
// Computers of one shop through the platform, with the steps a shop takes on them (products,
// parties, sales, purchases) and a comparison of every computer's books. Two computers by
// default; a test that needs a third signs it in with signInThird().
#include <vector>

#include "business/catalogue_rows.h"
#include "business/purchases.h"
#include "business/sales.h"
#include "support/shop_books.h"
#include "sync_fixture.h"

namespace tpos::test {

class BooksTest : public SyncTest {
protected:
    // The body runs before the SyncTest part is destroyed, but after the members of a derived
    // fixture, such as clocks, are gone.
    ~BooksTest() override { c.reset(); }
    void SetUp() override {
        signInBoth();
        everyChangeOnAll();
    }
    // The owner signs in on a third computer, which takes what the shop holds.
    void signInThird() {
        // From here on computers() includes c, so the closing everyChangeOnAll covers it. A failed
        // ASSERT_TRUE returns from this method only, and the caller carries on.
        c = std::make_unique<Device>();
        wait(c->account.signIn("03 123 456", "secret1"));
        ASSERT_TRUE(c->account.signedIn());
        everyChangeOnAll();
    }
    std::vector<Device*> computers() {
        std::vector<Device*> all{a.get(), b.get()};
        if (c) all.push_back(c.get());
        return all;
    }
    // Each computer sends what it holds and takes what the others sent.
    void everyChangeOnAll() {
        // The order matters: after a, b and c pass in turn, c has met the changes of both others,
        // a has missed those of b and c, and b those of c. Hence the second pass for a, and for b
        // when there is a third computer.
        for (Device* d : computers()) d->pass();
        a->pass();
        if (c) b->pass();
    }
    // Expects the same books on every computer, every change applied and sent, each sound.
    void expectTheSameBooks(bool withCosts = true, bool withNumbers = true) {
        // The first computer's books are the yardstick, so a difference is reported against a.
        // EXPECT rather than ASSERT lets the loop go on to the remaining computers after a
        // mismatch.
        const auto of = [=](Device& d) { return d.db([=](Db& db) { return books(db, withCosts, withNumbers); }); };
        const std::string first = of(*a);
        for (Device* d : computers()) {
            EXPECT_EQ(d->count("sync_failures"), 0);
            EXPECT_EQ(d->count("sync_outbox"), 0);
            EXPECT_EQ(d->db([](Db& db) { return unsoundBooks(db); }), "[]");
            if (d != a.get()) { EXPECT_EQ(of(*d), first); }
        }
    }
    // The sale price of 5 is what sell counts on when it works out the amount paid.
    static long long newProduct(Device& device, const std::string& name, double quantity, double cost) {
        return device.db([=](Db& db) {
            return saveProduct(db, {.product = Json{{"name", name}, {"sale_price", 5.0}, {"cost_price", cost},
                                                    {"quantity", quantity}},
                                    .userId = 1});
        });
    }
    static long long newParty(Device& device, const std::string& type, const std::string& name) {
        return device.db([=](Db& db) { return saveParty(db, {.party = Json{{"name", name}}, .type = type, .userId = 1}); });
    }
    // The table name is joined into the text because SQL cannot bind a name as a parameter; the id
    // is bound.
    static std::string uuidOf(Device& device, const char* table, long long id) {
        return jsonString(device.value(std::string("SELECT sync_uuid FROM ") + table + " WHERE id = ?", {id}));
    }
    static long long idOf(Device& device, const char* table, const std::string& uuid) {
        return jsonInt(device.value(std::string("SELECT id FROM ") + table + " WHERE sync_uuid = ?", {uuid}));
    }
    static Json productValue(Device& device, const char* column, const std::string& uuid) {
        return device.value(std::string("SELECT ") + column + " FROM products WHERE sync_uuid = ?", {uuid});
    }
    // Without a customer the sale is paid in full, so 3 pieces give 15; with one, nothing is paid.
    static void sell(Device& device, long long product, double quantity, OptionalId customer = std::nullopt) {
        device.db([=](Db& db) {
            saveSale(db, {.customerId = customer,
                          .customerName = customer ? "Sara" : "عميل نقدي",
                          .items = {Json{{"product_id", product}, {"cart_quantity", quantity}}},
                          .paid = customer ? 0 : 5 * quantity,
                          .paymentMethod = customer ? "آجل" : "نقدي",
                          .priceMode = "retail",
                          .userId = 1});
        });
    }
    // Nothing is paid, and the id returned is valid on this device only.
    static long long buy(Device& device, long long supplier, long long product, double quantity, double cost) {
        return device.db([=](Db& db) {
            return jsonInt(createPurchase(db, {.items = {Json{{"product_id", product},
                                                              {"quantity", quantity},
                                                              {"cost_price", cost},
                                                              {"conversion_factor", 1}}},
                                               .paid = 0,
                                               .supplierId = supplier,
                                               .userId = 1})["id"]);
        });
    }
    static void deletePurchaseOn(Device& device, long long id) {
        device.db([id](Db& db) { deletePurchase(db, {.id = id, .userId = 1}); });
    }
    static void deleteSaleOn(Device& device, long long id) {
        device.db([id](Db& db) { deleteSale(db, {.id = id, .userId = 1}); });
    }

    // Null until signInThird, which is how the helpers tell two computers from three.
    std::unique_ptr<Device> c;
};

}  // namespace tpos::test
