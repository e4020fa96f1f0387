// A restore, of this computer's backup or another's, leaves every computer with the same books:
// the money the file already holds is not posted again, what the file holds as deleted stays
// deleted, and the file's catalogue goes to the shop only where the shop holds nothing newer.
#include "business/cash_box.h"
#include "business/payments.h"
#include "database/backups.h"
#include "database/restore.h"
#include "books_fixture.h"

namespace tpos::test {
namespace {

class RestoredBooksTest : public BooksTest {
protected:
    // Sara, a customer, and Nour, a supplier, known on both computers.
    void SetUp() override {
        BooksTest::SetUp();
        saraUuid_ = uuidOf(*a, "customers", newParty(*a, "customer", "Sara"));
        nourUuid_ = uuidOf(*a, "suppliers", newParty(*a, "supplier", "Nour"));
        everyChangeOnAll();
    }
    static std::string backupOf(Device& d) {
        return d.db([](Db& db) { return _dumpText(db); });
    }
    static void restore(Device& d, const std::string& backup) {
        d.db([&backup](Db& db) { restoreBackupBytes(db, backup); });
    }
    static std::string booksOf(Device& d) {
        return d.db([](Db& db) { return books(db); });
    }
    long long sara(Db& db) const {
        return jsonInt(db.value("SELECT id FROM customers WHERE sync_uuid = ?", {saraUuid_}));
    }
    long long nour(Db& db) const {
        return jsonInt(db.value("SELECT id FROM suppliers WHERE sync_uuid = ?", {nourUuid_}));
    }

    // B restores a backup A made after posting money of every kind known by what its posting wrote
    // (payments, account movements, a deposit and its correction), with B's last pull after that
    // money or before it.
    void restoreAsBackupOfA(bool bPulledTheMoney) {
        a->db([this](Db& db) {
            customerPayment(db, {.amount = 5, .customerId = sara(db), .userId = 1});
            customerManualMovement(db, {.amount = 3, .customerId = sara(db), .debit = true, .note = "", .userId = 1});
            supplierPayment(db, {.amount = 4, .supplierId = nour(db), .userId = 1});
            supplierManualMovement(db, {.amount = 6, .credit = true, .note = "", .supplierId = nour(db), .userId = 1});
            cashAdjustment(db, {.amount = 20, .description = "فكة", .type = "قبض", .userId = 1});
            const long long deposit = jsonInt(db.value("SELECT MAX(id) FROM cash_entries"));
            editCashAdjustment(db, {.amount = 25, .description = "فكة", .id = deposit, .type = "قبض", .userId = 1});
        });
        if (bPulledTheMoney) {
            everyChangeOnAll();
        } else {
            a->pass();
        }
        const std::string backup = backupOf(*a);
        const std::string onA = booksOf(*a);

        restore(*b, backup);
        everyChangeOnAll();
        expectTheSameBooks();
        EXPECT_EQ(booksOf(*a), onA);
        EXPECT_EQ(b->value("SELECT balance FROM customers WHERE sync_uuid = ?", {saraUuid_}), -2.0);
        EXPECT_EQ(b->value("SELECT COUNT(*) FROM sync_metadata WHERE key = ?", {kRestoredCursorKey}), 0);
    }

    std::string saraUuid_;
    std::string nourUuid_;
};

TEST_F(RestoredBooksTest, AnotherComputersMoneyInTheRestoredBackupIsNotPostedAgain) { restoreAsBackupOfA(true); }

TEST_F(RestoredBooksTest, MoneyABackupHoldsBeyondThisComputersLastPullIsNotPostedAgain) {
    restoreAsBackupOfA(false);
}

TEST_F(RestoredBooksTest, MoneyDeletedBeforeTheBackupStaysDeleted) {
    a->db([this](Db& db) {
        addExpense(db, {.amount = 12, .category = "كهرباء", .date = "2026-03-14", .userId = 1});
        customerManualMovement(db, {.amount = 3, .customerId = sara(db), .debit = true, .note = "", .userId = 1});
        supplierManualMovement(db, {.amount = 4, .credit = true, .note = "", .supplierId = nour(db), .userId = 1});
    });
    everyChangeOnAll();
    // Deletions stay on the computer that makes them: A deletes its own, B the copies it was sent.
    for (Device* d : computers()) {
        d->db([](Db& db) {
            deleteExpense(db, {.id = jsonInt(db.value("SELECT id FROM expenses")), .userId = 1});
            for (const char* ledger : {"customer_ledger", "supplier_ledger"}) {
                const Json id = db.value(std::string("SELECT id FROM ") + ledger + " WHERE entry_type = 'manual'");
                deleteManualMovement(db, {.id = jsonInt(id), .table = ledger, .userId = 1});
            }
        });
    }
    const std::string before = booksOf(*a);
    ASSERT_EQ(booksOf(*b), before);

    for (Device* d : computers()) restore(*d, backupOf(*d));
    everyChangeOnAll();
    expectTheSameBooks();
    EXPECT_EQ(booksOf(*a), before);
    for (Device* d : computers()) {
        EXPECT_EQ(d->value("SELECT COUNT(*) FROM expenses WHERE active = 1"), 0);
        EXPECT_EQ(d->value("SELECT COALESCE(SUM(CASE WHEN type = 'قبض' THEN amount ELSE -amount END), 0) "
                           "FROM cash_entries"),
                  0);
        EXPECT_EQ(d->value("SELECT balance FROM customers WHERE sync_uuid = ?", {saraUuid_}), 0);
    }
}

// bread, milk and sugar at 5, 3 and 2 on both computers.
class RestoredCatalogueTest : public RestoredBooksTest {
protected:
    void SetUp() override {
        RestoredBooksTest::SetUp();
        const std::pair<const char*, double> prices[] = {{"خبز", 5.0}, {"حليب", 3.0}, {"سكر", 2.0}};
        for (const auto& [name, price] : prices) {
            uuids_.push_back(uuidOf(*a, "products", newProduct(*a, name, 10, 1)));
            setPrice(*a, uuids_.back(), price);
        }
        everyChangeOnAll();
    }
    static void setPrice(Db& db, const std::string& uuid, double price) {
        const Row product = *db.row("SELECT id, name FROM products WHERE sync_uuid = ?", {uuid});
        saveProduct(db, {.product = Json{{"name", product.at("name")}, {"sale_price", price}},
                         .userId = 1,
                         .productId = jsonInt(product.at("id"))});
    }
    static void setPrice(Device& d, const std::string& uuid, double price) {
        d.db([&](Db& db) { setPrice(db, uuid, price); });
    }
    std::vector<std::string> uuids_;
};

TEST_F(RestoredCatalogueTest, ChangesMadeAfterTheBackupHereAndElsewhereOutliveTheRestore) {
    const std::string bread = uuids_[0], milk = uuids_[1], sugar = uuids_[2];
    const std::string backup = backupOf(*a);
    setPrice(*a, bread, 9);
    everyChangeOnAll();
    setPrice(*b, milk, 4);
    setPrice(*b, sugar, 6);
    everyChangeOnAll();

    // Sugar set again here right after the restore, before anything is sent: a change of this
    // computer's own, which wins over the one it has not heard of yet.
    a->db([&](Db& db) {
        restoreBackupBytes(db, backup);
        setPrice(db, sugar, 7);
    });
    everyChangeOnAll();
    expectTheSameBooks();
    for (Device* d : computers()) {
        EXPECT_EQ(productValue(*d, "sale_price", bread), 9.0);
        EXPECT_EQ(productValue(*d, "sale_price", milk), 4.0);
        EXPECT_EQ(productValue(*d, "sale_price", sugar), 7.0);
        EXPECT_EQ(d->count("sync_outbox"), 0);
    }
}

TEST_F(RestoredCatalogueTest, AProductOnlyTheBackupHoldsReachesTheOtherComputers) {
    platform->stopListening();
    const std::string salt = uuidOf(*a, "products", newProduct(*a, "ملح", 10, 1));
    restore(*a, backupOf(*a));
    ASSERT_TRUE(platform->listenAgain());
    everyChangeOnAll();
    expectTheSameBooks();
    EXPECT_EQ(productValue(*b, "name", salt), "ملح");
    EXPECT_EQ(b->count("sync_outbox"), 0);
}

}  // namespace
}  // namespace tpos::test
