// The connection's change mark: what each write to the rows the till keeps records, what a
// rollback takes back, and when everything counts as changed.
#include <gtest/gtest.h>

#include <functional>

#include "business/catalogue_rows.h"
#include "business/purchases.h"
#include "database/change_mark.h"
#include "support/temp_db.h"

namespace tpos::test {
namespace {

// Googletest builds a new fixture object for each test, so each one starts with its own temporary
// database and its own marks.
class ChangeMarkTest : public ::testing::Test {
protected:
    Db& db() { return temp.db(); }
    long long product(const std::string& name) {
        return saveProduct(db(), {.product = Json{{"name", name}, {"sale_price", 2.0}, {"quantity", 5.0}}});
    }
    // What the write records, read from the mark before it.
    ChangeSet after(const std::function<void()>& write) {
        // The mark is read before the write, so what comes back is what the write recorded and not
        // the set-up before it. The writes checked product by product touch at most two, far under
        // the limit of 100, so the limit cannot be what turns their answer into everything.
        const long long mark = currentChangeMark(db());
        write();
        return changesSince(db(), mark, 100);
    }

    TempDatabase temp;
};

// The cases run in order on one database and build on each other: the delete takes the newest
// purchase, which is the one the case before it created. Moving or removing a case can therefore
// change what a later one touches.
TEST_F(ChangeMarkTest, EachWriteToAWatchedRowIsRecordedAndOthersAreNot) {
    const long long a = product("أ");
    const long long b = product("ب");
    const long long supplier = saveParty(db(), {.party = Json{{"name", "مورد"}}, .type = "supplier"});
    struct Case {
        const char* what;
        std::function<void()> write;
        std::vector<long long> products;
        // A pointer, because the table is built before any write runs: the id is still 0 then and
        // is read through the pointer after the write has set it.
        const long long* customer = nullptr;  // the customer the write made
        bool purchaseDraft = false;
    };
    long long customer = 0;
    const std::vector<Case> cases = {
        {"a price", [&] { db().exec("UPDATE products SET sale_price = 3 WHERE id = ?", {a}); }, {a}},
        {"a product archived", [&] { db().exec("UPDATE products SET active = 0 WHERE id = ?", {b}); }, {b}},
        {"a purchase: lines, layers and stock",
         [&] {
             createPurchase(db(), {.items = {Json{{"product_id", a}, {"quantity", 2.0}, {"cost_price", 1.0}},
                                             Json{{"product_id", b}, {"quantity", 1.0}, {"cost_price", 1.0}}},
                                   .supplierId = supplier});
         },
         {a, b}},
        // Through the links' own actions: the lines go with the purchase, the layers are unlinked.
        {"a purchase's rows deleted", [&] { db().exec("DELETE FROM purchases WHERE id = (SELECT MAX(id) FROM purchases)"); }, {a, b}},
        {"a price layer alone", [&] { db().exec("UPDATE product_price_lots SET retail_price = 9 WHERE product_id = ?", {b}); }, {b}},
        {"a customer added", [&] { customer = saveParty(db(), {.party = Json{{"name", "Ali"}}, .type = "customer"}); }, {}, &customer},
        {"the held purchase", [&] { db().exec("INSERT OR REPLACE INTO settings (key, value) VALUES ('purchase_draft', 'x')"); }, {}, nullptr, true},
        {"the till's own held invoices", [&] { db().exec("INSERT OR REPLACE INTO settings (key, value) VALUES ('pos_drafts', '{}')"); }, {}},
        {"a supplier", [&] { db().exec("UPDATE suppliers SET phone = '1' WHERE id = ?", {supplier}); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ChangeSet changes = after(c.write);
        EXPECT_FALSE(changes.everything);
        EXPECT_EQ(changes.products, c.products);
        // Null stands for a write that must record no customer, so the expected list is empty; the
        // supplier case relies on this too.
        EXPECT_EQ(changes.customers, c.customer ? std::vector<long long>{*c.customer} : std::vector<long long>{});
        EXPECT_EQ(changes.purchaseDraft, c.purchaseDraft);
    }
    // Read from a mark older than several writes: each row once.
    const long long mark = currentChangeMark(db());
    // Two writes to one product after a single mark: the list must hold its id once, not twice.
    db().exec("UPDATE products SET quantity = quantity - 1 WHERE id = ?", {a});
    db().exec("UPDATE products SET quantity = quantity - 1 WHERE id = ?", {a});
    const ChangeSet twice = changesSince(db(), mark, 100);
    EXPECT_EQ(twice.products, std::vector<long long>{a});
    // The returned mark is the base for the next read. It has moved past both updates, so reading
    // from it gives no products.
    EXPECT_GT(twice.mark, mark);
    EXPECT_TRUE(changesSince(db(), twice.mark, 100).products.empty());
}

TEST_F(ChangeMarkTest, ARolledBackWriteLeavesNoRecord) {
    const long long a = product("أ");
    // The transaction is destroyed without a commit when the lambda returns, which rolls the
    // update back. The changes are read after that, so the record must have gone with the row's
    // new price.
    const ChangeSet changes = after([&] {
        Transaction tx(db());
        db().exec("UPDATE products SET sale_price = 7 WHERE id = ?", {a});
    });
    EXPECT_FALSE(changes.everything);
    EXPECT_TRUE(changes.products.empty());
}

TEST_F(ChangeMarkTest, EverythingChangesOnABulkRewriteAnotherConnectionAWarehouseOrTooManyProducts) {
    const long long a = product("أ");
    // A bulk rewrite records no row while it writes; a rolled-back one leaves the triggers as they were.
    {
        const long long mark = currentChangeMark(db());
        Transaction tx(db());
        // Declared after the transaction, so it is destroyed first, while the transaction is still
        // open. Neither done() nor commit() is called here, which makes this the rolled-back
        // rewrite.
        ChangeMarkSetAside aside(db());
        db().exec("UPDATE products SET sale_price = 8 WHERE id = ?", {a});
        EXPECT_TRUE(changesSince(db(), mark, 100).products.empty());
    }
    // An ordinary update is recorded by product again, which shows that the rollback brought the
    // recording back.
    EXPECT_EQ(after([&] { db().exec("UPDATE products SET sale_price = 9 WHERE id = ?", {a}); }).products,
              std::vector<long long>{a});
    EXPECT_TRUE(after([&] {
                    Transaction tx(db());
                    ChangeMarkSetAside aside(db());
                    db().exec("DELETE FROM product_price_lots");
                    // done() runs before the commit, so what it does to the database is committed
                    // together with the rewrite. A reader then gets everything instead of an empty
                    // list that would hide the deleted layers.
                    aside.done();
                    tx.commit();
                }).everything);
    // Everything holds for marks taken before the rewrite; from a mark taken after it, a single
    // update is again reported as one product.
    EXPECT_EQ(after([&] { db().exec("UPDATE products SET sale_price = 10 WHERE id = ?", {a}); }).products,
              std::vector<long long>{a});

    EXPECT_TRUE(after([&] {
                    // A second connection to the same file, closed when the lambda ends. Its write
                    // must still show on the first connection, as everything and not as a list of
                    // products.
                    Db other(temp.path());
                    other.exec("UPDATE products SET low_stock = 3");
                }).everything);
    EXPECT_TRUE(after([&] {
                    db().exec("INSERT OR REPLACE INTO settings (key, value) VALUES ('active_warehouse_id', '1')");
                }).everything);
    const long long mark = currentChangeMark(db());
    db().exec("UPDATE products SET quantity = 1");
    // The limit is applied when reading, not when writing: the same mark and the same update
    // answer everything with a limit of 2, but not with 100.
    EXPECT_TRUE(changesSince(db(), mark, 2).everything);
    EXPECT_FALSE(changesSince(db(), mark, 100).everything);
    // A mark this connection never gave (another connection's, since closed) is no base.
    EXPECT_TRUE(changesSince(db(), currentChangeMark(db()) + 1, 100).everything);
}

}  // namespace
}  // namespace tpos::test
