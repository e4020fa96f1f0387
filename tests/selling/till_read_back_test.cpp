// The held invoices as the clerk left them. A till that has not read the stored held invoices yet
// (a restart, the till shown again, a till key pressed on another page) writes nothing over them:
// what the clerk changes meanwhile is made on what it reads. A reload's read made before a change
// or a sale never brings back what that change or sale took out. The database thread is held by
// gate jobs, so that each read is answered where the test says.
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

class TillReadBackTest : public TillTest {
protected:
    // Lets every job queued so far run.
    void settle() { wait(AppDatabase::instance().run([](Db&) {})); }
    // The quantity of a product in each stored held invoice, with the active one and each flag.
    std::string stored() { return held(setting("pos_drafts")); }
    static std::string held(const std::string& text) {
        const Json drafts = Json::parse(text);
        std::string out = "active " + std::to_string(jsonInt(drafts["active"]));
        for (const Json& draft : drafts["drafts"]) {
            out += draft["wholesale"].get<bool>() ? " | wholesale" : " | retail";
            for (const Json& item : draft["items"]) {
                out += " " + std::to_string(jsonInt(item["id"])) + "x" + QString::number(jsonDouble(item["quantity"])).toStdString();
            }
        }
        return out;
    }
    std::function<const Json*(long long)> productsOf(PosState& till) {
        return [&till](long long id) -> const Json* { return till.catalogue().find(id); };
    }
};

}  // namespace

// Held: two juices in invoice 1 (active), one apple juice in invoice 2 at wholesale prices. A fresh
// till is given a command before its read of the held invoices is answered: after it, the till and
// the file hold what was held, plus the command.
TEST_F(TillReadBackTest, ACommandBeforeTheHeldInvoicesAreReadIsMadeOnThem) {
    {
        auto first = makeTill();
        first->add(*first->catalogue().find(juice));
        first->add(*first->catalogue().find(juice));
        first->newDraft();
        first->add(*first->catalogue().find(apple));
        first->toggleWholesale();
        first->selectDraft(0);
        wait(first->persistDrafts());
    }
    const std::string heldText = setting("pos_drafts");
    const std::string j = std::to_string(juice) + "x2";
    const std::string a = std::to_string(apple) + "x1";
    ASSERT_EQ(held(heldText), "active 0 | retail " + j + " | wholesale " + a);

    std::string wholesaleShown = heldText;
    wholesaleShown.replace(wholesaleShown.find(R"("active":0)"), 10, R"("active":1)");
    struct Case {
        const char* name;
        std::function<void(PosState&)> command;
        std::string after;
        QStringList errors;
        std::string stored;  // the held text, when not the one above
    } cases[] = {
        {"Ctrl+N, a new invoice", [](PosState& t) { t.newDraft(); },
         "active 2 | retail " + j + " | wholesale " + a + " | retail"},
        {"Ctrl+PgDn, the next invoice", [](PosState& t) { t.selectRelativeDraft(+1); },
         "active 1 | retail " + j + " | wholesale " + a},
        {"Ctrl+PgUp, the previous invoice", [](PosState& t) { t.selectRelativeDraft(-1); },
         "active 1 | retail " + j + " | wholesale " + a},
        {"Ctrl+J, the wholesale flag", [](PosState& t) { t.toggleWholesale(); },
         "active 0 | wholesale " + j + " | wholesale " + a},
        {"Ctrl+N then Ctrl+J",
         [](PosState& t) {
             t.newDraft();
             t.toggleWholesale();
         },
         "active 2 | retail " + j + " | wholesale " + a + " | wholesale"},
        {"the wholesale button", [](PosState& t) { t.setWholesale(true); },
         "active 0 | wholesale " + j + " | wholesale " + a},
        {"Ctrl+W on the invoice shown, which holds lines", [](PosState& t) { t.closeDraft(t.invoices().activeIndex()); },
         "active 0 | retail " + j + " | wholesale " + a,
         {"الفاتورة معلّقة: أفرغ السلة أو احفظ الفاتورة أولاً"}},
        {"a click on the one tab shown", [](PosState& t) { t.selectDraft(0); }, "active 0 | retail " + j + " | wholesale " + a},
        // The till showed retail: the clerk asked for wholesale, which the held invoice is already.
        {"Ctrl+J, the held active invoice at wholesale prices", [](PosState& t) { t.toggleWholesale(); },
         "active 1 | retail " + j + " | wholesale " + a, {}, wholesaleShown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setSetting("pos_drafts", c.stored.empty() ? heldText : c.stored);
        host.errors.clear();
        std::unique_ptr<PosState> till;
        std::optional<QCoro::Task<void>> loading;
        {
            DatabaseGate gate;
            till = std::make_unique<PosState>(host);
            loading.emplace(till->load());
            ASSERT_FALSE(till->heldInvoicesRead());
            c.command(*till);
        }
        wait(std::move(*loading));
        settle();
        EXPECT_EQ(held(till->invoices().storeText()), c.after);
        EXPECT_EQ(stored(), c.after);
        const Json* line = till->invoices().carts[0].find(juice);
        EXPECT_NE(line, nullptr);
        if (line != nullptr) { EXPECT_EQ(columnText(*line, "name"), "عصير برتقال"); }
        EXPECT_EQ(host.errors, c.errors);
    }
}

// A reload (F5) whose read of the held invoices is queued before a change: a line added meanwhile
// stays, and the lines of a sale saved meanwhile stay out, whether the read is put in place while
// the sale is being saved or after it committed, by a till that stored its held invoices since its
// start, one that only read them, or one whose store differs from what it read (a scan after the
// load, sold with the rest); in the cart, and in the file after the next store.
TEST_F(TillReadBackTest, AReloadsReadBringsBackNothingThatChangedAfterIt) {
    enum class Meanwhile { ALineAdded, TabReadDuringTheSave, TabReadAfterTheCommit, TabAfterF5 };
    enum class Since { Nothing, AStore, AScan };
    struct Case {
        const char* name;
        Meanwhile meanwhile;
        Since sinceTheLoad;
    } cases[] = {
        {"a line added", Meanwhile::ALineAdded, Since::AStore},
        {"a line added, nothing stored since the start", Meanwhile::ALineAdded, Since::Nothing},
        {"Tab, the read put in place while the sale is saved", Meanwhile::TabReadDuringTheSave, Since::AStore},
        {"the same, nothing stored since the start", Meanwhile::TabReadDuringTheSave, Since::Nothing},
        {"the same, a scan after the load", Meanwhile::TabReadDuringTheSave, Since::AScan},
        {"Tab, the read put in place once the sale committed", Meanwhile::TabReadAfterTheCommit, Since::AStore},
        {"the same, nothing stored since the start", Meanwhile::TabReadAfterTheCommit, Since::Nothing},
        {"the same, a scan after the load", Meanwhile::TabReadAfterTheCommit, Since::AScan},
        {"F5 then Tab at once", Meanwhile::TabAfterF5, Since::AStore},
        {"the same, a scan after the load", Meanwhile::TabAfterF5, Since::AScan},
    };
    const std::string twoJuices =
        R"({"active":0,"drafts":[{"wholesale":false,"items":[{"id":)" + std::to_string(juice) + R"(,"quantity":2.0}]}]})";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setSetting("pos_drafts", twoJuices);
        auto till = makeTill();
        ASSERT_NE(till->invoices().activeCart().find(juice), nullptr);
        if (c.sinceTheLoad == Since::AStore) wait(till->persistDrafts());
        if (c.sinceTheLoad == Since::AScan) {
            till->add(*till->catalogue().find(soap));
            settle();
            ASSERT_NE(setting("pos_drafts"), twoJuices);
        }
        const long long sales = count("SELECT COUNT(*) FROM sales");

        std::optional<QCoro::Task<void>> reread;
        std::optional<QCoro::Task<void>> saving;
        {
            DatabaseGate ahead;
            if (c.meanwhile == Meanwhile::TabAfterF5) {
                reread.emplace(till->load());
            } else {
                reread.emplace(till->restoreDrafts(productsOf(*till)));
            }
            std::optional<DatabaseGate> beforeTheSale;
            if (c.meanwhile == Meanwhile::TabReadDuringTheSave) beforeTheSale.emplace();
            if (c.meanwhile == Meanwhile::ALineAdded) {
                till->add(*till->catalogue().find(apple));
            } else {
                saving.emplace(till->directCheckout(false));
                ASSERT_TRUE(till->saving);
            }
            ahead.open();
            if (beforeTheSale) {
                wait(std::move(*reread));
                reread.reset();
                EXPECT_TRUE(till->saving);
            }
        }
        if (reread) wait(std::move(*reread));
        if (saving) wait(std::move(*saving));
        wait(till->persistDrafts());
        settle();

        const bool sold = c.meanwhile != Meanwhile::ALineAdded;
        EXPECT_EQ(count("SELECT COUNT(*) FROM sales"), sales + (sold ? 1 : 0));
        const std::string expected = "active 0 | retail" + (sold ? std::string() : " " + std::to_string(juice) + "x2 " +
                                                                                      std::to_string(apple) + "x1");
        EXPECT_EQ(held(till->invoices().storeText()), expected);
        EXPECT_EQ(stored(), expected);
        EXPECT_TRUE(host.errors.isEmpty()) << host.errors.join(' ').toStdString();
    }
}

// Stored: a readable invoice of two juices, and a second invoice that cannot be read whole (a line
// whose product id is text beside a readable apple juice, or lines that are no list). A fresh till
// holds what could be read, tells the clerk what was dropped, and its first change keeps the
// readable invoices in the file.
TEST_F(TillReadBackTest, AnUnreadableHeldInvoiceLeavesTheReadableOnes) {
    const std::string j = std::to_string(juice);
    const std::string a = std::to_string(apple);
    const std::string juices = R"({"wholesale":false,"items":[{"id":)" + j + R"(,"quantity":2.0}]})";
    struct Case {
        const char* name;
        std::string second;
        std::string after;
        QString told;
    } cases[] = {
        {"a line unreadable", R"({"wholesale":true,"items":[{"id":")" + a + R"(","quantity":1.0},{"id":)" + a + R"(,"quantity":1.0}]})",
         "active 0 | retail " + j + "x2 " + std::to_string(soap) + "x1 | wholesale " + a + "x1",
         QStringLiteral("أُسقط من الفواتير المعلّقة ما تعذّرت قراءته: سطر من فاتورة 2")},
        {"an invoice unreadable", R"({"wholesale":true,"items":{"id":)" + a + R"(}})",
         "active 0 | retail " + j + "x2 " + std::to_string(soap) + "x1",
         QStringLiteral("أُسقط من الفواتير المعلّقة ما تعذّرت قراءته: فاتورة كاملة")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setSetting("pos_drafts", R"({"active":0,"drafts":[)" + juices + "," + c.second + "]}");
        host.notices.clear();
        auto till = makeTill();
        EXPECT_EQ(host.notices, QStringList{c.told});
        till->add(*till->catalogue().find(soap));
        settle();
        EXPECT_EQ(held(till->invoices().storeText()), c.after);
        EXPECT_EQ(stored(), c.after);
    }
}

// The first read of the held invoices fails (the products' table, read with them, gone for the
// moment): the clerk is told in the bar what could not be read, and a command given meanwhile says
// that it waits. F5 once the table is back reads the held invoices and makes the command on them.
TEST_F(TillReadBackTest, AFirstReadThatFailsIsToldAndTheCommandsThatWaitSaySo) {
    const std::string j = std::to_string(juice);
    setSetting("pos_drafts", R"({"active":0,"drafts":[{"wholesale":false,"items":[{"id":)" + j + R"(,"quantity":2.0}]}]})");
    onDb([](Db& db) { db.exec("ALTER TABLE products RENAME TO products_away"); });
    PosState till(host);
    wait(till.load());
    EXPECT_FALSE(till.heldInvoicesRead());
    ASSERT_EQ(host.errors.size(), 1);
    EXPECT_TRUE(host.errors[0].startsWith("تعذّرت قراءة الأصناف: ")) << host.errors[0].toStdString();
    EXPECT_TRUE(host.errors[0].endsWith("، اضغط F5 لإعادة المحاولة")) << host.errors[0].toStdString();
    till.newDraft();
    EXPECT_EQ(host.notices, QStringList{"ينتظر هذا قراءة الفواتير المعلّقة وقد تعذّرت، اضغط F5 لإعادة المحاولة"});

    onDb([](Db& db) { db.exec("ALTER TABLE products_away RENAME TO products"); });
    wait(till.load());
    settle();
    EXPECT_TRUE(till.heldInvoicesRead());
    EXPECT_EQ(stored(), "active 1 | retail " + j + "x2 | retail");
    EXPECT_EQ(host.errors.size(), 1);
}

// A read of the till's load fails, whichever it is (a table renamed by another connection): the
// first load's, F5's, or the whole read again that another program's commit calls for. The clerk
// is told what could not be read and that F5 reads again; a checkout pressed as the first load
// reads waits on it and says so. Once the table is back, F5 (or, after a failed read again, the
// next read of what changed) reads it: the checkout goes on, and the till shows what a full load
// shows, the other program's price included.
TEST_F(TillReadBackTest, ALoadThatFailsIsToldNamingWhatCouldNotBeRead) {
    const std::string j = std::to_string(juice);
    enum class Load { First, F5, ReadAgain };
    struct Case {
        const char* name;
        Load load;
        const char* table;
        QString named;
    } cases[] = {
        {"the first load's customers", Load::First, "customers", QStringLiteral("العملاء")},
        {"F5's products", Load::F5, "products", QStringLiteral("الأصناف")},
        {"F5's customers", Load::F5, "customers", QStringLiteral("العملاء")},
        {"a read again's products", Load::ReadAgain, "products", QStringLiteral("الأصناف")},
        {"a read again's customers", Load::ReadAgain, "customers", QStringLiteral("العملاء")},
    };
    double price = 2.5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setSetting("pos_drafts", R"({"active":0,"drafts":[{"wholesale":false,"items":[{"id":)" + j + R"(,"quantity":2.0}]}]})");
        const std::string table = c.table;
        auto away = [table](Db& db) { db.exec("ALTER TABLE " + table + " RENAME TO gone_away"); };
        auto back = [table](Db& db) { db.exec("ALTER TABLE gone_away RENAME TO " + table); };
        host = FakeTillHost();
        std::unique_ptr<PosState> till;
        std::optional<QCoro::Task<void>> checking;
        if (c.load == Load::First) {
            onDb(away);
            till = std::make_unique<PosState>(host);
            QCoro::Task<void> loading = till->load();
            checking.emplace(till->checkout());
            wait(std::move(loading));
        } else if (c.load == Load::F5) {
            till = makeTill();
            onDb(away);
            wait(till->load());
        } else {
            till = makeTill();
            Db(databasePath()).exec("UPDATE products SET sale_price = ? WHERE id = ?", {price += 1, juice});
            onDb(away);
            wait(till->refreshChanged());
        }
        ASSERT_EQ(host.errors.size(), 1);
        EXPECT_TRUE(host.errors[0].startsWith("تعذّرت قراءة " + c.named + ": ")) << host.errors[0].toStdString();
        EXPECT_TRUE(host.errors[0].contains(c.table)) << host.errors[0].toStdString();
        EXPECT_TRUE(host.errors[0].endsWith("، اضغط F5 لإعادة المحاولة")) << host.errors[0].toStdString();
        if (c.load == Load::First) {
            EXPECT_EQ(host.notices, QStringList{"ينتظر هذا قراءة " + c.named + " وقد تعذّرت، اضغط F5 لإعادة المحاولة"});
        } else {
            EXPECT_TRUE(host.notices.isEmpty()) << host.notices.join(' ').toStdString();
        }

        onDb(back);
        if (c.load == Load::ReadAgain) {
            wait(till->refreshChanged());
        } else {
            wait(till->load());
        }
        if (checking) wait(std::move(*checking));
        EXPECT_EQ(host.errors.size(), 1);
        EXPECT_EQ(host.completionRequests.size(), c.load == Load::First ? 1u : 0u);
        EXPECT_EQ(till->customers().size(), 1u);
        ASSERT_NE(till->catalogue().find(juice), nullptr);
        EXPECT_EQ(jsonDouble((*till->catalogue().find(juice))["sale_price"]), price);
        ASSERT_NE(till->invoices().activeCart().find(juice), nullptr);
        EXPECT_EQ(lineQuantity(*till->invoices().activeCart().find(juice)), 2);
        EXPECT_EQ(till->total(), 2 * price);
        EXPECT_EQ(tillText(*till, false), tillText(*makeTill(), false));
    }
    host = FakeTillHost();
}
