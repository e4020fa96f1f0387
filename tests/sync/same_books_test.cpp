// Two computers of one shop, through the platform, end with the same books: stock set by hand in
// the product editor, a purchase deleted after the other computer sold from it, the cost a deleted
// purchase replaced, a credit sale to a customer archived on the other computer.
#include "books_fixture.h"

namespace tpos::test {
namespace {

using SameBooksTest = BooksTest;

TEST_F(SameBooksTest, StockSetByHandAndAPurchaseDeletedAfterTheOtherSoldFromItAgree) {
    const long long oil = newProduct(*a, "زيت", 0, 3);
    const long long tea = newProduct(*a, "شاي", 0, 3);
    const long long nour = newParty(*a, "supplier", "Nour");
    everyChangeOnAll();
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
    everyChangeOnAll();
    for (Device* d : {a.get(), b.get()}) {
        EXPECT_EQ(productValue(*d, "quantity", oilUuid), 9.0);
        EXPECT_EQ(d->value("SELECT SUM(m.quantity_in - m.quantity_out) FROM inventory_movements m JOIN products p "
                           "ON p.id = m.product_id WHERE m.movement_type = 'adjustment' AND p.sync_uuid = ?",
                           {oilUuid}),
                  10.0);
    }

    // A purchase of 5; there 3 of it are sold while here the purchase is deleted.
    const long long bought = buy(*a, nour, tea, 5, 2);
    everyChangeOnAll();
    sell(*b, idOf(*b, "products", teaUuid), 3);
    deletePurchaseOn(*a, bought);
    everyChangeOnAll();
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
    everyChangeOnAll();
    const std::string uuid = uuidOf(*a, "products", sugar);
    const std::string nourUuid = uuidOf(*a, "suppliers", nour);

    // 26 typed for 2.6 on one computer, the purchase deleted on the other; and the other way round.
    struct Case {
        Device* buyer;
        Device* deleter;
        double typed;
    };
    for (const Case& trial : {Case{a.get(), b.get(), 26}, Case{b.get(), a.get(), 30}}) {
        SCOPED_TRACE(trial.typed);
        const long long bought = buy(*trial.buyer, idOf(*trial.buyer, "suppliers", nourUuid),
                                     idOf(*trial.buyer, "products", uuid), 10, trial.typed);
        const std::string purchaseUuid = uuidOf(*trial.buyer, "purchases", bought);
        everyChangeOnAll();
        EXPECT_EQ(productValue(*a, "cost_price", uuid), trial.typed);
        EXPECT_EQ(productValue(*b, "cost_price", uuid), trial.typed);
        deletePurchaseOn(*trial.deleter, idOf(*trial.deleter, "purchases", purchaseUuid));
        everyChangeOnAll();
        expectTheSameBooks();
        EXPECT_EQ(productValue(*a, "cost_price", uuid), 2.6);
        EXPECT_EQ(productValue(*a, "quantity", uuid), 20.0);
    }
}

TEST_F(SameBooksTest, ACreditSaleToACustomerArchivedOnTheOtherComputerIsOwedOnBoth) {
    const long long sara = newParty(*a, "customer", "Sara");
    const long long bread = newProduct(*a, "خبز", 50, 1);
    everyChangeOnAll();
    const std::string saraUuid = uuidOf(*a, "customers", sara);

    // Sold on credit here while she is archived there, before either computer hears of the other.
    sell(*a, bread, 4, sara);
    b->db([id = idOf(*b, "customers", saraUuid)](Db& db) {
        archiveParty(db, {.id = id, .type = "customer", .userId = 1});
    });
    everyChangeOnAll();
    expectTheSameBooks();
    for (Device* d : {a.get(), b.get()}) {
        EXPECT_EQ(d->value("SELECT balance FROM customers WHERE sync_uuid = ?", {saraUuid}), 20.0);
        EXPECT_EQ(d->value("SELECT active FROM customers WHERE sync_uuid = ?", {saraUuid}), 0);
        EXPECT_EQ(d->value("SELECT c.sync_uuid FROM sales s JOIN customers c ON c.id = s.customer_id"), saraUuid);
    }
}

}  // namespace
}  // namespace tpos::test
