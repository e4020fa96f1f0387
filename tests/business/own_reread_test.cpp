// A restored copy of this computer's file reads this computer's own stream again: what the copy
// holds is recognised, what came after it is posted, so both end with the same books.
#include <memory>

#include "business/cash_box.h"
#include "business/catalogue_rows.h"
#include "business/payments.h"
#include "business/purchases.h"
#include "business/sales.h"
#include "business_fixture.h"
#include "database/app_database.h"
#include "database/restore.h"
#include "sale_args.h"
#include "support/shop_books.h"
#include "sync/sync_store.h"

namespace tpos::test {
namespace {

class OwnRereadTest : public BusinessTest {
protected:
    void SetUp() override {
        BusinessTest::SetUp();
        addSuppliers();
    }
    // The file as a backup taken now would restore it.
    void backUp() {
        db().exec("VACUUM INTO ?", {folder_.file("copy.db")});
        copy_ = openShopDatabase(folder_.file("copy.db"));
    }
    Db& copy() { return *copy_; }
    // Every change this computer queued, as its own stream: rows at the version after their base.
    std::vector<Json> ownStream() {
        std::vector<Json> changes;
        for (const Row& row : db().rows("SELECT * FROM sync_outbox ORDER BY id")) {
            changes.push_back(Json{{"sequence", row["id"]},
                                   {"entityType", row["entity_type"]},
                                   {"entityUuid", row["entity_uuid"]},
                                   {"version", jsonInt(row["base_version"]) + 1},
                                   {"payload", Json::parse(jsonString(row["payload_json"]))},
                                   {"originDeviceId", "device-a"}});
        }
        return changes;
    }
    // The copy restored: it reads the stream again, which ends with the last of the changes.
    void readAgain(const std::vector<Json>& changes, long long from, long long to, long long restoredAt) {
        if (from == 0) {
            copy().exec("INSERT INTO sync_metadata (key, value, updated_at) VALUES (?, ?, 'now')",
                        {kRestoredCursorKey, std::to_string(restoredAt)});
        }
        const std::vector<Json> page(changes.begin() + from, changes.begin() + to);
        const bool more = to < static_cast<long long>(changes.size());
        applyPulledPage(copy(), Json{{"items", page}, {"nextCursor", to}, {"hasMore", more}}, from,
                        std::string("device-a"));
    }
    long long buy(long long product, double quantity, double cost, double paid, OptionalId id = std::nullopt) {
        const Json line{
            {"product_id", product}, {"quantity", quantity}, {"cost_price", cost}, {"conversion_factor", 1}};
        const Json bought =
            createPurchase(db(), {.items = {line}, .paid = paid, .supplierId = kNour, .userId = 1, .purchaseId = id});
        return jsonInt(bought["id"]);
    }
    // The product editor saving a product with this stock: a product already sent travels as its
    // stock's difference.
    void setStock(long long product, double quantity) {
        const std::string name = jsonString(db().value("SELECT name FROM products WHERE id = ?", {product}));
        saveProduct(db(), {.product = Json{{"name", name}, {"quantity", quantity}}, .userId = 1, .productId = product});
    }
    // One document or money movement of each kind.
    void everyKind(long long product, long long customer) {
        saveSale(db(), sale(product, 2, 100));  // paid in full
        const long long credit = jsonInt(saveSale(db(), sale(product, 4, 2, customer))["id"]);
        const long long line = jsonInt(db().value("SELECT id FROM sale_items WHERE sale_id = ?", {credit}));
        returnSale(db(), {.items = {Json{{"sale_item_id", line}, {"quantity", 1}}}, .refund = 1, .saleId = credit,
                          .userId = 1});
        const long long bought = buy(product, 6, 1.5, 3);
        const long long boughtLine =
            jsonInt(db().value("SELECT id FROM purchase_items WHERE purchase_id = ?", {bought}));
        returnPurchase(db(), {.items = {Json{{"purchase_item_id", boughtLine}, {"quantity", 1}}},
                              .purchaseId = bought,
                              .refund = 1.5,
                              .userId = 1});
        confirmStocktake(db(), {.counts = {Json{{"product_id", kWater}, {"counted_quantity", stock(kWater) - 1}}},
                                .userId = 1});
        customerPayment(db(), {.amount = 2, .customerId = customer, .userId = 1, .saleIds = {credit}});
        supplierPayment(db(), {.amount = 1, .supplierId = kNour, .userId = 1});
        customerManualMovement(db(), {.amount = 3, .customerId = customer, .debit = true, .note = "", .userId = 1});
        supplierManualMovement(db(), {.amount = 4, .credit = true, .note = "", .supplierId = kHadi, .userId = 1});
        cashAdjustment(db(), {.amount = 50, .description = "إيداع", .type = "قبض", .userId = 1});
        const long long deposit = jsonInt(db().value("SELECT MAX(id) FROM cash_entries"));
        editCashAdjustment(db(), {.amount = 35, .description = "إيداع", .id = deposit, .type = "قبض", .userId = 1});
        addExpense(db(), {.amount = 9, .category = "كهرباء", .date = "2026-03-14", .userId = 1});
        closeCashbox(db(), {.counted = 100, .userId = 1});
    }

private:
    TempFolder folder_;
    std::unique_ptr<Db> copy_;
};

TEST_F(OwnRereadTest, TheBackupsDocumentsAreRecognisedAndTheLaterOnesPosted) {
    everyKind(kJuice, kAli);
    // Edited and then partly returned before the backup: the stream's first version of each is
    // older than the one held, and the returns keep it from being replaced.
    const long long returnedAfterEdit = jsonInt(saveSale(db(), sale(kJuice, 3, 0, kAli))["id"]);
    SaveSaleArgs firstEdit = sale(kJuice, 4, 0, kAli);
    firstEdit.saleId = returnedAfterEdit;
    saveSale(db(), firstEdit);
    returnSale(db(), {.items = {Json{{"sale_item_id", jsonInt(db().value("SELECT id FROM sale_items WHERE sale_id = ?",
                                                                          {returnedAfterEdit}))},
                                     {"quantity", 1}}},
                      .saleId = returnedAfterEdit,
                      .userId = 1});
    const long long boughtThenEdited = buy(kWater, 4, 2, 0);
    buy(kWater, 5, 2, 0, boughtThenEdited);
    returnPurchase(db(), {.items = {Json{{"purchase_item_id",
                                          jsonInt(db().value("SELECT id FROM purchase_items WHERE purchase_id = ?",
                                                             {boughtThenEdited}))},
                                         {"quantity", 1}}},
                          .purchaseId = boughtThenEdited,
                          .userId = 1});
    // Edited and deleted after the backup, the documents from before it.
    const long long edited = jsonInt(saveSale(db(), sale(kJuice, 5, 0, kAli))["id"]);
    const long long dropped = buy(kJuice, 7, 1.25, 0);
    const long long expense = jsonInt(db().value("SELECT MAX(id) FROM expenses"));
    db().exec("UPDATE products SET sync_state = 'synced' WHERE id = ?", {kWater});
    setStock(kWater, stock(kWater) + 7);  // in the backup, with the record of its event
    backUp();

    SaveSaleArgs edit = sale(kJuice, 6, 1, kAli);
    edit.saleId = edited;
    saveSale(db(), edit);
    deletePurchase(db(), {.id = dropped, .userId = 1});
    editExpense(db(),
                {.amount = 12, .category = "كهرباء", .date = "2026-03-14", .id = expense, .note = "", .userId = 1});
    // A product and a customer new since the backup, and every kind again on them.
    const Json flourRow{{"name", "طحين"}, {"sale_price", 4.0}, {"cost_price", 2.0}, {"quantity", 30}};
    const long long flour = saveProduct(db(), {.product = flourRow, .userId = 1});
    const long long sami = saveParty(db(), {.party = Json{{"name", "Sami"}}, .type = "customer", .userId = 1});
    everyKind(flour, sami);
    setStock(kWater, stock(kWater) - 3);
    setStock(flour, stock(flour) + 11);

    const std::vector<Json> changes = ownStream();
    const auto adjusted = std::count_if(changes.begin(), changes.end(), [](const Json& change) {
        return change["entityType"] == "stock_movement" && change["payload"].value("action", "") == "stock_adjusted";
    });
    ASSERT_EQ(adjusted, 3);  // one in the backup, two after it
    const auto n = static_cast<long long>(changes.size());
    readAgain(changes, 0, n / 2, n);
    readAgain(changes, n / 2, n, n);
    EXPECT_EQ(rowCount(copy(), "sync_failures"), 0);
    EXPECT_EQ(books(copy()), books(db()));
    EXPECT_TRUE(copy().value("SELECT value FROM sync_metadata WHERE key = ?", {kRestoredCursorKey}).is_null());

}

TEST_F(OwnRereadTest, AnOwnChangeParkedInTheRereadIsTriedAgainAsOwn) {
    backUp();
    const long long sami = saveParty(db(), {.party = Json{{"name", "Sami"}}, .type = "customer", .userId = 1});
    saveSale(db(), sale(kJuice, 2, 1, sami));
    // The sale's page comes before its customer's: it waits, and the re-read is over when it is retried.
    std::vector<Json> changes = ownStream();
    ASSERT_EQ(changes.size(), 2u);
    std::swap(changes[0], changes[1]);
    readAgain(changes, 0, 1, 2);
    EXPECT_EQ(rowCount(copy(), "sync_failures"), 1);
    readAgain(changes, 1, 2, 2);
    EXPECT_TRUE(copy().value("SELECT value FROM sync_metadata WHERE key = ?", {kRestoredCursorKey}).is_null());
    EXPECT_EQ(retryParkedChanges(copy(), std::string("device-a")), 1);
    EXPECT_EQ(books(copy()), books(db()));
}

}  // namespace
}  // namespace tpos::test
