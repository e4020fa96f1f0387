// The till's save as one write. Wherever the program is stopped after a save began (the database
// thread held by gate jobs, the file read by a reader of its own as the next start would find it),
// the file holds the sale with its lines gone from the held invoices, or no sale with the lines
// still held. A sale once saved is told as saved, whatever fails after it.
#include <gtest/gtest.h>

#include <QTest>

#include <functional>
#include <memory>
#include <optional>

#include "common/async.h"
#include "database/app_database.h"
#include "selling/till_fixture.h"
#include "support/database_gate.h"

using namespace tpos;
using namespace tpos::test;

namespace {

using Gate = DatabaseGate;

// What the file holds: the sales, and the quantity of a product in the stored held invoices.
struct FileState {
    long long sales = 0;
    double held(long long product) const {
        double quantity = 0;
        if (!drafts.is_object() || !drafts.contains("drafts")) return quantity;
        for (const Json& draft : drafts["drafts"]) {
            for (const Json& item : draft["items"]) {
                if (jsonInt(item["id"]) == product) quantity += jsonDouble(item["quantity"]);
            }
        }
        return quantity;
    }
    Json drafts;
};

class TillSaveTest : public TillTest {
protected:
    FileState file() {
        Db reader(databasePath(), Db::Access::ReadOnly);
        FileState state;
        state.sales = jsonInt(reader.value("SELECT COUNT(*) FROM sales"));
        const Json text = reader.value("SELECT value FROM settings WHERE key = 'pos_drafts'");
        if (text.is_string()) state.drafts = Json::parse(text.get<std::string>());
        return state;
    }
    // Lets every job queued so far run.
    void settle() { wait(AppDatabase::instance().run([](Db&) {})); }
    // The juice and the apple juice held, in the till's active invoice and in the file.
    void expectHeld(PosState& till, double juiceLeft, double appleLeft) {
        const Json* juiceLine = till.invoices().activeCart().find(juice);
        const Json* appleLine = till.invoices().activeCart().find(apple);
        EXPECT_EQ(juiceLine == nullptr ? 0 : lineQuantity(*juiceLine), juiceLeft);
        EXPECT_EQ(appleLine == nullptr ? 0 : lineQuantity(*appleLine), appleLeft);
        const FileState stored = file();
        EXPECT_EQ(stored.held(juice), juiceLeft) << jsonText(stored.drafts);
        EXPECT_EQ(stored.held(apple), appleLeft) << jsonText(stored.drafts);
    }
};

enum class Checkout { Direct, Completion };

// Starts the save of the active invoice (a task runs as it is made): its sale is queued on the
// database thread on return.
QCoro::Task<void> startCheckout(PosState& till, FakeTillHost& host, Checkout checkout, bool print) {
    if (checkout == Checkout::Direct) return till.directCheckout(print);
    host.completions = {CompletionChoice{.print = print}};
    return till.checkout();
}

}  // namespace

// The program stopped right after the sale's write, and again after what was issued during the
// save: never the sale with its line still held. A line scanned meanwhile is held once its own
// store is written; a till left and shown again during the save reads the held invoices as the
// sale left them, and nothing of the till left writes over what the new one stores.
TEST_F(TillSaveTest, ASaleAndTheHeldInvoicesItEmptiesAreOneWrite) {
    enum class Meanwhile { Nothing, ALineScanned, TheTillLeftAndShownAgain };
    struct Case {
        const char* name;
        Checkout checkout;
        Meanwhile meanwhile;
    } cases[] = {
        {"Tab", Checkout::Direct, Meanwhile::Nothing},
        {"the completion dialog", Checkout::Completion, Meanwhile::Nothing},
        {"Tab, a line scanned during the save", Checkout::Direct, Meanwhile::ALineScanned},
        {"the completion dialog, a line scanned during the save", Checkout::Completion, Meanwhile::ALineScanned},
        {"Tab, the till left and shown again", Checkout::Direct, Meanwhile::TheTillLeftAndShownAgain},
        {"the completion dialog, the till left and shown again", Checkout::Completion, Meanwhile::TheTillLeftAndShownAgain},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto till = makeTill();
        till->add(*till->catalogue().find(juice));
        till->add(*till->catalogue().find(juice));
        wait(till->persistDrafts());
        const long long before = file().sales;
        ASSERT_EQ(file().held(juice), 2);
        // Never the sale with its lines held; no sale, the lines held.
        auto whole = [&](const FileState& state) {
            return state.sales == before + 1 ? state.held(juice) == 0 : state.sales == before && state.held(juice) == 2;
        };

        Gate ahead;
        QCoro::Task<void> saving = startCheckout(*till, host, c.checkout, false);
        ASSERT_TRUE(till->saving);
        Gate afterSale;
        std::unique_ptr<PosState> next;
        if (c.meanwhile == Meanwhile::ALineScanned) {
            till->add(*till->catalogue().find(apple));
        } else if (c.meanwhile == Meanwhile::TheTillLeftAndShownAgain) {
            till.reset();
            next = std::make_unique<PosState>(host);
            startDetached(next->load());
        }
        Gate afterMeanwhile;
        ahead.open();
        ASSERT_TRUE(afterSale.reached());
        FileState stopped = file();
        EXPECT_TRUE(whole(stopped)) << stopped.sales << " " << jsonText(stopped.drafts);
        EXPECT_EQ(stopped.sales, before + 1);
        afterSale.open();
        ASSERT_TRUE(afterMeanwhile.reached());
        stopped = file();
        EXPECT_TRUE(whole(stopped)) << stopped.sales << " " << jsonText(stopped.drafts);
        if (c.meanwhile == Meanwhile::ALineScanned) { EXPECT_EQ(stopped.held(apple), 1); }
        afterMeanwhile.open();

        wait(std::move(saving));
        settle();
        PosState& shown = next ? *next : *till;
        if (next) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return next->catalogue().complete(); }, 5000));
            // The new till goes on: what it stores stands.
            next->add(*next->catalogue().find(apple));
            wait(next->persistDrafts());
            settle();
        }
        EXPECT_TRUE(shown.invoices().activeCart().find(juice) == nullptr);
        const FileState after = file();
        EXPECT_EQ(after.sales, before + 1);
        EXPECT_EQ(after.held(juice), 0) << jsonText(after.drafts);
        EXPECT_EQ(after.held(apple), c.meanwhile == Meanwhile::Nothing ? 0 : 1) << jsonText(after.drafts);
        EXPECT_EQ(count("SELECT COUNT(*) FROM sale_items WHERE sale_id = (SELECT MAX(id) FROM sales)"), 1);
        EXPECT_TRUE(host.errors.isEmpty()) << host.errors.join(' ').toStdString();
        host.saleCompletedOpen = false;
        if (next) till = std::move(next);
        till->clearCart();
        wait(till->persistDrafts());
    }
}

// Reading what changed after a saved sale fails (its table gone for the moment): the sale is told
// as saved and its receipt queued, the failure told as what it is, no refusal, and the cart holds
// nothing of the sale.
TEST_F(TillSaveTest, ASavedSaleIsNeverShownAsRefused) {
    struct Case {
        const char* name;
        Checkout checkout;
        bool print;
    } cases[] = {
        {"Tab", Checkout::Direct, false},
        {"Ctrl+Tab", Checkout::Direct, true},
        {"the completion dialog's save and print", Checkout::Completion, true},
    };
    QStringList printed;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto till = makeTill();
        till->printSale = [&printed](Row sale) -> QCoro::Task<void> {
            printed << columnText(sale, "invoice_no");
            co_return;
        };
        host.errors.clear();
        host.notices.clear();
        host.completed.clear();
        told.clear();
        printed.clear();
        till->add(*till->catalogue().find(juice));
        const long long before = count("SELECT COUNT(*) FROM sales");

        Gate ahead;
        QCoro::Task<void> saving = startCheckout(*till, host, c.checkout, c.print);
        ASSERT_TRUE(till->saving);
        auto away = [](Db& db) { db.exec("ALTER TABLE products RENAME TO products_away"); };
        startDetached([](auto job) -> QCoro::Task<void> { co_await AppDatabase::instance().run(std::move(job)); }(away));
        ahead.open();
        wait(std::move(saving));
        onDb([](Db& db) { db.exec("ALTER TABLE products_away RENAME TO products"); });

        EXPECT_EQ(count("SELECT COUNT(*) FROM sales"), before + 1);
        const QString number = columnText(sale(count("SELECT MAX(id) FROM sales")), "invoice_no");
        EXPECT_TRUE(till->invoices().activeCart().empty());
        ASSERT_EQ(host.errors.size(), 1);
        EXPECT_TRUE(host.errors[0].startsWith("تم حفظ " + number + "، وتعذرت بعده قراءة ما تغير في شاشة البيع: "))
            << host.errors[0].toStdString();
        EXPECT_TRUE(host.errors[0].contains("products")) << host.errors[0].toStdString();
        if (c.checkout == Checkout::Completion) {
            EXPECT_EQ(host.completed, QStringList{number + " 1 2.5"});
        } else if (!c.print) {
            EXPECT_EQ(host.notices, QStringList{"تم حفظ " + number + " نقدًا دون طباعة"});
        }
        if (c.print) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return TillReceipts::instance().waiting().isEmpty() && !printed.isEmpty(); }, 5000));
            EXPECT_EQ(printed, QStringList{number});
        }
        // The till reads again as ever once the table is back.
        wait(till->refreshChanged());
        EXPECT_EQ(jsonDouble((*till->catalogue().find(juice))["quantity"]), 100 - count("SELECT COUNT(*) FROM sales"));
        host.saleCompletedOpen = false;
    }
}

// While a sale of two units is saved (held at the database), the clerk goes on with the invoice.
// The sale takes out the line as it was when it began: a line rung up after a clear or a removal
// is the next customer's and stays, what a sold line grew by stays, and a sold line lowered
// meanwhile leaves whole. The cart and the file end alike, and the sale holds the two it sold.
TEST_F(TillSaveTest, ASaleTakesOutTheLinesItSoldAndNothingRungUpDuringItsSave) {
    struct Case {
        const char* name;
        std::function<void(PosState&, const Row& juiceRow, const Row& appleRow)> meanwhile;
        double juiceLeft;
        double appleLeft;
    } cases[] = {
        {"the invoice cleared, the product scanned again",
         [](PosState& t, const Row& j, const Row&) {
             t.clearCart();
             t.add(j);
         },
         1, 0},
        {"the line removed, the product scanned again",
         [](PosState& t, const Row& j, const Row&) {
             t.setQuantity(rowId(j), 0);
             t.add(j);
         },
         1, 0},
        {"the sold line raised to 3", [](PosState& t, const Row& j, const Row&) { t.setQuantity(rowId(j), 3); }, 1, 0},
        {"the sold line lowered to 1", [](PosState& t, const Row& j, const Row&) { t.setQuantity(rowId(j), 1); }, 0, 0},
        {"another product added", [](PosState& t, const Row&, const Row& a) { t.add(a); }, 0, 1},
    };
    auto till = makeTill();
    const Row juiceRow = *till->catalogue().find(juice);
    const Row appleRow = *till->catalogue().find(apple);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        till->add(juiceRow);
        till->add(juiceRow);
        Gate held;
        QCoro::Task<void> saving = till->directCheckout(false);
        ASSERT_TRUE(till->saving);
        c.meanwhile(*till, juiceRow, appleRow);
        held.open();
        wait(std::move(saving));
        settle();

        expectHeld(*till, c.juiceLeft, c.appleLeft);
        EXPECT_EQ(count("SELECT quantity FROM sale_items WHERE sale_id = (SELECT MAX(id) FROM sales) AND product_id = " +
                        std::to_string(juice)),
                  2);
        EXPECT_EQ(count("SELECT COUNT(*) FROM sale_items WHERE sale_id = (SELECT MAX(id) FROM sales)"), 1);
        EXPECT_TRUE(host.errors.isEmpty()) << host.errors.join(' ').toStdString();
        till->clearCart();
    }
}

// The completion dialog's sale with a customer typed in, not yet made: the database is held before
// the customer's write, and meanwhile the till is left and shown again, reloaded, or a product is
// scanned for the next customer (another one, or the one sold). The sale holds the lines of the
// press (two juices) and nothing else, nothing of them is held after in the cart or the file, and a
// line scanned meanwhile stays held. A sale refused after the customer was made keeps the customer
// and its lines, and the refusal is the sale's own.
TEST_F(TillSaveTest, ASaleWithANewCustomerSellsTheLinesOfThePress) {
    enum class Meanwhile { Nothing, TheTillShownAgain, AReload, AnotherProductScanned, TheSoldProductScanned, Refused };
    struct Case {
        const char* name;
        Meanwhile meanwhile;
        double juiceLeft;
        double appleLeft;
    } cases[] = {
        {"nothing", Meanwhile::Nothing, 0, 0},
        {"the till left and shown again", Meanwhile::TheTillShownAgain, 0, 0},
        {"F5", Meanwhile::AReload, 0, 0},
        {"another product scanned", Meanwhile::AnotherProductScanned, 0, 1},
        {"the sold product scanned again", Meanwhile::TheSoldProductScanned, 1, 0},
        {"the sale refused", Meanwhile::Refused, 2, 0},
    };
    int made = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string customer = "Mona " + std::to_string(++made);
        auto till = makeTill();
        till->add(*till->catalogue().find(juice));
        till->add(*till->catalogue().find(juice));
        wait(till->persistDrafts());
        const long long before = file().sales;
        if (c.meanwhile == Meanwhile::Refused) {
            // A product no longer sold, which the till has not read yet: the sale is refused.
            till->add(*till->catalogue().find(soap));
            onDb([&](Db& db) { db.exec("UPDATE products SET active = 0 WHERE id = ?", {soap}); });
        }

        std::unique_ptr<PosState> next;
        std::optional<QCoro::Task<void>> reload;
        std::optional<QCoro::Task<void>> saving;
        {
            Gate heldAtTheCustomer;
            host.completions = {CompletionChoice{.name = QString::fromStdString(customer)}};
            saving.emplace(till->checkout());
            ASSERT_TRUE(till->saving);
            switch (c.meanwhile) {
            case Meanwhile::TheTillShownAgain:
                till.reset();
                next = std::make_unique<PosState>(host);
                reload.emplace(next->load());
                break;
            case Meanwhile::AReload: reload.emplace(till->load()); break;
            case Meanwhile::AnotherProductScanned: till->add(*till->catalogue().find(apple)); break;
            case Meanwhile::TheSoldProductScanned: till->add(*till->catalogue().find(juice)); break;
            case Meanwhile::Nothing:
            case Meanwhile::Refused: break;
            }
        }
        wait(std::move(*saving));
        if (reload) wait(std::move(*reload));
        if (next) till = std::move(next);
        // The next store of the till goes on from what it holds.
        wait(till->persistDrafts());
        settle();

        expectHeld(*till, c.juiceLeft, c.appleLeft);
        const FileState after = file();
        EXPECT_EQ(count("SELECT COUNT(*) FROM customers WHERE name = '" + customer + "'"), 1);
        if (c.meanwhile == Meanwhile::Refused) {
            EXPECT_EQ(after.sales, before);
            EXPECT_EQ(host.errors, QStringList{"Bad state: أحد المنتجات غير موجود أو غير فعال"});
            onDb([&](Db& db) { db.exec("UPDATE products SET active = 1 WHERE id = ?", {soap}); });
        } else {
            EXPECT_EQ(after.sales, before + 1);
            const Row sold = sale(count("SELECT MAX(id) FROM sales"));
            EXPECT_EQ(jsonString(sold["customer_name"]), customer);
            EXPECT_EQ(count("SELECT COUNT(*) FROM sale_items WHERE sale_id = (SELECT MAX(id) FROM sales)"), 1);
            EXPECT_EQ(count("SELECT quantity FROM sale_items WHERE sale_id = (SELECT MAX(id) FROM sales) AND product_id = " +
                            std::to_string(juice)),
                      2);
            EXPECT_TRUE(host.errors.isEmpty()) << host.errors.join(' ').toStdString();
        }
        host.errors.clear();
        host.saleCompletedOpen = false;
        till->clearCart();
        wait(till->persistDrafts());
    }
}

// A sale ends while another till is shown than the one that pressed it: the till was left during
// the save (for the completion dialog's sale, during its new customer's write) and made anew, or
// hidden and shown again. Its outcome is told once, in the till shown then: its refusal with its
// cause (a price changed meanwhile), its lines back in that till, or its saved invoice as the
// sale-completed dialog or the notice. With no till shown as it ends, the next one shown tells it.
TEST_F(TillSaveTest, ASalesOutcomeIsToldInTheTillShownWhenItEnds) {
    enum class Then { MadeAnew, NoneShownThenMade, HiddenAndShownAgain };
    struct Case {
        const char* name;
        Checkout checkout;
        bool print;
        bool refused;
        Then then;
    } cases[] = {
        {"Tab saved, a new till", Checkout::Direct, false, false, Then::MadeAnew},
        {"Tab refused, a new till", Checkout::Direct, false, true, Then::MadeAnew},
        {"Ctrl+Tab refused, no till shown as it ends", Checkout::Direct, true, true, Then::NoneShownThenMade},
        {"a new customer's sale saved, a new till", Checkout::Completion, false, false, Then::MadeAnew},
        {"a new customer's sale refused, a new till", Checkout::Completion, false, true, Then::MadeAnew},
        {"a new customer's sale saved, no till shown as it ends", Checkout::Completion, true, false,
         Then::NoneShownThenMade},
        {"a new customer's sale refused, the till hidden and shown again", Checkout::Completion, false, true,
         Then::HiddenAndShownAgain},
    };
    int made = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTillHost pressing;
        auto till = std::make_unique<PosState>(pressing);
        wait(till->load());
        till->printSale = [](Row) -> QCoro::Task<void> { co_return; };
        till->add(*till->catalogue().find(juice));
        till->add(*till->catalogue().find(juice));
        wait(till->persistDrafts());
        host = FakeTillHost();
        // The price the clerk saw is not the price now: the sale is refused for it.
        if (c.refused) onDb([&](Db& db) { db.exec("UPDATE products SET sale_price = 3 WHERE id = ?", {juice}); });
        const long long before = file().sales;
        const QString customer = QStringLiteral("Mona %1").arg(++made);

        std::unique_ptr<PosState> next;
        std::optional<QCoro::Task<void>> loading;
        std::optional<QCoro::Task<void>> saving;
        {
            Gate heldAtTheWrite;
            if (c.checkout == Checkout::Direct) {
                saving.emplace(till->directCheckout(c.print));
            } else {
                pressing.completions = {CompletionChoice{.print = c.print, .name = customer}};
                saving.emplace(till->checkout());
            }
            ASSERT_TRUE(till->saving);
            if (c.then == Then::HiddenAndShownAgain) {
                pressing.shown = false;
            } else {
                till.reset();
            }
            if (c.then == Then::MadeAnew) {
                next = std::make_unique<PosState>(host);
                loading.emplace(next->load());
            }
        }
        wait(std::move(*saving));
        if (loading) wait(std::move(*loading));
        settle();
        if (c.then == Then::NoneShownThenMade) {
            EXPECT_TRUE(host.messages.isEmpty() && host.completed.isEmpty());
            next = makeTill();
        } else if (c.then == Then::HiddenAndShownAgain) {
            EXPECT_TRUE(pressing.messages.isEmpty());
            pressing.shown = true;
            wait(till->refreshChanged());
        }
        FakeTillHost& shown = c.then == Then::HiddenAndShownAgain ? pressing : host;
        PosState& now = next ? *next : *till;
        ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.messages.isEmpty() || !shown.completed.isEmpty(); }, 5000));
        settle();
        QCoreApplication::processEvents();

        const FileState after = file();
        if (c.refused) {
            EXPECT_EQ(after.sales, before);
            EXPECT_EQ(shown.errors, QStringList{QStringLiteral("Bad state: تغيّرت أسعار بعض الأصناف منذ عرضها؛ راجع الفاتورة ثم احفظها من جديد")});
            EXPECT_TRUE(shown.notices.isEmpty()) << shown.notices.join(' ').toStdString();
            EXPECT_TRUE(shown.completed.isEmpty());
            expectHeld(now, 2, 0);
            // The till it was told in shows the total the sale would now post, as a full load does.
            EXPECT_EQ(now.total(), 6);
            EXPECT_EQ(tillText(now, false), tillText(*makeTill(), false));
            onDb([&](Db& db) { db.exec("UPDATE products SET sale_price = 2.5 WHERE id = ?", {juice}); });
        } else {
            EXPECT_EQ(after.sales, before + 1);
            const QString number = columnText(sale(count("SELECT MAX(id) FROM sales")), "invoice_no");
            EXPECT_TRUE(shown.errors.isEmpty()) << shown.errors.join(' ').toStdString();
            if (c.checkout == Checkout::Completion) {
                EXPECT_EQ(shown.completed, QStringList{number + " 2 5"});
                EXPECT_TRUE(shown.notices.isEmpty()) << shown.notices.join(' ').toStdString();
            } else {
                EXPECT_EQ(shown.notices, QStringList{"تم حفظ " + number + " نقدًا دون طباعة"});
                EXPECT_TRUE(shown.completed.isEmpty());
            }
            expectHeld(now, 0, 0);
        }
        if (&shown != &pressing) {
            EXPECT_TRUE(pressing.messages.isEmpty() && pressing.completed.isEmpty());
        }
        now.clearCart();
        wait(now.persistDrafts());
        next.reset();
        till.reset();
        settle();
    }
    host = FakeTillHost();
}
