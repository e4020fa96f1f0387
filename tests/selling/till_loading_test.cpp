// The till at a big shop's size: the first products show before the rest has arrived, and a
// sale reads again only what changed, leaving the till as a full reload would.
#include <gtest/gtest.h>

#include "selling/till_fixture.h"

using namespace tpos;
using namespace tpos::test;


TEST_F(TillTest, AfterASaleTheTillShowsWhatAFullReloadShows) {
    auto till = makeTill();
    // A held invoice that also holds the juice sold from the other one, with a price of its own.
    till->add(*till->catalogue().find(juice));
    till->setPrice(juice, 2);
    till->invoices().activePaidText() = "5";
    till->newDraft();
    till->add(*till->catalogue().find(juice));
    till->add(*till->catalogue().find(apple));
    wait(till->directCheckout(false));
    wait(till->persistDrafts());
    EXPECT_EQ(tillText(*till, false), tillText(*makeTill(), false));
    EXPECT_EQ((*till->invoices().carts[0].find(juice))["quantity"], 99.0);
    EXPECT_EQ(till->invoices().paidTexts[0], "5");  // what was typed stays

    // A sale on credit to a customer changes the customer's balance too.
    till->add(*till->catalogue().find(soap));
    till->invoices().activePaidText() = "0";
    host.completions = {CompletionChoice{.customerId = ali}};
    wait(till->checkout());
    wait(till->persistDrafts());
    EXPECT_EQ(tillText(*till, false), tillText(*makeTill(), false));
}

TEST_F(TillTest, TheFirstProductsShowBeforeTheRestAndWhatTheTillNamesArrives) {
    std::vector<long long> many;
    onDb([&](Db& db) {
        Transaction tx(db);
        for (int i = 0; i < 450; ++i) {
            db.exec("INSERT INTO products (name, barcode, sale_price, quantity, created_at) VALUES (?, ?, 1, 5, '2026-01-01')",
                    {"صنف " + std::to_string(1000 + i), std::to_string(900000 + i)});
            many.push_back(db.lastInsertId());
        }
        tx.commit();
    });
    // A held invoice names a product far down the catalogue.
    setSetting("pos_drafts", R"({"active":0,"drafts":[{"wholesale":false,"items":[{"id":)" + std::to_string(many[440]) +
                                 R"(,"quantity":2}]}]})");
    auto till = std::make_unique<PosState>(host);
    std::optional<QCoro::Task<void>> scan;
    size_t firstShown = 0;
    host.onRefresh = [&] {
        if (scan) return;
        firstShown = till->products().size();
        EXPECT_FALSE(till->products().complete());
        EXPECT_EQ(till->visibleIds().size(), firstShown);
        EXPECT_NE(till->invoices().activeCart().find(many[440]), nullptr);
        // A code scanned now, of a product still to come, waits for it instead of asking to create one.
        scan = till->submitProductSearch("900445");
    };
    wait(till->load());
    ASSERT_TRUE(scan.has_value());
    wait(std::move(*scan));
    EXPECT_GT(firstShown, 0u);
    EXPECT_LT(firstShown, 454u);
    EXPECT_TRUE(till->products().complete());
    EXPECT_TRUE(host.quickNames.isEmpty());
    EXPECT_EQ(till->invoices().activeCart().ids(), (std::vector<long long>{many[440], many[445]}));
    // Everything once, in the catalogue's order.
    const std::vector<long long> ordered = onDb([](Db& db) {
        std::vector<long long> ids;
        for (const Row& row : db.rows("SELECT id FROM products WHERE active = 1 ORDER BY name, id")) ids.push_back(rowId(row));
        return ids;
    });
    EXPECT_EQ(till->visibleIds(), ordered);
}
