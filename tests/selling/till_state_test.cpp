// The till's state over a fixture database: held invoices kept in pos_drafts, search and quick
// product, and checkout.
#include <gtest/gtest.h>

#include <QFuture>
#include <QPromise>
#include <QTest>
#include <qcoro/qcorofuture.h>

#include <functional>
#include <optional>

#include "account/auth_service.h"
#include "common/async.h"
#include "common/errors.h"
#include "database/store_defaults.h"
#include "selling/till_fixture.h"
#include "support/database_gate.h"

using namespace tpos;
using namespace tpos::test;

namespace {

QuickProductEntry entry(QString name, QString sale, QString quantity, QString wholesale = {}, QString cost = {}) {
    return {std::move(name), std::move(sale), std::move(wholesale), std::move(cost), std::move(quantity)};
}

}  // namespace

TEST_F(TillTest, HeldInvoicesSurviveANewTillAndWeightsAddUp) {
    {
        auto till = makeTill();
        host.weights = {0.35, 0.35, std::nullopt};
        const Row bananaRow = *till->catalogue().find(banana);
        wait(till->addWeightedProduct(bananaRow));
        wait(till->addWeightedProduct(bananaRow));
        wait(till->addWeightedProduct(bananaRow));  // cancelled: nothing added
        EXPECT_EQ(host.weightDialogs, 3);
        EXPECT_DOUBLE_EQ(lineQuantity(*till->invoices().activeCart().find(banana)), 0.7);
        till->newDraft();
        till->add(*till->catalogue().find(juice));
        till->setPrice(juice, 2);
        till->toggleWholesale();
        till->invoices().paidTexts[1] = "5";
        wait(till->persistDrafts());
    }
    auto again = makeTill();
    const HeldInvoices& held = again->invoices();
    ASSERT_EQ(held.count(), 2);
    EXPECT_EQ(held.activeIndex(), 1);
    EXPECT_TRUE(held.wholesaleFlags[1]);
    EXPECT_DOUBLE_EQ(lineQuantity(*held.carts[0].find(banana)), 0.7);
    EXPECT_EQ(linePrice(*held.carts[1].find(juice)), 2);
    EXPECT_EQ(columnText(*held.carts[1].find(juice), "name"), "عصير برتقال");  // names come from the products
    EXPECT_EQ(held.paidTexts[1], "");

    // Closing an invoice with lines is refused with the message; the store stays.
    again->closeDraft(1);
    EXPECT_EQ(host.errors, QStringList{"الفاتورة معلّقة: أفرغ السلة أو احفظ الفاتورة أولاً"});
    EXPECT_EQ(again->invoices().count(), 2);
}

TEST_F(TillTest, NoStoreKeepsPaidTextsAndUnreadableStoreIsIgnored) {
    auto till = makeTill();
    till->invoices().paidTexts[0] = "3";
    wait(till->load());  // nothing stored yet on this computer
    EXPECT_EQ(till->invoices().paidTexts[0], "3");
    setSetting("pos_drafts", "not json");
    wait(till->load());
    EXPECT_EQ(till->invoices().paidTexts[0], "3");
    EXPECT_EQ(till->products().size(), 4u);
}

TEST_F(TillTest, SearchFiltersAndSubmittedCodesAdd) {
    auto till = makeTill();
    till->updatePosSearch("عصير");
    EXPECT_EQ(till->visibleIds(), (std::vector<long long>{juice, apple}));  // by name
    till->updatePosSearch("مشروب");  // category
    EXPECT_EQ(till->visibleIds().size(), 2u);
    till->updatePosSearch("٤٥");  // Arabic-Indic digits of a barcode
    EXPECT_EQ(till->visibleIds(), std::vector<long long>{apple});
    EXPECT_EQ(rowId(*till->selectedCatalogProduct()), apple);
    till->clearSearch();
    EXPECT_EQ(till->visibleIds().size(), 4u);

    // A code is found whatever the category filter shows.
    till->setCategory(QStringLiteral("منظفات"));
    host.search = "١٢٣";
    wait(till->submitProductSearch("١٢٣"));
    EXPECT_EQ(lineQuantity(*till->invoices().activeCart().find(juice)), 1);
    EXPECT_EQ(host.search, "");
    EXPECT_EQ(host.searchFocus, 1);
    wait(till->submitProductSearch("   "));  // blanks do nothing
    EXPECT_TRUE(host.quickNames.isEmpty());
    EXPECT_EQ(till->invoices().activeCart().size(), 1u);
    // A product sold by weight asks for its weight.
    host.weights = {1.25};
    wait(till->submitProductSearch("789"));
    EXPECT_EQ(host.weightDialogs, 1);
    EXPECT_DOUBLE_EQ(lineQuantity(*till->invoices().activeCart().find(banana)), 1.25);
}

// Typed key by key and taken back by backspaces, the search shows what the filter shows for each
// text, with a category chosen on the way, and after a product changed elsewhere between two keys.
TEST_F(TillTest, TypingOnAndBackspacesShowWhatEachTextShows) {
    auto till = makeTill();
    auto shows = [&](const char* text) {
        till->updatePosSearch(QString::fromUtf8(text));
        return till->visibleIds();
    };
    const std::vector<long long> both{juice, apple};
    EXPECT_EQ(shows("ع"), both);
    EXPECT_EQ(shows("عص"), both);
    EXPECT_EQ(shows("عصير ب"), std::vector<long long>{juice});
    EXPECT_EQ(shows("عص"), both);
    EXPECT_EQ(shows("ع"), both);
    EXPECT_EQ(shows("4"), std::vector<long long>{apple});
    EXPECT_EQ(shows("45"), std::vector<long long>{apple});

    // A barcode changed elsewhere: the texts shown before are looked for again.
    onDb([&](Db& db) { db.exec("UPDATE products SET barcode = '4455' WHERE id = ?", {soap}); });
    wait(till->refreshChanged());
    EXPECT_EQ(shows("4"), (std::vector<long long>{soap, apple}));
    EXPECT_EQ(shows("44"), std::vector<long long>{soap});
    EXPECT_EQ(shows("4"), (std::vector<long long>{soap, apple}));

    till->setCategory(QStringLiteral("منظفات"));
    EXPECT_EQ(shows("44"), std::vector<long long>{soap});
    EXPECT_EQ(shows("4"), std::vector<long long>{soap});
    till->setCategory(std::nullopt);
    EXPECT_EQ(shows("4"), (std::vector<long long>{soap, apple}));
    EXPECT_EQ(shows(""), (std::vector<long long>{soap, juice, apple, banana}));
}

TEST_F(TillTest, QuickProduct) {
    auto till = makeTill();
    host.search = "شاي أخضر";
    host.quickProducts = {entry("شاي أخضر", "4", "2", "3.5")};
    wait(till->submitProductSearch("شاي أخضر"));
    EXPECT_EQ(host.quickNames, QStringList{"شاي أخضر"});
    ASSERT_EQ(till->invoices().activeCart().size(), 1u) << till->invoices().storeText();
    const auto& [id, line] = till->invoices().activeCart().lines().front();
    EXPECT_EQ(lineQuantity(line), 2);
    EXPECT_EQ(till->itemPrice(line), 4);
    const Row made = onDb([id = id](Db& db) { return *db.row("SELECT * FROM products WHERE id = ?", {id}); });
    EXPECT_EQ(jsonDouble(made["quantity"]), 2);
    EXPECT_EQ(jsonString(made["category"]), "عام");
    EXPECT_EQ(jsonString(made["barcode"]), "");
    EXPECT_EQ(host.search, "");
    EXPECT_NE(setting("pos_drafts").find("\"id\":" + std::to_string(id)), std::string::npos);

    // From a wedge scan of an unknown code: the code is the name to start with and the barcode.
    host.quickProducts = {entry("بسكويت", "1,5", "1")};
    wait(till->quickCreateAndAddProduct({.prefilledBarcode = QStringLiteral("٦٦٦ ")}));
    EXPECT_EQ(host.quickNames.back(), "٦٦٦");
    EXPECT_EQ(count("SELECT COUNT(*) FROM products WHERE barcode = '666' AND sale_price = 1.5"), 1);

    struct Refused {
        const char* name;
        QuickProductEntry typed;
    } refused[] = {
        {"an empty sale price", entry("قهوة", "", "1")},
        {"quantity 0", entry("قهوة", "3", "0")},
        {"a blank name", entry("  ", "3", "1")},
        {"a negative price", entry("قهوة", "-3", "1")},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.name);
        host.errors.clear();
        host.quickProducts = {r.typed};
        wait(till->quickCreateAndAddProduct());
        EXPECT_EQ(host.errors, QStringList{"أدخل اسم الصنف وسعر بيع وكمية صحيحة"});
    }
    // A barcode already used by another product: the operation's refusal, nothing added.
    host.errors.clear();
    host.quickProducts = {entry("عصير آخر", "2", "1")};
    const size_t lines = till->invoices().activeCart().size();
    wait(till->quickCreateAndAddProduct({.prefilledBarcode = QStringLiteral("123")}));
    ASSERT_EQ(host.errors.size(), 1);
    EXPECT_TRUE(host.errors[0].contains("عصير برتقال")) << host.errors[0].toStdString();
    EXPECT_EQ(till->invoices().activeCart().size(), lines);
    EXPECT_EQ(count("SELECT COUNT(*) FROM products WHERE name = 'قهوة'"), 0);
}

// A quick product confirmed in invoice 1 while the database is busy: the clerk moves to another
// invoice (a new one, or the next held one) before the product is made. Its line goes to invoice 1,
// in the till and in the file, and the invoice shown holds nothing of it.
TEST_F(TillTest, AQuickProductGoesToTheInvoiceItWasMadeFor) {
    struct Case {
        const char* name;
        std::function<void(PosState&)> meanwhile;
    } cases[] = {
        {"Ctrl+N", [](PosState& t) { t.newDraft(); }},
        {"Ctrl+PgDn", [](PosState& t) { t.selectRelativeDraft(+1); }},
    };
    int made = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setSetting("pos_drafts", "");
        auto till = makeTill();
        till->newDraft();
        till->add(*till->catalogue().find(apple));
        till->selectDraft(0);
        till->add(*till->catalogue().find(juice));
        const QString name = QStringLiteral("شاي %1").arg(++made);
        host.quickProducts = {entry(name, "4", "1")};
        std::optional<QCoro::Task<void>> creating;
        {
            DatabaseGate busy;
            creating.emplace(till->quickCreateAndAddProduct({.prefilledName = name}));
            c.meanwhile(*till);
        }
        wait(std::move(*creating));
        wait(AppDatabase::instance().run([](Db&) {}));
        const long long id = count("SELECT id FROM products WHERE name = '" + name.toStdString() + "'");
        ASSERT_NE(id, 0);
        EXPECT_NE(till->invoices().carts[0].find(id), nullptr);
        EXPECT_EQ(till->invoices().activeCart().find(id), nullptr);
        const Json stored = Json::parse(setting("pos_drafts"));
        EXPECT_EQ(jsonInt(stored["drafts"][0]["items"].back()["id"]), id);
        EXPECT_EQ(stored["drafts"][1]["items"].size(), 1u);
    }
}

TEST_F(TillTest, QuickProductNeedsTheRight) {
    AccountState employee;
    employee.memberName = "سارة";
    struct Case {
        const char* name;
        const AccountState* state;
    } cases[] = {{"nobody signed in", nullptr}};
    auto till = makeTill();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AuthService::instance().adopt(c.state);
        host.quickProducts = {entry("شاي", "4", "2")};
        wait(till->submitProductSearch("شاي"));
        EXPECT_TRUE(host.quickNames.isEmpty());
        EXPECT_TRUE(till->invoices().activeCart().empty());
    }
}

TEST_F(TillTest, DirectCheckoutPostsACashSale) {
    auto till = makeTill();
    till->add(*till->catalogue().find(juice));
    till->add(*till->catalogue().find(juice));
    till->add(*till->catalogue().find(apple));
    till->toggleWholesale();
    wait(till->directCheckout(false));
    const Row posted = sale(count("SELECT MAX(id) FROM sales"));
    EXPECT_EQ(jsonString(posted["customer_name"]), "عميل نقدي");
    EXPECT_TRUE(posted["customer_id"].is_null());
    EXPECT_EQ(jsonString(posted["payment_method"]), "نقدي");
    EXPECT_EQ(jsonString(posted["price_mode"]), "wholesale");
    EXPECT_EQ(jsonDouble(posted["total"]), 2 * 2 + 3);  // juice at wholesale, apple without one at retail
    EXPECT_EQ(jsonDouble(posted["paid"]), jsonDouble(posted["total"]));
    EXPECT_TRUE(till->invoices().activeCart().empty());
    EXPECT_TRUE(till->invoices().activeWholesale());  // the price mode stays
    EXPECT_EQ(setting("pos_drafts"), R"({"active":0,"drafts":[{"wholesale":true,"items":[]}]})");
    EXPECT_EQ(host.notices, QStringList{"تم حفظ " + columnText(posted, "invoice_no") + " نقدًا دون طباعة"});
    EXPECT_EQ(host.changes, 1);
    EXPECT_FALSE(till->saving);
    EXPECT_EQ(jsonDouble(onDb([&](Db& db) { return db.value("SELECT quantity FROM products WHERE id = ?", {juice}); })), 98);

    // An empty invoice saves nothing.
    wait(till->directCheckout(true));
    EXPECT_EQ(count("SELECT COUNT(*) FROM sales"), 1);
}

TEST_F(TillTest, DirectCheckoutPrintsAndReportsAFailingPrinter) {
    auto till = makeTill();
    int printed = 0;
    till->printSale = [&printed](Row) -> QCoro::Task<void> {
        ++printed;
        throw BadState("الطابعة غير متصلة");
        co_return;
    };
    till->add(*till->catalogue().find(juice));
    wait(till->directCheckout(true));
    // The receipt prints once the till is free again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !told.isEmpty(); }, 5000));
    EXPECT_EQ(printed, 1);
    const QString number = columnText(sale(count("SELECT MAX(id) FROM sales")), "invoice_no");
    EXPECT_EQ(told, QStringList{"حُفظت " + number + " ولم تُطبع: الطابعة غير متصلة"});
    EXPECT_TRUE(till->invoices().activeCart().empty());

    till->printSale = [](Row) -> QCoro::Task<void> { co_return; };
    till->add(*till->catalogue().find(juice));
    wait(till->directCheckout(true));
    ASSERT_TRUE(QTest::qWaitFor([&] { return told.size() == 2; }, 5000));
    const QString second = columnText(sale(count("SELECT MAX(id) FROM sales")), "invoice_no");
    EXPECT_EQ(told.back(), "تم حفظ " + second + " وطباعتها");
}

TEST_F(TillTest, TheTillIsFreeOnceTheSaleIsSavedAndReceiptsPrintBehindItInSaleOrder) {
    auto till = makeTill();
    QStringList printed;
    std::vector<std::shared_ptr<QPromise<void>>> printing;  // each receipt ends when the test says
    till->printSale = [&](Row sale) -> QCoro::Task<void> {
        printed << columnText(sale, "invoice_no");
        auto done = std::make_shared<QPromise<void>>();
        done->start();
        printing.push_back(done);
        QFuture<void> future = done->future();
        co_await qCoro(future).waitForFinished();
    };
    auto lastNumber = [&] { return columnText(sale(count("SELECT MAX(id) FROM sales")), "invoice_no"); };
    auto saved = [&](long long sales) {
        return QTest::qWaitFor([&] { return !till->saving && count("SELECT COUNT(*) FROM sales") == sales; }, 5000);
    };

    till->add(*till->catalogue().find(juice));
    till->add(*till->catalogue().find(juice));
    startDetached(till->directCheckout(true));
    ASSERT_TRUE(saved(1)) << "the till waits for its printer";
    const QString first = lastNumber();
    EXPECT_EQ(printed, QStringList{first});
    EXPECT_EQ(host.searchFocus, 1);

    // The next customer at once: the sale holds only its own line, its receipt waits its turn.
    till->add(*till->catalogue().find(apple));
    startDetached(till->directCheckout(true));
    ASSERT_TRUE(saved(2));
    const QString second = lastNumber();
    EXPECT_EQ(count("SELECT COUNT(*) FROM sale_items WHERE sale_id = (SELECT MAX(id) FROM sales)"), 1);
    EXPECT_EQ(count("SELECT product_id FROM sale_items WHERE sale_id = (SELECT MAX(id) FROM sales)"), apple);
    EXPECT_TRUE(till->invoices().activeCart().empty());
    EXPECT_EQ(printed, QStringList{first});
    EXPECT_TRUE(host.notices.isEmpty());
    EXPECT_TRUE(told.isEmpty());
    EXPECT_EQ(host.searchFocus, 2);

    // The outcomes come later, in order, to the message bar only: no focus taken, no popup.
    printing[0]->finish();
    ASSERT_TRUE(QTest::qWaitFor([&] { return printed.size() == 2; }, 5000));
    EXPECT_EQ(printed, QStringList({first, second}));
    EXPECT_EQ(told, QStringList{"تم حفظ " + first + " وطباعتها"});
    printing[1]->finish();
    ASSERT_TRUE(QTest::qWaitFor([&] { return told.size() == 2; }, 5000));
    EXPECT_EQ(told.back(), "تم حفظ " + second + " وطباعتها");
    EXPECT_TRUE(host.notices.isEmpty());
    EXPECT_EQ(host.searchFocus, 2);
    EXPECT_TRUE(host.completed.isEmpty());
    EXPECT_TRUE(host.errors.isEmpty());
}

// The completion dialog's "حفظ وطباعة" behind a receipt that has not ended: its sale-completed
// dialog opens once the sale is saved, the till takes the next sale at once once the dialog is
// closed, and the receipt's outcome is told in the dialog while it is open, else in the bar.
TEST_F(TillTest, ACompletionDialogsSaleFreesTheTillOnceSavedAndItsReceiptIsToldWhereTheClerkIs) {
    struct Case {
        const char* name;
        bool closedFirst;  // the sale-completed dialog is closed before its receipt ends
        bool fails;
        const char* dialog;  // what the dialog shows after the number, quantity and total
        bool told;           // the outcome reaches the message bar
    } cases[] = {
        {"fails while the dialog is open", false, true, " failed", false},
        {"prints while the dialog is open", false, false, "", false},
        {"fails after the dialog closed", true, true, "", true},
        {"prints after the dialog closed", true, false, "", true},
    };
    auto till = makeTill();
    // Receipts that end when the test says, each failing with its text or printing (none).
    struct Receipt {
        QString number;
        std::shared_ptr<QPromise<void>> done;
        std::optional<QString> failure;
    };
    std::vector<Receipt> receipts;
    till->printSale = [&](Row sale) -> QCoro::Task<void> {
        auto done = std::make_shared<QPromise<void>>();
        done->start();
        receipts.push_back({columnText(sale, "invoice_no"), done, std::nullopt});
        const size_t index = receipts.size() - 1;
        QFuture<void> future = done->future();
        co_await qCoro(future).waitForFinished();
        if (receipts[index].failure) throw BadState(receipts[index].failure->toStdString());
    };
    auto lastNumber = [&] { return columnText(sale(count("SELECT MAX(id) FROM sales")), "invoice_no"); };
    const QString failure = "الطابعة غير متصلة";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const long long before = count("SELECT COUNT(*) FROM sales");
        told.clear();
        // A receipt ahead that has not ended (it fails: its notice stands on its own).
        const size_t ahead = receipts.size();
        till->add(*till->catalogue().find(juice));
        wait(till->directCheckout(true));
        const QString aheadNumber = lastNumber();
        ASSERT_TRUE(QTest::qWaitFor([&] { return receipts.size() == ahead + 1; }, 5000));

        till->add(*till->catalogue().find(apple));
        host.completions = {CompletionChoice{.print = true}};
        const qsizetype dialogs = host.completed.size();
        startDetached(till->checkout());
        ASSERT_TRUE(QTest::qWaitFor([&] { return host.completed.size() == dialogs + 1; }, 5000))
            << "the sale-completed dialog waits for the receipt ahead";
        const QString number = lastNumber();
        EXPECT_EQ(count("SELECT COUNT(*) FROM sales"), before + 2);
        EXPECT_EQ(host.completed.back(), number + " 1 3");
        EXPECT_FALSE(till->saving);
        EXPECT_FALSE(till->checkingOut);
        EXPECT_TRUE(till->invoices().activeCart().empty());

        if (c.closedFirst) host.saleCompletedOpen = false;
        // The next customer's sale is taken at once.
        till->add(*till->catalogue().find(juice));
        wait(till->directCheckout(false));
        EXPECT_EQ(count("SELECT COUNT(*) FROM sales"), before + 3);
        EXPECT_FALSE(host.notices.contains("يُحفظ البيع السابق، أعد الحفظ بعد لحظة"));
        EXPECT_EQ(receipts.size(), ahead + 1);  // its receipt waits its turn

        receipts[ahead].failure = failure;
        receipts[ahead].done->finish();
        ASSERT_TRUE(QTest::qWaitFor([&] { return receipts.size() == ahead + 2; }, 5000));
        EXPECT_EQ(receipts[ahead + 1].number, number);
        if (c.fails) receipts[ahead + 1].failure = failure;
        receipts[ahead + 1].done->finish();
        ASSERT_TRUE(QTest::qWaitFor([&] { return TillReceipts::instance().waiting().isEmpty(); }, 5000));
        EXPECT_EQ(host.completed.back(), number + " 1 3" + c.dialog);
        QStringList expected{"حُفظت " + aheadNumber + " ولم تُطبع: " + failure};
        if (c.told) {
            expected << (c.fails ? "حُفظت " + number + " ولم تُطبع: " + failure
                                 : "تم حفظ " + number + " وطباعتها");
        }
        EXPECT_EQ(told, expected);
        host.saleCompletedOpen = false;
    }
    EXPECT_TRUE(host.errors.isEmpty()) << host.errors.join(' ').toStdString();
}

TEST_F(TillTest, ASavePressedWhileASaleIsSavedSaysSoAndSavesNothingMore) {
    auto till = makeTill();
    till->add(*till->catalogue().find(juice));
    auto firstSave = till->directCheckout(false);  // its save is on the database thread
    ASSERT_TRUE(till->saving);
    wait(till->directCheckout(true));
    wait(till->checkout());
    const QString busy = "يُحفظ البيع السابق، أعد الحفظ بعد لحظة";
    EXPECT_EQ(host.notices, QStringList({busy, busy}));
    EXPECT_TRUE(host.completionRequests.empty());
    wait(std::move(firstSave));
    EXPECT_EQ(count("SELECT COUNT(*) FROM sales"), 1);
    EXPECT_FALSE(till->saving);
}

TEST_F(TillTest, RefusedSaleKeepsCartAndPaidText) {
    auto till = makeTill();
    till->add(*till->catalogue().find(apple));
    till->add(*till->catalogue().find(juice));
    till->invoices().activePaidText() = "1";
    onDb([&](Db& db) { db.exec("UPDATE products SET active = 0 WHERE id = ?", {juice}); });
    wait(till->directCheckout(false));
    EXPECT_EQ(host.errors, QStringList{"Bad state: أحد المنتجات غير موجود أو غير فعال"});
    // The line of the product no longer on sale leaves; the rest stays as it was.
    EXPECT_EQ(till->invoices().activeCart().ids(), std::vector<long long>{apple});
    EXPECT_EQ(till->invoices().activePaidText(), "1");
    EXPECT_FALSE(till->saving);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sales"), 0);
}

TEST_F(TillTest, CheckoutChoosesMatchesOrCreatesTheCustomer) {
    auto till = makeTill();
    struct Case {
        const char* name;
        QString paid;
        CompletionChoice choice;
        const char* customer;
        const char* method;
        double paidPosted;
    } cases[] = {
        {"a name in another letter case and blanks", "", {.name = "  ali "}, "Ali", "نقدي", 2.5},
        {"a new name", "", {.name = "Mona"}, "Mona", "نقدي", 2.5},
        {"paid 0", "0", {.name = "Ali"}, "Ali", "آجل", 0},
        {"a chosen customer", "1", {.customerId = 0}, "Ali", "آجل", 1},
        {"no name, paid in full by default", "", {}, "عميل نقدي", "نقدي", 2.5},
        {"the sheet's 0 raised to the total in the dialog", "0", {.paidText = "2.5"}, "عميل نقدي", "نقدي", 2.5},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.choice.customerId) c.choice.customerId = ali;
        till->add(*till->catalogue().find(juice));
        till->invoices().activePaidText() = c.paid;
        host.completions = {c.choice};
        wait(till->checkout());
        const Row posted = sale(count("SELECT MAX(id) FROM sales"));
        EXPECT_EQ(jsonString(posted["customer_name"]), c.customer);
        EXPECT_EQ(jsonString(posted["payment_method"]), c.method);
        EXPECT_EQ(jsonDouble(posted["paid"]), c.paidPosted);
        EXPECT_TRUE(till->invoices().activeCart().empty());
        EXPECT_EQ(till->invoices().activePaidText(), "");
        EXPECT_FALSE(till->checkingOut);
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM customers WHERE lower(name) = 'ali'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM customers WHERE name = 'Mona' AND notes = 'أضيف أثناء فاتورة بيع'"), 1);
    EXPECT_EQ(host.completionRequests.front().paidText, "2.5");
    EXPECT_EQ(host.completionRequests[2].paidText, "0");
    EXPECT_EQ(host.completed.size(), 6);

    // Closed without saving: nothing changes.
    till->add(*till->catalogue().find(juice));
    host.completions = {std::nullopt};
    wait(till->checkout());
    EXPECT_EQ(count("SELECT COUNT(*) FROM sales"), 6);
    EXPECT_EQ(till->invoices().activeCart().size(), 1u);
}

// The completion dialog's paid text is read as money: text that is no number is refused with a
// message naming the field and nothing is saved, the invoice kept; «٢» pays 2.
TEST_F(TillTest, CheckoutRefusesAPaidTextThatIsNoMoney) {
    auto till = makeTill();
    till->add(*till->catalogue().find(juice));
    host.completions = {CompletionChoice{.name = "Ali", .paidText = "صابون"}};
    wait(till->checkout());
    EXPECT_EQ(host.errors, QStringList{"اكتب في «المبلغ المدفوع» مبلغًا بالأرقام أو اتركه فارغًا"});
    EXPECT_EQ(count("SELECT COUNT(*) FROM sales"), 0);
    EXPECT_EQ(till->invoices().activeCart().size(), 1u);
    EXPECT_FALSE(till->checkingOut);
    EXPECT_FALSE(till->saving);
    host.completions = {CompletionChoice{.name = "Ali", .paidText = "٢"}};
    wait(till->checkout());
    EXPECT_EQ(jsonDouble(sale(count("SELECT MAX(id) FROM sales"))["paid"]), 2);
}

// The customer typed into the completion dialog is made by its own write before the sale: a sale
// then refused leaves the customer made.
TEST_F(TillTest, ACustomerTypedInStaysWhenTheSaleIsRefused) {
    auto till = makeTill();
    till->add(*till->catalogue().find(juice));
    onDb([&](Db& db) { db.exec("UPDATE products SET active = 0 WHERE id = ?", {juice}); });
    host.completions = {CompletionChoice{.name = "Mona"}};
    wait(till->checkout());
    EXPECT_EQ(host.errors, QStringList{"Bad state: أحد المنتجات غير موجود أو غير فعال"});
    EXPECT_EQ(count("SELECT COUNT(*) FROM customers WHERE name = 'Mona' AND notes = 'أضيف أثناء فاتورة بيع'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sales"), 0);
}

TEST_F(TillTest, AFullPaymentOfATotalJustBelowAHalfCentNeedsNoCustomer) {
    auto till = makeTill();
    till->add(*till->catalogue().find(soap));  // 10.004999999999999
    host.completions = {CompletionChoice{}};
    wait(till->checkout());
    ASSERT_EQ(host.completionRequests.size(), 1u);
    EXPECT_EQ(host.completionRequests[0].paidText, "10");
    EXPECT_EQ(host.completionRequests[0].total, 10);
    EXPECT_FALSE(completionFigures(host.completionRequests[0].total, "10", 0).unpaid);
    EXPECT_TRUE(host.errors.isEmpty()) << host.errors.join(' ').toStdString();
    const Row posted = sale(count("SELECT MAX(id) FROM sales"));
    EXPECT_EQ(jsonString(posted["payment_method"]), "نقدي");
    EXPECT_EQ(jsonString(posted["customer_name"]), "عميل نقدي");
}

TEST_F(TillTest, EnterAddsTheHighlightOrTheFirstShownOrSearches) {
    auto till = makeTill();
    till->addSelectedCatalogProduct();  // nothing highlighted, nothing typed: nothing
    EXPECT_TRUE(till->invoices().activeCart().empty());
    host.search = "تفاح";
    till->updatePosSearch(host.search);
    till->activateKeyboardSelection();  // typed, no highlight: the first shown product
    EXPECT_EQ(till->invoices().activeCart().ids(), std::vector<long long>{apple});
    EXPECT_EQ(till->cursor.highlight, apple);
    EXPECT_EQ(host.search, "");
    till->activateKeyboardSelection();  // the highlight stays on it: once more
    EXPECT_EQ(lineQuantity(*till->invoices().activeCart().find(apple)), 2);
    host.search = "قهوة";
    till->updatePosSearch(host.search);  // nothing shown: the text is submitted as a search
    till->activateKeyboardSelection();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !host.quickNames.isEmpty(); }));
    EXPECT_EQ(host.quickNames, QStringList{"قهوة"});

    // In the invoice pane Enter focuses the selected line's editor; the quantity keys step it.
    till->cursor = {.selection = apple, .invoicePane = true};
    till->activateKeyboardSelection();
    EXPECT_EQ(host.editorFocus, std::vector<long long>{apple});
    till->arrowLeft();
    EXPECT_EQ(lineQuantity(*till->invoices().activeCart().find(apple)), 1);
    till->arrowLeft();  // never below 1, never removed
    EXPECT_EQ(lineQuantity(*till->invoices().activeCart().find(apple)), 1);
    till->cursor.selection = 999;  // no line: the pane is left
    till->activateKeyboardSelection();
    EXPECT_FALSE(till->cursor.invoicePane);
}
