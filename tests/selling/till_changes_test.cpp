// The till shows what is stored: the shop changed elsewhere while the till stays open (another
// page, a purchase, the synchroniser) is read at the next sale, and a sale posts the total the
// clerk was shown, or nothing.
#include <gtest/gtest.h>

#include <QTest>

#include <algorithm>
#include <functional>

#include "business/catalogue_rows.h"
#include "business/purchases.h"
#include "database/backups.h"
#include "database/restore.h"
#include "database/store_defaults.h"
#include "selling/till_fixture.h"
#include "sync/sync_store.h"

using namespace tpos;
using namespace tpos::test;

namespace {

const QString kPricesChanged =
    QStringLiteral("Bad state: تغيّرت أسعار بعض الأصناف منذ عرضها؛ راجع الفاتورة ثم احفظها من جديد");

class TillChangesTest : public TillTest {
protected:
    void SetUp() override {
        TillTest::SetUp();
        water = onDb([](Db& db) {
            return saveProduct(db, {.product = Json{{"name", "ماء"}, {"barcode", "321"}, {"sale_price", 1.0}, {"quantity", 500.0}}});
        });
        supplier = onDb([](Db& db) { return saveParty(db, {.party = Json{{"name", "مورد"}}, .type = "supplier"}); });
    }
    // A product changed elsewhere: its row as the product editor saves it.
    void edit(long long id, Json changes) {
        onDb([id, changes](Db& db) {
            Row row = *db.row("SELECT name, barcode, category, sale_price, wholesale_price, cost_price FROM products "
                              "WHERE id = ?",
                              {id});
            row.update(changes);
            saveProduct(db, {.product = row, .productId = id});
        });
    }
    // Sells one water from the active held invoice, as Tab does.
    void sellWater(PosState& till) {
        till.add(*till.catalogue().find(water));
        wait(till.directCheckout(false));
    }
    long long lastSale() { return count("SELECT MAX(id) FROM sales"); }

    long long water = 0;
    long long supplier = 0;
};

TEST_F(TillChangesTest, AChangeMadeElsewhereIsReadAtTheNextSaleAndASaleOfItPostsTheTotalShown) {
    long long added = 0;
    struct Case {
        const char* what;
        std::function<void()> write;
        std::function<long long()> sold;  // the product sold afterwards; 0: none
    };
    const std::vector<Case> cases = {
        {"price raised", [&] { edit(juice, Json{{"sale_price", 4.0}}); }, [&] { return juice; }},
        {"price lowered", [&] { edit(apple, Json{{"sale_price", 2.0}}); }, [&] { return apple; }},
        {"stock and prices changed by a purchase",
         [&] {
             onDb([&](Db& db) {
                 createPurchase(db, {.items = {Json{{"product_id", apple},
                                                    {"quantity", 10.0},
                                                    {"cost_price", 1.5},
                                                    {"sale_price", 3.5}}},
                                     .supplierId = supplier});
             });
         },
         [&] { return apple; }},
        {"product archived", [&] { onDb([&](Db& db) { archiveProduct(db, {.id = banana}); }); }, [] { return 0LL; }},
        {"product added with a barcode",
         [&] {
             added = onDb([](Db& db) {
                 return saveProduct(db, {.product = Json{{"name", "خبز"}, {"barcode", "555"}, {"category", "مخبوزات"},
                                                         {"sale_price", 0.75}, {"quantity", 30.0}}});
             });
         },
         [&] { return added; }},
        {"a held line's product renamed and repriced",
         [&] { edit(soap, Json{{"name", "صابون سائل"}, {"sale_price", 12.0}, {"category", "تنظيف"}}); },
         [&] { return soap; }},
        {"customer added", [&] { onDb([](Db& db) { saveParty(db, {.party = Json{{"name", "Mona"}}, .type = "customer"}); }); },
         [] { return 0LL; }},
        {"purchase held", [&] { setSetting("purchase_draft", R"({"items":[1]})"); }, [] { return 0LL; }},
        {"a product change pulled by the synchroniser",
         [&] {
             onDb([&](Db& db) {
                 const Row row = *db.row("SELECT sync_uuid, sync_version FROM products WHERE id = ?", {juice});
                 const Json change{{"sequence", 1},
                                   {"entityType", "product"},
                                   {"entityUuid", row.at("sync_uuid")},
                                   {"version", jsonInt(row.at("sync_version")) + 5},
                                   {"payload", Json{{"name", "عصير برتقال طازج"}, {"sale_price", 6.0}}},
                                   {"deletedAt", nullptr},
                                   {"originDeviceId", "other"}};
                 db.exec("UPDATE products SET sync_state = 'synced' WHERE id = ?", {juice});
                 applyPulledPage(db, Json{{"items", Json::array({change})}, {"nextCursor", 1}}, 0, std::string("me"));
             });
         },
         [&] { return juice; }},
        // Everything changed: the till reads its catalogue whole again and keeps its held invoices.
        {"a commit by another program",
         [&] {
             const std::string path = onDb([](Db& db) { return db.path(); });
             Db other(path);
             other.exec("UPDATE products SET sale_price = 2.25, name = 'عصير برتقال كبير' WHERE id = ?", {juice});
             other.exec("UPDATE products SET active = 0 WHERE id = ?", {apple});
         },
         [&] { return juice; }},
        {"a restore",
         [&] {
             onDb([&](Db& db) {
                 Json file = _dump(db);
                 for (Json& row : file["tables"]["products"]) {
                     if (jsonInt(row["id"]) == apple) row["active"] = 1;
                     if (jsonInt(row["id"]) == soap) row["sale_price"] = 9.5;
                 }
                 restoreBackupBytes(db, jsonText(file));
             });
         },
         [&] { return soap; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto till = makeTill();
        // A second held invoice holds every product, one with a price of its own, and a paid text.
        till->newDraft();
        const size_t held = static_cast<size_t>(till->invoices().activeIndex());
        for (long long id : {juice, apple, banana, soap}) {
            if (const Row* row = till->catalogue().find(id)) till->addProductQuantity(*row, 2);  // banana: till archived
        }
        till->setPrice(apple, 2.75);
        till->invoices().activePaidText() = "7";
        till->selectDraft(0);
        wait(till->persistDrafts());

        c.write();
        sellWater(*till);
        ASSERT_TRUE(host.errors.isEmpty()) << host.errors.join(" | ").toStdString();
        wait(till->persistDrafts());
        EXPECT_EQ(tillText(*till, false), tillText(*makeTill(), false));
        EXPECT_EQ(till->invoices().paidTexts[held], "7");  // a read of what changed keeps what was typed

        if (const long long id = c.sold()) {
            // Sold from a fresh held invoice by its code, as a scan would, without a dialog.
            till->newDraft();
            const std::string code = jsonString(onDb([id](Db& db) { return db.value("SELECT barcode FROM products WHERE id = ?", {id}); }));
            wait(till->submitProductSearch(QString::fromStdString(code)));
            ASSERT_EQ(till->invoices().activeCart().ids(), std::vector<long long>{id});
            const double shown = till->total();
            const double stored = jsonDouble(onDb([id](Db& db) { return db.value("SELECT sale_price FROM products WHERE id = ?", {id}); }));
            EXPECT_EQ(shown, stored);
            wait(till->directCheckout(false));
            ASSERT_TRUE(host.errors.isEmpty()) << host.errors.join(" | ").toStdString();
            EXPECT_EQ(jsonDouble(sale(lastSale())["total"]), shown);
        }
        EXPECT_TRUE(host.quickNames.isEmpty());
        host.errors.clear();
    }
}

TEST_F(TillChangesTest, ASaleOfAPriceChangedSinceItWasShownPostsNothingAndTheNextSaveTheNewTotal) {
    auto till = makeTill();
    till->add(*till->catalogue().find(juice));
    // Changed by a writer the till is not told of, before the save key.
    onDb([&](Db& db) { db.exec("UPDATE products SET sale_price = 5 WHERE id = ?", {juice}); });
    EXPECT_EQ(till->total(), 2.5);
    wait(till->directCheckout(false));
    EXPECT_EQ(host.errors, QStringList{kPricesChanged});
    EXPECT_EQ(count("SELECT COUNT(*) FROM sales"), 0);
    EXPECT_EQ(till->total(), 5);  // what is stored is shown before the clerk looks again
    EXPECT_EQ(till->invoices().activeCart().ids(), std::vector<long long>{juice});
    wait(till->directCheckout(false));
    EXPECT_EQ(jsonDouble(sale(lastSale())["total"]), 5);

    // Between the completion dialog's confirmation and the posting: a customer's ledger is not
    // charged what the dialog never showed.
    host.errors.clear();
    till->add(*till->catalogue().find(apple));
    host.onCompletion = [&] { onDb([&](Db& db) { db.exec("UPDATE products SET sale_price = 4 WHERE id = ?", {apple}); }); };
    host.completions = {CompletionChoice{.customerId = ali}};
    wait(till->checkout());
    EXPECT_EQ(host.completionRequests.back().total, 3);
    EXPECT_EQ(host.errors, QStringList{kPricesChanged});
    EXPECT_EQ(count("SELECT COUNT(*) FROM sales"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM customer_ledger"), 0);
    EXPECT_EQ(till->total(), 4);
    host.onCompletion = nullptr;
    host.completions = {CompletionChoice{.customerId = ali}};
    wait(till->checkout());
    EXPECT_EQ(host.completionRequests.back().total, 4);
    const Row posted = sale(lastSale());
    EXPECT_EQ(jsonDouble(posted["total"]), 4);
    EXPECT_EQ(jsonDouble(posted["paid"]), 4);
    EXPECT_EQ(count("SELECT COUNT(*) FROM customer_ledger WHERE debit <> credit"), 0);
}

// The box a line was shown in is the box it sells: its product's box changed from 6 pieces to 12
// while the completion dialog is open (by a writer the till is not told of) posts the 6 pieces
// the clerk saw, as the sale-completed dialog tells, at the total shown.
TEST_F(TillChangesTest, ASaleOfABoxChangedSinceItWasShownSellsTheBoxShown) {
    const long long tissues = onDb([](Db& db) {
        return saveProduct(db, {.product = Json{{"name", "مناديل"}, {"barcode", "777"}, {"sale_price", 30.0}, {"sale_factor", 6.0},
                                                {"sale_unit", "علبة"}, {"quantity", 60.0}}});
    });
    auto till = makeTill();
    till->addProductQuantity(*till->catalogue().find(tissues), 2);
    host.onCompletion = [&] { onDb([&](Db& db) { db.exec("UPDATE products SET sale_factor = 12 WHERE id = ?", {tissues}); }); };
    host.completions = {CompletionChoice{}};
    wait(till->checkout());
    host.onCompletion = nullptr;
    ASSERT_TRUE(host.errors.isEmpty()) << host.errors.join(" | ").toStdString();
    const Row line = onDb([](Db& db) { return *db.row("SELECT quantity, conversion_factor, base_quantity, total FROM sale_items"); });
    EXPECT_EQ(line, (Row{{"quantity", 2.0}, {"conversion_factor", 6.0}, {"base_quantity", 12.0}, {"total", 60.0}}));
    EXPECT_EQ(host.completed, QStringList{QString::fromStdString(jsonString(sale(lastSale())["invoice_no"]) + " 12 60")});
    EXPECT_EQ(jsonDouble(onDb([&](Db& db) { return db.value("SELECT quantity FROM products WHERE id = ?", {tissues}); })), 48);
}

// A held line whose product is no longer sold here leaves its held invoice, however the till
// comes to read it, and the clerk is told which product left which invoice, once.
TEST_F(TillChangesTest, AHeldLineWhoseProductLeftIsNamedWithItsInvoiceOnce) {
    const auto archive = [&] { onDb([&](Db& db) { archiveProduct(db, {.id = soap}); }); };
    const QString notice = QStringLiteral("أُزيل من الفواتير المعلّقة ما لم يعد يُباع: «صابون» من فاتورة 2");
    enum class Read { WhileOpen, Reload, NextTill, RefusedCheckout };
    struct Case {
        const char* what;
        std::function<void()> leave;
        Read read;
    };
    const std::vector<Case> cases = {
        {"archived elsewhere while the till is open", archive, Read::WhileOpen},
        {"made inactive by another program",
         [&] {
             Db other(onDb([](Db& db) { return db.path(); }));
             other.exec("UPDATE products SET active = 0 WHERE id = ?", {soap});
         },
         Read::WhileOpen},
        {"archived, then the reload key", archive, Read::Reload},
        {"archived while no till was open", archive, Read::NextTill},
        {"archived while the completion dialog is open", archive, Read::RefusedCheckout},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        onDb([&](Db& db) { db.exec("UPDATE products SET active = 1 WHERE id = ?", {soap}); });
        setSetting("pos_drafts", "");
        auto till = makeTill();
        till->add(*till->catalogue().find(juice));
        till->newDraft();
        till->add(*till->catalogue().find(apple));
        till->add(*till->catalogue().find(soap));
        wait(till->persistDrafts());
        host.messages.clear();

        switch (c.read) {
        case Read::WhileOpen:
            c.leave();
            wait(till->refreshChanged());
            break;
        case Read::Reload:
            c.leave();
            wait(till->load());
            break;
        case Read::NextTill:
            till.reset();
            c.leave();
            till = makeTill();
            break;
        case Read::RefusedCheckout:
            host.onCompletion = c.leave;
            host.completions = {CompletionChoice{}};
            wait(till->checkout());
            host.onCompletion = nullptr;
            break;
        }
        if (c.read == Read::RefusedCheckout) {
            // The refusal first, then which line left.
            EXPECT_EQ(host.messages, (QStringList{QStringLiteral("Bad state: أحد المنتجات غير موجود أو غير فعال"), notice}));
            EXPECT_EQ(count("SELECT COUNT(*) FROM sales"), 0);
        } else {
            EXPECT_EQ(host.messages, QStringList{notice});
        }
        ASSERT_EQ(till->invoices().count(), 2);
        EXPECT_EQ(till->invoices().carts[0].ids(), std::vector<long long>{juice});
        EXPECT_EQ(till->invoices().carts[1].ids(), std::vector<long long>{apple});
        wait(till->persistDrafts());
        EXPECT_EQ(setting("pos_drafts"), till->invoices().storeText());
        // Told once: neither a read of what changed nor the next till tells it again.
        wait(till->refreshChanged());
        till.reset();
        till = makeTill();
        EXPECT_EQ(host.messages.size(), c.read == Read::RefusedCheckout ? 2 : 1);
    }

    // Several lines leaving at once are named in one notice, each with its invoice.
    auto till = makeTill();
    till->selectDraft(0);
    till->addProductQuantity(*till->catalogue().find(banana), 0.5);
    host.messages.clear();
    onDb([&](Db& db) {
        archiveProduct(db, {.id = banana});
        archiveProduct(db, {.id = apple});
    });
    wait(till->refreshChanged());
    EXPECT_EQ(host.messages, QStringList{QStringLiteral("أُزيل من الفواتير المعلّقة ما لم يعد يُباع: «موز» من فاتورة 1، "
                                                        "«عصير تفاح» من فاتورة 2")});
    EXPECT_EQ(till->invoices().carts[0].ids(), std::vector<long long>{juice});
    EXPECT_TRUE(till->invoices().carts[1].empty());
}

// A catalogue that arrives in several runs: nothing typed or scanned concludes "not found" before
// the rest has arrived, and a default category late in name order shows at once.
class TillArrivalTest : public TillTest {
protected:
    void SetUp() override {
        TillTest::SetUp();
        last = onDb([](Db& db) {
            Transaction tx(db);
            for (int i = 0; i < 450; ++i) {
                db.exec("INSERT INTO products (name, barcode, category, sale_price, quantity, created_at) "
                        "VALUES (?, ?, ?, 1, 5, '2026-01-01')",
                        {"صنف " + std::to_string(1000 + i), std::to_string(900000 + i), i >= 445 ? "متأخر" : "عام"});
            }
            tx.commit();
            return db.lastInsertId();
        });
    }
    long long last = 0;
};

TEST_F(TillArrivalTest, EnterOnANameNotYetArrivedAddsItOnceItArrives) {
    auto till = std::make_unique<PosState>(host);
    bool entered = false;
    host.onRefresh = [&] {
        if (entered) return;
        entered = true;
        ASSERT_FALSE(till->products().complete());
        host.search = QStringLiteral("صنف 1449");
        till->setQuery(host.search);
        ASSERT_TRUE(till->visibleIds().empty());
        till->addSelectedCatalogProduct();  // Enter in the search box
    };
    wait(till->load());
    ASSERT_TRUE(entered);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !till->invoices().activeCart().empty(); }));
    EXPECT_EQ(till->invoices().activeCart().ids(), std::vector<long long>{last});
    EXPECT_TRUE(host.quickNames.isEmpty());
    EXPECT_EQ(host.search, "");
}

TEST_F(TillArrivalTest, ADefaultCategoryLateInNameOrderShowsOnTheFirstScreen) {
    StoreDefaults::instance().category = "متأخر";
    auto till = std::make_unique<PosState>(host);
    std::vector<long long> first;
    std::vector<QString> chips;
    host.onRefresh = [&] {
        if (!first.empty() || till->products().empty()) return;
        EXPECT_FALSE(till->products().complete());
        first = till->visibleIds();
        chips = till->catalogue().categoriesOrGeneral();
        EXPECT_EQ(till->category, QStringLiteral("متأخر"));
    };
    wait(till->load());
    const std::vector<long long> late{last - 4, last - 3, last - 2, last - 1, last};
    EXPECT_EQ(first, late);
    EXPECT_NE(std::find(chips.begin(), chips.end(), QStringLiteral("متأخر")), chips.end());
    // Once everything is in, the same products in the catalogue's order, as a full load has them.
    EXPECT_EQ(till->visibleIds(), late);
    till->setCategory(std::nullopt);
    auto full = makeTill();
    full->setCategory(std::nullopt);
    EXPECT_EQ(till->visibleIds(), full->visibleIds());
    EXPECT_EQ(till->catalogue().positionOfCode("900449"), full->catalogue().positionOfCode("900449"));
    EXPECT_EQ(till->catalogue().categoriesOrGeneral(), full->catalogue().categoriesOrGeneral());
}

}  // namespace
