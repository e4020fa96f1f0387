// A computer that joined an account sends the sample products it used and keeps the others to itself.
#include <gtest/gtest.h>

#include <functional>

#include "business/catalogue_rows.h"
#include "business/purchases.h"
#include "business/sales.h"
#include "database/settings_store.h"
#include "support/temp_db.h"
#include "sync/sync_store.h"

namespace tpos::test {
namespace {

// Gives neither a price nor a customerId, so the product's own retail price applies and the sale
// belongs to no stored customer.
SaveSaleArgs cashSale(long long product) {
    return {.customerName = "عميل نقدي",
            .items = {Json{{"product_id", product}, {"cart_quantity", 2}}},
            .paid = 9,
            .paymentMethod = "نقدي",
            .priceMode = "retail",
            .userId = 1};
}

// Each case touches only P-001, so P-002 and P-003 act as untouched controls: they show that using
// one sample does not cause the others to be sent.
TEST(JoinedSamples, OnlyTheSamplesStillAsSeededStayOnTheComputerThatJoined) {
    struct Case {
        const char* touch;
        bool joined;
        std::function<void(Db&, long long)> apply;
        bool sent;  // the touched sample P-001 goes to the shop
    };
    // The first two cases leave the samples alone and differ only in the joined setting. The rest
    // are joined, and each uses P-001 in a different way, including a sale that is deleted again:
    // the use still counts.
    const std::vector<Case> cases = {
        {"none", true, [](Db&, long long) {}, false},
        {"registered", false, [](Db&, long long) {}, true},
        {"edited",
         true,
         [](Db& db, long long id) {
             const Json edit{{"name", "دفتر ملاحظات"}, {"sale_price", 5.0}};
             saveProduct(db, {.product = edit, .userId = 1, .productId = id});
         },
         true},
        {"sold", true, [](Db& db, long long id) { saveSale(db, cashSale(id)); }, true},
        {"sold and the sale deleted",
         true,
         [](Db& db, long long id) { deleteSale(db, {.id = jsonInt(saveSale(db, cashSale(id))["id"]), .userId = 1}); },
         true},
        {"bought",
         true,
         [](Db& db, long long id) {
             const long long supplier =
                 saveParty(db, {.party = Json{{"name", "Nour"}}, .type = "supplier", .userId = 1});
             createPurchase(db, {.items = {Json{{"product_id", id},
                                                {"quantity", 5},
                                                {"cost_price", 2.2},
                                                {"conversion_factor", 1}}},
                                 .supplierId = supplier,
                                 .userId = 1});
         },
         true},
        {"counted as it stands",
         true,
         [](Db& db, long long id) {
             // A stocktake alone counts as use, with no edit, sale or purchase of the product.
             confirmStocktake(db, {.counts = {Json{{"product_id", id}, {"counted_quantity", 20}}}, .userId = 1});
         },
         true},
        {"received from the shop",
         true,
         [](Db& db, long long id) { db.exec("UPDATE products SET sync_state = 'synced' WHERE id = ?", {id}); },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.touch);
        // A new database for each case, so that one case's archived samples and queued rows cannot
        // leak into the next.
        TempDatabase temp;
        Db& db = temp.db();
        writeSetting(db, kJoinedAccountKey, c.joined ? "yes" : "");
        c.apply(db, jsonInt(db.value("SELECT id FROM products WHERE sku = 'P-001'")));
        // The touch itself may already have queued changes. Remembering the highest id lets the
        // query below count only what queueCatalogueForSync adds; with an empty outbox the mark is
        // 0 and every row counts.
        const long long queuedBefore = jsonInt(db.value("SELECT COALESCE(MAX(id), 0) FROM sync_outbox"));
        queueCatalogueForSync(db);
        // Each queued once when active, never when archived here.
        const Json state = db.rows(
            "SELECT p.sku, p.active, COUNT(o.id) AS queued FROM products p "
            "LEFT JOIN sync_outbox o ON o.entity_uuid = p.sync_uuid AND o.id > ? WHERE p.sku LIKE 'P-00_' "
            "GROUP BY p.id ORDER BY p.sku",
            {queuedBefore});
        const int others = c.joined ? 0 : 1;
        const int first = c.sent ? 1 : 0;
        // For "sold" this expects 1 and 1 for P-001 and zeros for the other two; for "registered"
        // it expects ones throughout. Comparing the whole array also fails if a further P-00
        // sample appears.
        EXPECT_EQ(state, (Json{Json{{"sku", "P-001"}, {"active", first}, {"queued", first}},
                               Json{{"sku", "P-002"}, {"active", others}, {"queued", others}},
                               Json{{"sku", "P-003"}, {"active", others}, {"queued", others}}}));
    }
}

TEST(JoinedSamples, ASampleArchivedHereThatTheShopHoldsAfterAllComesBackWithItsChange) {
    // A computer that once sent its samples restores a file from before that: the stream still
    // holds them, and being archived here they are no newer than the shop's.
    TempDatabase temp;
    Db& db = temp.db();
    writeSetting(db, kJoinedAccountKey, "yes");
    // Archives all three samples, since none has been used; the pulled page below has to undo that
    // for one of them.
    queueCatalogueForSync(db);
    // Taken from the local row so that the pulled item names this very product instead of adding
    // another.
    const Json uuid = db.value("SELECT sync_uuid FROM products WHERE sku = 'P-001'");
    // The item's origin differs from the device id passed last, so it counts as another computer's
    // change.
    applyPulledPage(db,
                    Json{{"items", Json::array({Json{{"entityType", "product"},
                                                     {"entityUuid", uuid},
                                                     {"version", 1},
                                                     {"payload", Json{{"name", "دفتر ملاحظات"}, {"active", 1}}},
                                                     {"originDeviceId", "other"}}})},
                         {"nextCursor", 1}},
                    0, std::string("me"));
    EXPECT_EQ(db.value("SELECT active FROM products WHERE sync_uuid = ?", {uuid}), 1);
    // Only the product named in the page comes back; P-002 and P-003 stay archived.
    EXPECT_EQ(db.value("SELECT COUNT(*) FROM products WHERE active = 1 AND sku LIKE 'P-00_'"), 1);
}

}  // namespace
}  // namespace tpos::test
