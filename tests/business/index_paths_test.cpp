// What an edit or a deletion of a sale or purchase, here or replayed, a replayed payment, account
// movement or deposit, and a restore's renumbering look up, they find through indexes: in a big
// shop a statement that steps through a table row by row holds the database for as long as the
// table is long. SQLite counts such steps for every statement (SQLITE_STMTSTATUS_FULLSCAN_STEP),
// the statements of foreign-key checks, actions and triggers included: a step to each row after
// the first, so every table the test reads holds two rows at least.
#include <gmock/gmock.h>
#include <sqlite3.h>

#include <set>
#include <string>
#include <vector>

#include "business/cash_box.h"
#include "business/payments.h"
#include "business/purchases.h"
#include "business/remote_events.h"
#include "replay_fixture.h"

namespace tpos::test {
namespace {

// The text of every statement that stepped through a table while the watch lasted.
class FullScans {
public:
    explicit FullScans(Db& db) : handle_(db.raw().getHandle()) {
        for (sqlite3_stmt* st = sqlite3_next_stmt(handle_, nullptr); st; st = sqlite3_next_stmt(handle_, st)) {
            sqlite3_stmt_status(st, SQLITE_STMTSTATUS_FULLSCAN_STEP, 1);
        }
        sqlite3_trace_v2(handle_, SQLITE_TRACE_PROFILE, &FullScans::finished, this);
    }
    ~FullScans() { sqlite3_trace_v2(handle_, 0, nullptr, nullptr); }

    // Also the statements still held, stepped but not yet reset.
    std::set<std::string> statements() {
        for (sqlite3_stmt* st = sqlite3_next_stmt(handle_, nullptr); st; st = sqlite3_next_stmt(handle_, st)) {
            note(st);
        }
        return scanned_;
    }

private:
    static int finished(unsigned, void* self, void* statement, void*) {
        static_cast<FullScans*>(self)->note(static_cast<sqlite3_stmt*>(statement));
        return 0;
    }
    void note(sqlite3_stmt* st) {
        if (sqlite3_stmt_status(st, SQLITE_STMTSTATUS_FULLSCAN_STEP, 1) > 0) scanned_.insert(sqlite3_sql(st));
    }

    sqlite3* handle_;
    std::set<std::string> scanned_;
};

class IndexPathsTest : public RemoteEventsTest {
protected:
    long long sell(double quantity, double paid, OptionalId customer = std::nullopt) {
        return jsonInt(saveSale(db(), sale(kJuice, quantity, paid, customer))["id"]);
    }
    void edit(long long saleId, double quantity, double paid, OptionalId customer = std::nullopt) {
        SaveSaleArgs args = sale(kJuice, quantity, paid, customer);
        args.saleId = saleId;
        saveSale(db(), args);
    }
    long long buy(double quantity, OptionalId purchaseId = std::nullopt) {
        return jsonInt(createPurchase(db(), {.items = {Json{{"product_id", 1},
                                                            {"quantity", quantity},
                                                            {"cost_price", 2},
                                                            {"conversion_factor", 1}},
                                                       Json{{"product_id", kWater},
                                                            {"quantity", 1},
                                                            {"cost_price", 20},
                                                            {"conversion_factor", 12}}},
                                             .paid = 10,
                                             .supplierId = kNour,
                                             .userId = 1,
                                             .purchaseId = purchaseId})["id"]);
    }
    // The changes queued here since the last call, delivered to B.
    void deliverNew() {
        const std::vector<Json> all = stream();
        EXPECT_EQ(deliver(std::vector<Json>(all.begin() + static_cast<std::ptrdiff_t>(delivered_), all.end())), 0);
        delivered_ = all.size();
    }

private:
    size_t delivered_ = 0;
};

TEST_F(IndexPathsTest, DocumentChangesReplayedMoneyAndRenumberingStepThroughNoTable) {
    // On both computers: two cash sales, two credit sales a payment is allocated to, two purchases,
    // two returns of another sale and of another purchase; deposits, payments and movements of
    // every party.
    const long long cashEdited = sell(2, 5);
    const Json created = lastPayload();
    const long long cashDeleted = sell(3, 7.5);
    const long long creditEdited = sell(4, 0, kAli);
    const long long creditDeleted = sell(5, 0, kAli);
    const long long sentBack = sell(2, 0, kAli);
    const Json soldLine = db().value("SELECT id FROM sale_items WHERE sale_id = ?", {sentBack});
    for (int i = 0; i < 2; ++i) {
        returnSale(db(),
                   {.items = {Json{{"sale_item_id", soldLine}, {"quantity", 1}}}, .saleId = sentBack, .userId = 1});
    }
    customerPayment(db(), {.amount = 12, .customerId = kAli, .userId = 1, .saleIds = {creditEdited, creditDeleted}});
    const long long purchaseEdited = buy(10);
    const long long purchaseDeleted = buy(6);
    const long long returned = buy(4);
    const Json boughtLine = db().value("SELECT MIN(id) FROM purchase_items WHERE purchase_id = ?", {returned});
    for (int i = 0; i < 2; ++i) {
        returnPurchase(db(), {.items = {Json{{"purchase_item_id", boughtLine}, {"quantity", 1}}},
                              .purchaseId = returned,
                              .refund = 2,
                              .userId = 1});
    }
    const auto money = [&] {
        customerPayment(db(), {.amount = 3, .customerId = kAli, .userId = 1, .saleIds = {creditEdited}});
        supplierPayment(db(), {.amount = 4, .supplierId = kNour, .userId = 1});
        customerManualMovement(db(), {.amount = 2, .customerId = kSara, .debit = true, .note = "", .userId = 1});
        supplierManualMovement(db(), {.amount = 1, .credit = true, .note = "", .supplierId = kNour, .userId = 1});
        cashAdjustment(db(), {.amount = 50, .description = "إيداع", .type = "قبض", .userId = 1});
    };
    money();
    deliverNew();

    {
        FullScans scans(db());
        edit(cashEdited, 3, 7.5);
        deleteSale(db(), {.id = cashDeleted, .userId = 1});
        edit(creditEdited, 6, 0, kAli);
        deleteSale(db(), {.id = creditDeleted, .userId = 1});
        buy(12, purchaseEdited);
        deletePurchase(db(), {.id = purchaseDeleted, .userId = 1});
        EXPECT_THAT(scans.statements(), ::testing::IsEmpty()) << "here";
    }
    money();
    {
        FullScans scans(b());
        deliverNew();
        EXPECT_THAT(scans.statements(), ::testing::IsEmpty()) << "replayed";
    }
    // A restore brought back a file where this computer's sale had another number.
    const std::string number = jsonString(created.at("invoice").at("invoice_no"));
    b().exec("UPDATE sales SET invoice_no = ? WHERE invoice_no = ?", {number + "-x", number});
    {
        FullScans scans(b());
        _takeBackOwnNumber(b(), "sale", created);
        EXPECT_THAT(scans.statements(), ::testing::IsEmpty()) << "renumbered";
    }
    EXPECT_EQ(b().value("SELECT invoice_no FROM sales WHERE sync_uuid = ?", {created.at("aggregate_uuid")}), number);
}

}  // namespace
}  // namespace tpos::test
