// Costs and prices when two computers of one shop buy and send goods back at about the same time:
// every computer ends with those of the latest change by the documents' own times, whatever order
// they heard of them in, and the same cost comes back when a purchase is deleted.
#include "books_fixture.h"
#include "common/time_text.h"

namespace tpos::test {
namespace {

class PurchaseCostsTest : public BooksTest {
protected:
    void SetUp() override {
        BooksTest::SetUp();
        setClockForTesting([this] { return at_; });
        nour_ = uuidOf(*a, "suppliers", newParty(*a, "supplier", "Nour"));
        // B's purchases take numbers from 101 on, as on a till that has posted a hundred more, so
        // two purchases made at once keep the same numbers on both computers.
        b->db([](Db& db) { db.exec("INSERT INTO sqlite_sequence (name, seq) VALUES ('purchases', 100)"); });
        purchase(*b, product("ورق", 0, 1), 1, 1, 5);
        everyChangeOnAll();
    }
    // The clock stands at `minutes` past the test's start until moved again.
    void at(int minutes) { at_ = start_ + std::chrono::minutes(minutes); }

    // A new product of `stock` at `cost` (retail 5), known on every computer; its sync id.
    std::string product(const std::string& name, double stock, double cost) {
        const std::string uuid = uuidOf(*a, "products", newProduct(*a, name, stock, cost));
        everyChangeOnAll();
        return uuid;
    }
    // Posts, or edits when `purchase` names one, a purchase of one line; its sync id.
    std::string purchase(Device& d, const std::string& product, double quantity, double cost, double retail,
                         const std::string& purchase = "") {
        const long long productId = idOf(d, "products", product);
        const long long supplierId = idOf(d, "suppliers", nour_);
        const OptionalId edited = purchase.empty() ? OptionalId() : OptionalId(idOf(d, "purchases", purchase));
        const long long id = d.db([=](Db& db) {
            return jsonInt(createPurchase(db, {.items = {Json{{"product_id", productId},
                                                              {"quantity", quantity},
                                                              {"cost_price", cost},
                                                              {"sale_price", retail},
                                                              {"conversion_factor", 1}}},
                                               .supplierId = supplierId,
                                               .userId = 1,
                                               .purchaseId = edited})["id"]);
        });
        return uuidOf(d, "purchases", id);
    }
    void deleteOn(Device& d, const std::string& purchase) { deletePurchaseOn(d, idOf(d, "purchases", purchase)); }
    // Sends back `quantity` of the purchase's one line to the supplier.
    void sendBack(Device& d, const std::string& purchase, double quantity) {
        const long long id = idOf(d, "purchases", purchase);
        const long long line = jsonInt(d.value("SELECT id FROM purchase_items WHERE purchase_id = ?", {id}));
        d.db([=](Db& db) {
            returnPurchase(db, {.items = {Json{{"purchase_item_id", line}, {"quantity", quantity}}},
                                .purchaseId = id,
                                .userId = 1});
        });
    }
    // Every computer's cost, retail price and stock of the product, once every change is everywhere.
    void expectEverywhere(const std::string& product, double cost, double retail, double stock) {
        everyChangeOnAll();
        expectTheSameBooks();
        for (Device* d : computers()) {
            EXPECT_NEAR(jsonDouble(productValue(*d, "cost_price", product)), cost, 1e-9);
            EXPECT_EQ(productValue(*d, "sale_price", product), retail);
            EXPECT_EQ(productValue(*d, "quantity", product), stock);
        }
    }

    std::string nour_;

private:
    TimePoint start_ = std::chrono::system_clock::now();
    TimePoint at_ = start_;
};

TEST_F(PurchaseCostsTest, TwoPurchasesAtOnceLeaveTheLaterOnesCostAndPricesEverywhere) {
    // Pens at 0.50 bought at 0.60 on one computer and, a minute later by the purchases' times, at
    // 0.70 on the other; the later one is posted first, and each computer hears of the other's
    // purchase after its own. Then the earlier one is edited where it arrived last, and both are
    // deleted, the later or the earlier first.
    struct Case {
        const char* name;
        bool aBuysLater;
        bool laterDeletedFirst;
    };
    int minutes = 0;
    for (const Case& trial : {Case{"A later, deleted first", true, true}, Case{"B later, deleted last", false, false}}) {
        SCOPED_TRACE(trial.name);
        const std::string pens = product(trial.name, 100, 0.5);
        Device& later = trial.aBuysLater ? *a : *b;
        Device& earlier = trial.aBuysLater ? *b : *a;
        at(minutes + 1);
        const std::string laterPurchase = purchase(later, pens, 10, 0.7, 3.5);
        at(minutes);
        const std::string earlierPurchase = purchase(earlier, pens, 10, 0.6, 3.0);
        at(minutes += 5);
        expectEverywhere(pens, 0.7, 3.5, 120);

        purchase(later, pens, 10, 0.65, 3.2, earlierPurchase);
        expectEverywhere(pens, 0.7, 3.5, 120);

        if (trial.laterDeletedFirst) {
            deleteOn(*b, laterPurchase);
            expectEverywhere(pens, 0.65, 3.5, 110);
            deleteOn(*a, earlierPurchase);
        } else {
            deleteOn(*b, earlierPurchase);
            expectEverywhere(pens, 0.7, 3.5, 110);
            deleteOn(*a, laterPurchase);
        }
        expectEverywhere(pens, 0.5, 3.5, 100);
        minutes += 5;
    }
}

TEST_F(PurchaseCostsTest, AReplayedReturnSetsTheCostItLeftWhereItWasMade) {
    // Notebooks bought at 8 then at 9. A sends 4 of the first purchase back while B sells 5. A's
    // return leaves (20 × 9 − 4 × 8) / 16 = 9.25, which B, holding 15, would not find by itself.
    // B may also buy 10 at 10, or send 2 of the first purchase back, a minute after A's return by
    // their times: that later change holds the cost on both computers, and once the purchase is
    // deleted the cost is A's return's again.
    enum class Meanwhile { nothingElse, aLaterPurchase, aLaterReturn };
    struct Case {
        const char* name;
        Meanwhile alsoOnB;
        double cost;
        double stock;
    };
    const std::vector<Case> cases = {{"a sale", Meanwhile::nothingElse, 9.25, 11},
                                     {"a sale and a later purchase", Meanwhile::aLaterPurchase, 10, 21},
                                     {"a sale and a later return", Meanwhile::aLaterReturn, 119.0 / 13, 9}};
    int minutes = 0;
    for (const Case& trial : cases) {
        SCOPED_TRACE(trial.name);
        const std::string notebooks = product(trial.name, 0, 7);
        at(minutes);
        const std::string first = purchase(*a, notebooks, 10, 8, 5);
        at(minutes + 1);
        purchase(*a, notebooks, 10, 9, 5);
        everyChangeOnAll();

        at(minutes + 2);
        sendBack(*a, first, 4);
        sell(*b, idOf(*b, "products", notebooks), 5);
        at(minutes + 3);
        std::string later;
        if (trial.alsoOnB == Meanwhile::aLaterPurchase) later = purchase(*b, notebooks, 10, 10, 5);
        if (trial.alsoOnB == Meanwhile::aLaterReturn) sendBack(*b, first, 2);  // (15 × 9 − 2 × 8) / 13 on B
        at(minutes += 5);
        expectEverywhere(notebooks, trial.cost, 5, trial.stock);
        if (!later.empty()) {
            deleteOn(*a, later);
            expectEverywhere(notebooks, 9.25, 5, 11);
        }
    }
}

TEST_F(PurchaseCostsTest, AReplayedDeletionOfAnOlderLineKeepsTheCostWhereItLeavesNoStock) {
    // Ink at 6, 5 held, bought 10 more at 6 in a purchase from before the cost it replaced was
    // kept. B sells 5 and so holds exactly the purchase's 10 when A deletes it: A backs the 10
    // out of its 15 and keeps 6; B, with nothing left to spread the cost over, keeps it too.
    const std::string ink = product("حبر", 5, 6);
    const std::string bought = purchase(*a, ink, 10, 6, 5);
    everyChangeOnAll();
    for (Device* d : computers()) d->db([](Db& db) { db.exec("UPDATE purchase_items SET replaced_cost = NULL"); });
    sell(*b, idOf(*b, "products", ink), 5);
    deleteOn(*a, bought);
    expectEverywhere(ink, 6, 5, 0);
    for (Device* d : computers()) EXPECT_EQ(d->value("SELECT COUNT(*) FROM purchases WHERE sync_uuid = ?", {bought}), 0);
}

}  // namespace
}  // namespace tpos::test
