// Two computers of one shop, through the platform, end with the same books: stock set by hand in
// the product editor, a purchase deleted after the other computer sold from it, the cost a deleted
// purchase replaced, a credit sale to a customer archived on the other computer.
#include "business/catalogue_rows.h"
#include "business/purchases.h"
#include "business/sales.h"
#include "support/shop_books.h"
#include "sync_fixture.h"

namespace tpos::test {
namespace {

class SameBooksTest : public SyncTest {
protected:
    void SetUp() override {
        signInBoth();
        everyChangeOnBoth();
    }
    // Each computer sends what it holds and takes what the other sent.
    void everyChangeOnBoth() {
        a->pass();
        b->pass();
        a->pass();
    }
    // Expects the same books on both, every change applied.
    void expectTheSameBooks() {
        EXPECT_EQ(a->count("sync_failures"), 0);
        EXPECT_EQ(b->count("sync_failures"), 0);
        EXPECT_EQ(b->db([](Db& db) { return books(db); }), a->db([](Db& db) { return books(db); }));
    }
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
    static std::string uuidOf(Device& device, const char* table, long long id) {
        return jsonString(device.value(std::string("SELECT sync_uuid FROM ") + table + " WHERE id = ?", {id}));
    }
    static long long idOf(Device& device, const char* table, const std::string& uuid) {
        return jsonInt(device.value(std::string("SELECT id FROM ") + table + " WHERE sync_uuid = ?", {uuid}));
    }
    static Json productValue(Device& device, const char* column, const std::string& uuid) {
        return device.value(std::string("SELECT ") + column + " FROM products WHERE sync_uuid = ?", {uuid});
    }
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
};

TEST_F(SameBooksTest, StockSetByHandAndAPurchaseDeletedAfterTheOtherSoldFromItAgree) {
    const long long oil = newProduct(*a, "زيت", 0, 3);
    const long long tea = newProduct(*a, "شاي", 0, 3);
    const long long nour = newParty(*a, "supplier", "Nour");
    everyChangeOnBoth();
    const std::string oilUuid = uuidOf(*a, "products", oil);
    const std::string teaUuid = uuidOf(*a, "products", tea);

    // The editor sets 10 here while one is sold there: each computer takes the other's change as
    // it was made.
    a->db([oil](Db& db) {
        saveProduct(db, {.product = Json{{"name", "زيت"}, {"quantity", 10}, {"cost_price", 3.0}},
                         .userId = 1,
                         .productId = oil});
    });
    sell(*b, idOf(*b, "products", oilUuid), 1);
    everyChangeOnBoth();
    for (Device* d : {a.get(), b.get()}) {
        EXPECT_EQ(productValue(*d, "quantity", oilUuid), 9.0);
        EXPECT_EQ(d->value("SELECT SUM(m.quantity_in - m.quantity_out) FROM inventory_movements m JOIN products p "
                           "ON p.id = m.product_id WHERE m.movement_type = 'adjustment' AND p.sync_uuid = ?",
                           {oilUuid}),
                  10.0);
    }

    // A purchase of 5; there 3 of it are sold while here the purchase is deleted.
    const long long bought = buy(*a, nour, tea, 5, 2);
    everyChangeOnBoth();
    sell(*b, idOf(*b, "products", teaUuid), 3);
    deletePurchaseOn(*a, bought);
    everyChangeOnBoth();
    expectTheSameBooks();
    for (Device* d : {a.get(), b.get()}) {
        EXPECT_EQ(productValue(*d, "quantity", teaUuid), -3.0);
        EXPECT_EQ(productValue(*d, "cost_price", teaUuid), 3.0);  // the cost the purchase replaced
        EXPECT_EQ(d->count("purchases"), 0);
        EXPECT_EQ(d->sync.status().state, CloudSyncState::synced);
    }
}

TEST_F(SameBooksTest, ADeletedPurchasePutsBackTheCostItReplacedOnBothComputers) {
    const long long sugar = newProduct(*a, "سكر", 20, 2.6);
    const long long nour = newParty(*a, "supplier", "Nour");
    everyChangeOnBoth();
    const std::string uuid = uuidOf(*a, "products", sugar);
    const std::string nourUuid = uuidOf(*a, "suppliers", nour);

    // 26 typed for 2.6 on one computer, the purchase deleted on the other; and the other way round.
    struct Case {
        Device* buyer;
        Device* deleter;
        double typed;
    };
    for (const Case& c : {Case{a.get(), b.get(), 26}, Case{b.get(), a.get(), 30}}) {
        SCOPED_TRACE(c.typed);
        const long long bought = buy(*c.buyer, idOf(*c.buyer, "suppliers", nourUuid),
                                     idOf(*c.buyer, "products", uuid), 10, c.typed);
        const std::string purchaseUuid = uuidOf(*c.buyer, "purchases", bought);
        everyChangeOnBoth();
        EXPECT_EQ(productValue(*a, "cost_price", uuid), c.typed);
        EXPECT_EQ(productValue(*b, "cost_price", uuid), c.typed);
        deletePurchaseOn(*c.deleter, idOf(*c.deleter, "purchases", purchaseUuid));
        everyChangeOnBoth();
        expectTheSameBooks();
        EXPECT_EQ(productValue(*a, "cost_price", uuid), 2.6);
        EXPECT_EQ(productValue(*a, "quantity", uuid), 20.0);
    }
}

TEST_F(SameBooksTest, ACreditSaleToACustomerArchivedOnTheOtherComputerIsOwedOnBoth) {
    const long long sara = newParty(*a, "customer", "Sara");
    const long long bread = newProduct(*a, "خبز", 50, 1);
    everyChangeOnBoth();
    const std::string saraUuid = uuidOf(*a, "customers", sara);

    // Sold on credit here while she is archived there, before either computer hears of the other.
    sell(*a, bread, 4, sara);
    b->db([id = idOf(*b, "customers", saraUuid)](Db& db) {
        archiveParty(db, {.id = id, .type = "customer", .userId = 1});
    });
    everyChangeOnBoth();
    expectTheSameBooks();
    for (Device* d : {a.get(), b.get()}) {
        EXPECT_EQ(d->value("SELECT balance FROM customers WHERE sync_uuid = ?", {saraUuid}), 20.0);
        EXPECT_EQ(d->value("SELECT active FROM customers WHERE sync_uuid = ?", {saraUuid}), 0);
        EXPECT_EQ(d->value("SELECT c.sync_uuid FROM sales s JOIN customers c ON c.id = s.customer_id"), saraUuid);
    }
}

}  // namespace
}  // namespace tpos::test
