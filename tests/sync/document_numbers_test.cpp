// A document keeps the number it was printed with on the computer that made it: two tills that
// number alike at the same moment each show the other's document with a suffix, and neither an
// edit made elsewhere nor a restore of another computer's backup renames one.
#include "database/backups.h"
#include "database/restore.h"
#include "books_fixture.h"

namespace tpos::test {
namespace {

class DocumentNumbersTest : public BooksTest {
protected:
    // The shop's bread and its supplier, known on every computer.
    void SetUp() override {
        BooksTest::SetUp();
        const long long bread = newProduct(*a, "خبز", 50, 1);
        const long long nour = newParty(*a, "supplier", "Nour");
        breadUuid_ = uuidOf(*a, "products", bread);
        nourUuid_ = uuidOf(*a, "suppliers", nour);
        everyChangeOnAll();
    }
    struct Made {
        std::string sale;
        std::string purchase;
    };
    // A sale and a purchase in one job, numbered before this computer hears of anything new;
    // with a backup of the file taken in the same job when asked.
    Made numberBoth(Device& d, std::string* backup = nullptr) {
        return d.db([=, this](Db& db) {
            const Json product = db.value("SELECT id FROM products WHERE sync_uuid = ?", {breadUuid_});
            const Json supplier = db.value("SELECT id FROM suppliers WHERE sync_uuid = ?", {nourUuid_});
            const Json sold = saveSale(db, cashSale(product, 1));
            const Json bought =
                createPurchase(db, {.items = {purchaseLine(product, 4)}, .supplierId = jsonInt(supplier), .userId = 1});
            if (backup) *backup = _dumpText(db);
            return Made{jsonString(db.value("SELECT sync_uuid FROM sales WHERE id = ?", {sold["id"]})),
                        jsonString(db.value("SELECT sync_uuid FROM purchases WHERE id = ?", {bought["id"]}))};
        });
    }
    // A cash sale of quantity breads, or that sale edited.
    static SaveSaleArgs cashSale(const Json& product, double quantity, OptionalId saleId = std::nullopt) {
        return {.items = {Json{{"product_id", product}, {"cart_quantity", quantity}}},
                .paid = 5 * quantity,
                .paymentMethod = "نقدي",
                .priceMode = "retail",
                .userId = 1,
                .saleId = saleId};
    }
    static Json purchaseLine(const Json& product, double quantity) {
        return Json{{"product_id", product}, {"quantity", quantity}, {"cost_price", 1.0}, {"conversion_factor", 1}};
    }
    // Every document's number on that computer, by sync id.
    static Json numbers(Device& d) {
        return d.db([](Db& db) {
            return db.rows("SELECT sync_uuid, invoice_no FROM sales UNION ALL "
                           "SELECT sync_uuid, invoice_no FROM purchases ORDER BY sync_uuid");
        });
    }
    static Json numberOf(Device& d, const char* table, const std::string& uuid) {
        return d.value(std::string("SELECT invoice_no FROM ") + table + " WHERE sync_uuid = ?", {uuid});
    }
    // Both computers numbered alike: each shows its own document under the number and the other's
    // with a suffix.
    static void expectNumberedAlike(Device& one, const Made& ones, Device& other, const Made& others) {
        for (const char* table : {"sales", "purchases"}) {
            SCOPED_TRACE(table);
            const bool sales = std::string(table) == "sales";
            const std::string mine = sales ? ones.sale : ones.purchase;
            const std::string theirs = sales ? others.sale : others.purchase;
            ASSERT_EQ(numberOf(one, table, mine), numberOf(other, table, theirs));
            EXPECT_EQ(numberOf(one, table, theirs),
                      jsonString(numberOf(other, table, theirs)) + "-" + theirs.substr(0, 4));
        }
    }

    std::string breadUuid_;
    std::string nourUuid_;
};

TEST_F(DocumentNumbersTest, AnEditMadeElsewhereLeavesEveryComputersNumbers) {
    signInThird();
    const Made onA = numberBoth(*a);
    const Made onC = numberBoth(*c);
    everyChangeOnAll();
    expectNumberedAlike(*a, onA, *c, onC);
    expectNumberedAlike(*c, onC, *a, onA);
    const Json before[] = {numbers(*a), numbers(*b), numbers(*c)};

    // A edits C's sale and C's purchase, which it shows under its own names for them.
    a->db([&](Db& db) {
        const Json product = db.value("SELECT id FROM products WHERE sync_uuid = ?", {breadUuid_});
        const Json sale = db.value("SELECT id FROM sales WHERE sync_uuid = ?", {onC.sale});
        saveSale(db, cashSale(product, 3, jsonInt(sale)));
        const Row purchase = *db.row("SELECT id, supplier_id FROM purchases WHERE sync_uuid = ?", {onC.purchase});
        createPurchase(db, {.items = {purchaseLine(product, 7)},
                            .supplierId = jsonInt(purchase.at("supplier_id")),
                            .userId = 1,
                            .purchaseId = jsonInt(purchase.at("id"))});
    });
    everyChangeOnAll();
    expectTheSameBooks(true, false);
    EXPECT_EQ(c->value("SELECT total FROM sales WHERE sync_uuid = ?", {onC.sale}), 15.0);
    EXPECT_EQ(c->value("SELECT total FROM purchases WHERE sync_uuid = ?", {onC.purchase}), 7.0);
    EXPECT_EQ(numbers(*a), before[0]);
    EXPECT_EQ(numbers(*b), before[1]);
    EXPECT_EQ(numbers(*c), before[2]);
}

class RestoredNumbersTest : public DocumentNumbersTest {
protected:
    // A and B number a sale and a purchase alike; B restores a backup of A's file, taken when A
    // had heard of B's documents or before. B takes its own numbers back, and A's documents on B
    // the suffix, as before the restore.
    void restoreOnB(bool backupAfterBothArrived) {
        std::string backup;
        const Made onA = numberBoth(*a, backupAfterBothArrived ? nullptr : &backup);
        const Made onB = numberBoth(*b);
        everyChangeOnAll();
        expectNumberedAlike(*b, onB, *a, onA);
        if (backupAfterBothArrived) backup = a->db([](Db& db) { return _dumpText(db); });
        const Json before[] = {numbers(*a), numbers(*b)};

        b->db([&](Db& db) { restoreBackupBytes(db, backup); });
        everyChangeOnAll();
        expectTheSameBooks(true, false);
        EXPECT_EQ(numbers(*a), before[0]);
        EXPECT_EQ(numbers(*b), before[1]);
        // Each number is on its document's lines, cash and ledger entries too: B's own sale is
        // edited under it afterwards, and the books still agree.
        b->db([&](Db& db) {
            saveSale(db, cashSale(db.value("SELECT id FROM products WHERE sync_uuid = ?", {breadUuid_}), 2,
                                  jsonInt(db.value("SELECT id FROM sales WHERE sync_uuid = ?", {onB.sale}))));
        });
        everyChangeOnAll();
        expectTheSameBooks(true, false);
        EXPECT_EQ(numbers(*b), before[1]);
        const Json number = numberOf(*b, "sales", onB.sale);
        EXPECT_EQ(b->value("SELECT SUM(amount) FROM cash_entries WHERE reference = ?", {number}), 10.0);
        EXPECT_EQ(b->value("SELECT SUM(quantity_out) FROM inventory_movements WHERE reference_type = 'sale' AND "
                           "reference_no = ?",
                           {number}),
                  2.0);
    }
};

TEST_F(RestoredNumbersTest, ABackupThatHoldsThisComputersDocuments) { restoreOnB(true); }

TEST_F(RestoredNumbersTest, ABackupTakenBeforeThisComputersDocumentsArrived) { restoreOnB(false); }

}  // namespace
}  // namespace tpos::test
