// After a restore, what this computer did after the backup comes back from the shop's stream, and
// what the backup already holds is not posted twice.
#include "business/cash_box.h"
#include "business/catalogue_rows.h"
#include "business/payments.h"
#include "business/sales.h"
#include "database/backups.h"
#include "database/restore.h"
#include "support/shop_books.h"
#include "sync_fixture.h"

namespace tpos::test {
namespace {

class RestoreRereadTest : public SyncTest {
protected:
    static long long product(Device& d, const std::string& name, double quantity) {
        return d.db([name, quantity](Db& db) {
            return saveProduct(
                db, {.product = Json{{"name", name}, {"sale_price", 5.0}, {"cost_price", 3.0}, {"quantity", quantity}},
                     .userId = 1});
        });
    }
    static long long customer(Device& d, const std::string& name) {
        return d.db([name](Db& db) {
            return saveParty(db, {.party = Json{{"name", name}}, .type = "customer", .userId = 1});
        });
    }
    // A credit sale of quantity to the customer, part paid; its sync id.
    static std::string sale(Device& d, long long productId, long long customerId, double quantity, double paid) {
        return d.db([=](Db& db) {
            const Json sold = saveSale(db, {.customerId = customerId,
                                            .customerName = "زبون",
                                            .items = {Json{{"product_id", productId}, {"cart_quantity", quantity}}},
                                            .paid = paid,
                                            .paymentMethod = "آجل",
                                            .priceMode = "retail",
                                            .userId = 1});
            return jsonString(db.value("SELECT sync_uuid FROM sales WHERE id = ?", {sold["id"]}));
        });
    }
    static std::string booksOf(Device& d) {
        return d.db([](Db& db) { return books(db); });
    }
    void passes() {
        a->pass();
        b->pass();
        a->pass();
        b->pass();
    }

    // S1 is sold on A and the backup is made on A; `later` has moved cash and taken a payment
    // before it, and after it creates a product and a customer, sells S2 of that product on credit
    // to that customer, takes a payment, and then restores A's backup.
    void laterDocumentsComeBack(Device& later, Device& other) {
        signInBoth();
        passes();
        const long long bread = product(*a, "خبز", 50);
        const long long ali = customer(*a, "Ali");
        passes();
        const std::string s1 = sale(*a, bread, ali, 2, 4);
        later.db([](Db& db) {
            cashAdjustment(db, {.amount = 20, .description = "فكة", .type = "قبض", .userId = 1});
            const long long deposit = jsonInt(db.value("SELECT MAX(id) FROM cash_entries"));
            editCashAdjustment(db, {.amount = 25, .description = "فكة", .id = deposit, .type = "قبض", .userId = 1});
        });
        const long long aliHere = jsonInt(later.value("SELECT id FROM customers WHERE name = 'Ali'"));
        later.db([aliHere](Db& db) { customerPayment(db, {.amount = 3, .customerId = aliHere, .userId = 1}); });
        passes();
        const std::string backup = a->db([](Db& db) { return _dumpText(db); });

        const long long flour = product(later, "طحين", 30);
        const long long sara = customer(later, "Sara");
        const std::string s2 = sale(later, flour, sara, 3, 5);
        later.db([sara](Db& db) { customerPayment(db, {.amount = 2, .customerId = sara, .userId = 1}); });
        passes();
        const Json number = later.value("SELECT invoice_no FROM sales WHERE sync_uuid = ?", {s2});
        ASSERT_EQ(booksOf(later), booksOf(other));

        later.db([&](Db& db) { restoreBackupBytes(db, backup); });
        EXPECT_EQ(later.value("SELECT COUNT(*) FROM sales WHERE sync_uuid = ?", {s2}), 0);
        passes();

        EXPECT_EQ(later.value("SELECT invoice_no FROM sales WHERE sync_uuid = ?", {s2}), number);
        EXPECT_EQ(later.value("SELECT balance FROM customers WHERE name = 'Sara'"), 8.0);
        EXPECT_EQ(later.value("SELECT amount FROM cash_entries WHERE reference = ?", {number}), 5.0);
        EXPECT_EQ(later.value("SELECT COUNT(*) FROM sales WHERE sync_uuid = ?", {s1}), 1);
        EXPECT_EQ(later.value("SELECT quantity FROM products WHERE name = 'طحين'"), 27.0);
        for (Device* d : {a.get(), b.get()}) EXPECT_EQ(d->count("sync_failures"), 0);
        EXPECT_EQ(later.value("SELECT COUNT(*) FROM sync_metadata WHERE key = 'restored_cursor'"), 0);
        EXPECT_EQ(booksOf(later), booksOf(other));
    }
};

TEST_F(RestoreRereadTest, AComputerRestoringItsOwnBackupGetsItsLaterDocumentsBack) { laterDocumentsComeBack(*a, *b); }

TEST_F(RestoreRereadTest, AComputerRestoringAnotherComputersBackupGetsItsOwnLaterDocumentsBack) {
    laterDocumentsComeBack(*b, *a);
}

}  // namespace
}  // namespace tpos::test
