// The sales invoice list offscreen: pages of 60 over 61 sales, a search typed during a read, a
// failed read, the overdue marks, the invoice sheet and its menu by the user's rights, and
// deletion through the keyboard.
#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSemaphore>
#include <QTimer>
#include <QToolButton>

#include <memory>
#include <stdexcept>

#include "business/business_service.h"
#include "common/async.h"
#include "common/time_text.h"
#include "database/app_database.h"
#include "backoffice/cash_page.h"
#include "printing/print_service.h"
#include "selling/sale_return_page.h"
#include "selling/sales_page.h"
#include "support/drawn_texts.h"
#include "support/page_test.h"
#include "support/typing_clock.h"
#include "support/widget_driver.h"
#include "ui/formatting.h"
#include "ui/invoice_lines.h"
#include "ui/keyboard_commands.h"
#include "ui/paged_loader.h"
#include "ui/row_list.h"
#include "ui/sheet_dialog.h"
#include "ui/theme.h"

using namespace tpos;
using namespace tpos::test;

namespace {

// 2026-05-10 at noon, local time.
TimePoint fixedNow() {
    return std::chrono::system_clock::from_time_t(QDateTime(QDate(2026, 5, 10), QTime(12, 0)).toSecsSinceEpoch());
}

class SalesPageTest : public PageTest {
protected:
    void SetUp() override {
        PageTest::SetUp();
        saved = SalesPage::printing();
        SalesPage::printing() = {.print = [this](Row sale) -> QCoro::Task<void> {
                                     printed.push_back(jsonInt(sale["id"]));
                                     co_return;
                                 },
                                 .share = [this](Row) -> QCoro::Task<SharedCopy> {
                                     if (!shared) throw std::runtime_error("Bad state: no folder");
                                     co_return *shared;
                                 }};
    }
    void TearDown() override {
        SalesPage::printing() = saved;
        PageTest::TearDown();
    }

    long long product(const std::string& name, double price, double stock) {
        Json row = {{"name", name}, {"sale_price", price}, {"cost_price", 1.0}, {"quantity", stock}};
        return wait(BusinessService::instance().saveProduct({.product = row}));
    }
    long long customer(const std::string& name) {
        return wait(BusinessService::instance().saveParty({.party = Json{{"name", name}}, .type = "customer"}));
    }
    long long sale(std::optional<long long> customerId, long long productId, double quantity, double paid,
                   std::optional<std::string> due = std::nullopt) {
        Json item = {{"product_id", productId}, {"quantity", quantity}};
        const Json result = wait(BusinessService::instance().saveSale({.customerId = customerId,
                                                                       .customerName = customerId ? "سامر" : "عميل نقدي",
                                                                       .items = {item},
                                                                       .paid = paid,
                                                                       .paymentMethod = "آجل",
                                                                       .priceMode = "retail",
                                                                       .dueDate = due}));
        return jsonInt(result["id"]);
    }
    // A walk-in sale made and deleted: the next sale is numbered 1 in row 2, so a screen that
    // names it by its row id shows.
    void saleMadeAndDeleted(long long productId) {
        const long long gone = sale(std::nullopt, productId, 1, 100);
        wait(BusinessService::instance().deleteSale({.id = gone}));
    }
    // Sales INV-001 ... made a minute apart, so the last is the newest.
    void fillSales(int count) {
        wait(AppDatabase::instance().run([count](Db& db) {
            Transaction tx(db);
            for (int i = 1; i <= count; ++i) {
                char number[16];
                std::snprintf(number, sizeof number, "INV-%03d", i);
                db.exec("INSERT INTO sales (invoice_no, customer_name, total, paid, payment_method, created_at) "
                        "VALUES (?, 'زبون', 10, 10, 'نقدي', ?)",
                        {std::string(number), "2026-03-01T" + std::to_string(10 + i / 60) + ":" +
                                                  (i % 60 < 10 ? "0" : "") + std::to_string(i % 60) + ":00"});
            }
            tx.commit();
        }));
    }
    SalesPage* open(size_t rows) {
        SalesPage* page = push<SalesPage>();
        EXPECT_TRUE(until([&] { return !page->loader().loading() && page->loader().rows().size() == rows; }));
        return page;
    }
    // Enter on a row opens its sheet.
    SheetDialog* sheetOf(SalesPage* page, int row) {
        page->list()->setFocus();
        page->list()->setCurrentIndex(page->list()->model()->index(row, 0));
        QTest::keyClick(page->list(), Qt::Key_Return);
        return openPopup(QStringLiteral("invoiceSheet"));
    }
    // Opens the sheet's menu and returns it (the texts of its entries are read from it).
    QMenu* menuOf(SheetDialog* sheet) {
        QTest::mouseClick(sheet->findChild<QToolButton*>(QStringLiteral("invoiceMenuButton")), Qt::LeftButton);
        EXPECT_TRUE(until([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; }));
        return qobject_cast<QMenu*>(QApplication::activePopupWidget());
    }
    static QStringList entries(QMenu* menu) {
        QStringList texts;
        for (QAction* action : menu->actions()) texts << action->text();
        return texts;
    }
    // Chooses the menu's entry by keys: down to it, then Enter.
    void choose(QMenu* menu, const QString& entry) {
        const int index = static_cast<int>(entries(menu).indexOf(entry));
        ASSERT_GE(index, 0) << entry.toStdString();
        for (int i = 0; i <= index; ++i) QTest::keyClick(menu, Qt::Key_Down);
        QTest::keyClick(menu, Qt::Key_Return);
    }

    InvoicePrinting saved;
    std::vector<long long> printed;
    std::optional<SharedCopy> shared;  // none: sharing fails
};

}  // namespace

TEST_F(SalesPageTest, PagesOfSixtyThenTheLastRowAndNoProgress) {
    fillSales(61);
    SalesPage* page = open(60);
    RowListModel* model = page->list()->rowModel();
    EXPECT_EQ(model->rowCount(), 61);  // 60 rows and the progress row
    EXPECT_TRUE(model->showsProgress());
    EXPECT_EQ(model->lineAt(0).title, QStringLiteral("زبون"));
    QScrollBar* bar = page->list()->verticalScrollBar();
    ASSERT_TRUE(until([&] { return bar->maximum() > 0; }));
    bar->setValue(bar->maximum());
    ASSERT_TRUE(until([&] { return !page->loader().loading() && page->loader().rows().size() == 61; }));
    EXPECT_FALSE(page->loader().hasMore());
    EXPECT_EQ(model->rowCount(), 61);
    EXPECT_FALSE(model->showsProgress());
    // Newest first; the row shows the number, its letters kept in the order they are typed.
    EXPECT_EQ(jsonString(page->loader().rows().front()["invoice_no"]), "INV-061");
    EXPECT_EQ(model->lineAt(0).leading, QStringLiteral("\u2066INV-061\u2069"));
}

TEST_F(SalesPageTest, ASearchTypedDuringAReadIsAppliedWhenItEndsAndAFailedReadLetsTheNextRun) {
    fillSales(61);
    SalesPage* page = open(60);
    auto gate = std::make_shared<QSemaphore>();
    startDetached([](std::shared_ptr<QSemaphore> held) -> QCoro::Task<void> {
        auto job = [held](Db&) { held->acquire(); };
        co_await AppDatabase::instance().run(std::move(job));
    }(gate));
    startDetached(page->load(false));
    ASSERT_TRUE(page->loader().loading());
    auto* searchTimer = page->findChild<QTimer*>(QString(), Qt::FindDirectChildrenOnly);
    typeKeys(page->search(), QStringLiteral("INV-05"));
    // The search's reload comes due while the page is read.
    ASSERT_TRUE(until([&] { return !searchTimer->isActive(); }));
    ASSERT_TRUE(page->loader().loading());
    gate->release();
    ASSERT_TRUE(until([&] { return !page->loader().loading(); }));
    ASSERT_EQ(page->loader().rows().size(), 10u);
    for (const Row& row : page->loader().rows()) EXPECT_EQ(jsonString(row["invoice_no"]).rfind("INV-05", 0), 0u);

    // A read that fails leaves the list as it was and the next one runs.
    std::vector<std::string> failures;
    const DetachedErrorHandler before = setDetachedErrorHandler([&](std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            failures.push_back(e.what());
        }
    });
    exec("ALTER TABLE sales RENAME TO sales_away");
    typeKeys(page->search(), QStringLiteral("1"));
    ASSERT_TRUE(until([&] { return failures.size() == 1 && !page->loader().loading(); }));
    EXPECT_EQ(page->loader().rows().size(), 10u);
    exec("ALTER TABLE sales_away RENAME TO sales");
    page->search()->selectAll();
    typeKeys(page->search(), QStringLiteral("INV-06"));
    ASSERT_TRUE(until([&] { return !page->loader().loading() && page->loader().rows().size() == 2u; }));
    setDetachedErrorHandler(before);
}

TEST_F(SalesPageTest, OverdueIsAnUnpaidRestDueBeforeToday) {
    setClockForTesting(fixedNow);
    const long long samer = customer("سامر");
    const long long juice = product("عصير", 10, 50);
    const long long yesterday = sale(samer, juice, 1, 0, "2026-05-09");
    const long long today = sale(samer, juice, 1, 0, "2026-05-10");
    const long long settled = sale(samer, juice, 1, 0, "2026-05-09");
    wait(BusinessService::instance().customerPayment({.amount = 10, .customerId = samer, .saleIds = {settled}}));
    SalesPage* page = open(3);
    std::map<long long, ListLine> lines;
    for (int i = 0; i < 3; ++i) lines[jsonInt(page->loader().rows()[i]["id"])] = page->list()->rowModel()->lineAt(i);
    EXPECT_EQ(lines[yesterday].subtitleColor, theme::red);
    EXPECT_EQ(lines[yesterday].trailingLink, QStringLiteral("\u2067متبقي \u2066") + money(10) + QStringLiteral("\u2069\u2069"));
    EXPECT_EQ(lines[yesterday].trailingLinkColor, theme::red);
    EXPECT_EQ(lines[today].subtitleColor, theme::grey);
    EXPECT_EQ(lines[today].trailingLink, QStringLiteral("\u2067متبقي \u2066") + money(10) + QStringLiteral("\u2069\u2069"));
    EXPECT_EQ(lines[settled].subtitleColor, theme::grey);
    EXPECT_EQ(lines[settled].trailingLink, QString());
    EXPECT_EQ(lines[today].trailing, money(10));
}

// A credit sale of 20 of which 9 came back without cash is still owed 11; one whose return was
// all refunded still owes what it owed.
TEST_F(SalesPageTest, TheRestCountsWhatItsReturnsCredited) {
    const long long samer = customer("سامر");
    const long long gum = product("علكة", 1, 100);
    const long long credited = sale(samer, gum, 20, 0);
    const long long refunded = sale(samer, gum, 20, 0);
    const auto takeBack = [&](long long saleId, double refund) {
        const Json line = wait(AppDatabase::instance().run(
            [saleId](Db& db) { return db.value("SELECT id FROM sale_items WHERE sale_id = ?", {saleId}); }));
        wait(BusinessService::instance().returnSale(
            {.items = {Json{{"sale_item_id", line}, {"quantity", 9}}}, .refund = refund, .saleId = saleId}));
    };
    takeBack(credited, 0);
    takeBack(refunded, 9);
    SalesPage* page = open(2);
    std::map<long long, ListLine> lines;
    for (int i = 0; i < 2; ++i) lines[jsonInt(page->loader().rows()[i]["id"])] = page->list()->rowModel()->lineAt(i);
    EXPECT_EQ(lines[credited].trailingLink, QStringLiteral("\u2067متبقي \u2066") + money(11) + QStringLiteral("\u2069\u2069"));
    EXPECT_EQ(lines[refunded].trailingLink, QStringLiteral("\u2067متبقي \u2066") + money(20) + QStringLiteral("\u2069\u2069"));
    screenshot(QStringLiteral("sales-list-rest.png"));
}

TEST_F(SalesPageTest, TheSheetShowsTheLinesAndItsMenuFollowsTheRights) {
    const long long juice = product("عصير", 2.5, 50);
    saleMadeAndDeleted(juice);
    const long long id = sale(std::nullopt, juice, 3, 7.5);
    SalesPage* page = open(1);

    const struct {
        User user;
        bool mayDelete;
        QStringList menu;
    } cases[] = {
        {User::Owner, true, {"طباعة", "PDF / واتساب", "تعديل", "مرتجع"}},
        {User::Employee, true, {"طباعة", "PDF / واتساب", "تعديل"}},
        {User::Nobody, false, {"طباعة", "PDF / واتساب"}},
    };
    for (const auto& c : cases) {
        signIn(c.user);
        EXPECT_EQ(page->list()->rowModel()->lineAt(0).actionEnabled, c.mayDelete);
        SheetDialog* sheet = sheetOf(page, 0);
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(sheet->findChild<QLabel*>("sheetTitle")->text(), QStringLiteral("فاتورة رقم 1"));
        EXPECT_EQ(sheet->findChild<QLabel*>("sheetFooter")->text(), QStringLiteral("إجمالي القطع: 3"));
        EXPECT_EQ(sheet->findChild<QLabel*>("sheetTotal")->text(), money(7.5));
        const ListLine line = sheet->findChild<RowListView*>("invoiceLines")->rowModel()->lineAt(0);
        EXPECT_EQ(line.subtitle, QStringLiteral("3 × ") + money(2.5));
        QMenu* menu = menuOf(sheet);
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(entries(menu), c.menu);
        QTest::keyClick(menu, Qt::Key_Escape);
        QTest::keyClick(sheet, Qt::Key_Escape);
        ASSERT_TRUE(popupClosed(QStringLiteral("invoiceSheet")));
    }

    // Printing keeps the sheet open and says so on it; a failed copy shows its cleaned text.
    signIn(User::Owner);
    SheetDialog* sheet = sheetOf(page, 0);
    choose(menuOf(sheet), QStringLiteral("طباعة"));
    ASSERT_TRUE(until([&] { return message(sheet) == QStringLiteral("تم إرسال الفاتورة إلى الطابعة"); }));
    EXPECT_EQ(printed, std::vector<long long>{id});
    EXPECT_TRUE(sheet->isVisible());
    // A new sheet: its own message bar.
    QTest::keyClick(sheet, Qt::Key_Escape);
    ASSERT_TRUE(popupClosed(QStringLiteral("invoiceSheet")));
    sheet = sheetOf(page, 0);
    choose(menuOf(sheet), QStringLiteral("PDF / واتساب"));
    ASSERT_TRUE(until([&] { return message(sheet) == QStringLiteral("تعذرت مشاركة PDF: no folder"); }));
    // The copy saved while its folder could not be opened: where it was saved is said instead.
    shared = SharedCopy{.path = QStringLiteral("/home/shop/Documents/sale-1.pdf"), .shown = false};
    QTest::keyClick(sheet, Qt::Key_Escape);
    ASSERT_TRUE(popupClosed(QStringLiteral("invoiceSheet")));
    sheet = sheetOf(page, 0);
    choose(menuOf(sheet), QStringLiteral("PDF / واتساب"));
    ASSERT_TRUE(until([&] {
        return message(sheet).startsWith(QStringLiteral("تم حفظ ")) &&
               message(sheet).contains(QStringLiteral("/home/shop/Documents/sale-1.pdf"));
    }));
    // The path reads as it is written, though the sentence around it runs right to left.
    auto* bar = sheet->window()->findChild<QLabel*>(QStringLiteral("messageBar"));
    ASSERT_NE(bar, nullptr);
    screenshot(QStringLiteral("saved-copy-path.png"));
    EXPECT_TRUE(drawnLines(bar).join(u'|').contains(QStringLiteral("/home/shop/Documents/sale-1.pdf")))
        << drawnLines(bar).join(u'|').toStdString();
}

// The sheet's count of pieces counts each line's pieces: a carton of tea (12) and two cartons of
// juice sold by the carton of 24 are 60 pieces.
TEST_F(SalesPageTest, TheSheetsPiecesCountTheCartonsPieces) {
    const long long tea = product("شاي", 12, 120);
    const long long juice = wait(BusinessService::instance().saveProduct(
        {.product = Json{{"name", "عصير"}, {"sale_price", 24.0}, {"cost_price", 1.0}, {"quantity", 240.0},
                         {"sale_unit", "كرتون"}, {"sale_factor", 24.0}}}));
    const Json tea12 = {{"product_id", tea}, {"quantity", 1}, {"conversion_factor", 12}, {"price", 144}};
    const Json juice2 = {{"product_id", juice}, {"quantity", 2}};
    wait(BusinessService::instance().saveSale({.customerName = "عميل نقدي",
                                               .items = {tea12, juice2},
                                               .paid = 192,
                                               .paymentMethod = "نقدي",
                                               .priceMode = "retail"}));
    SalesPage* page = open(1);
    SheetDialog* sheet = sheetOf(page, 0);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->findChild<QLabel*>("sheetFooter")->text(), QStringLiteral("إجمالي القطع: 60"));
}

TEST_F(SalesPageTest, AReturnFromTheMenuClosesTheSheetAndReloadsTheListWhenPosted) {
    const long long samer = customer("سامر");
    const long long juice = product("عصير", 10, 50);
    sale(samer, juice, 4, 0);
    SalesPage* page = open(1);
    choose(menuOf(sheetOf(page, 0)), QStringLiteral("مرتجع"));
    ASSERT_TRUE(popupClosed(QStringLiteral("invoiceSheet")));
    ASSERT_TRUE(until([&] { return qobject_cast<SaleReturnPage*>(navigator().top()) != nullptr; }));
    auto* returns = static_cast<SaleReturnPage*>(navigator().top());
    ASSERT_TRUE(until([&] { return returns->loaded(); }));
    const long long item = jsonInt(value("SELECT id FROM sale_items"));
    typeKeys(returns->quantityField(item), QStringLiteral("1"));
    fillSales(1);  // shows once the list reads its first page again
    QTest::mouseClick(returns->findChild<QPushButton*>("confirmReturn"), Qt::LeftButton);
    ASSERT_TRUE(until([&] { return navigator().top() == page; }));
    ASSERT_TRUE(until([&] { return !page->loader().loading() && page->loader().rows().size() == 2; })) << page->loader().rows().size() << " " << page->loader().loading();
    EXPECT_EQ(value("SELECT SUM(quantity) FROM sale_return_items"), 1.0);
}

// The program held still over the Enter that chooses "مرتجع" in the sheet's menu while the keys
// typed after it queue: the return page takes them once its lines are read, from its first field
// on, Enter moving to the refund and, there, confirming the return.
TEST_F(SalesPageTest, KeysQueuedBehindTheKeyThatOpensTheReturnLandInIt) {
    const long long samer = customer("سامر");
    const long long juice = product("عصير", 10, 50);
    sale(samer, juice, 4, 0);
    SalesPage* page = open(1);
    KeyboardCommands::instance().attach();  // as the shell does at start
    SheetDialog* sheet = sheetOf(page, 0);
    QMenu* menu = menuOf(sheet);
    ASSERT_NE(menu, nullptr);
    QApplication::setActiveWindow(sheet);  // offscreen no window manager activates it
    WindowKeys keys(sheet);
    keys.queued = true;
    for (int i = 0; i <= entries(menu).indexOf(QStringLiteral("مرتجع")); ++i) keys.press(Qt::Key_Down);
    keys.press(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    keys.type(QStringLiteral("2"));
    keys.press(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    keys.type(QStringLiteral("5"));
    keys.press(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    keys.queued = false;
    afterTheBusyMoment();
    ASSERT_TRUE(until([&] { return value("SELECT COUNT(*) FROM sale_returns") == 1; }));
    EXPECT_EQ(value("SELECT SUM(quantity) FROM sale_return_items"), 2.0);
    EXPECT_EQ(value("SELECT refund_amount FROM sale_returns"), 5.0);
    EXPECT_TRUE(until([&] { return navigator().top() == page; }));
}

// A number with a suffix of digits reads as it is written wherever it stands among Arabic words:
// the list, the sheet's title, the delete question, the cash list and the PDF copy; the search
// finds it as it is printed now and as papers printed before showed it.
TEST_F(SalesPageTest, ASuffixedNumberReadsOneWayAndIsFoundBothWays) {
    const long long juice = product("عصير", 10, 50);
    const long long id = sale(std::nullopt, juice, 1, 10);
    exec("UPDATE sales SET invoice_no = '7-8871' WHERE id = ?", {id});
    exec("UPDATE cash_entries SET description = REPLACE(description, reference, '7-8871'), reference = '7-8871'");
    fillSales(1);
    const QString number = QStringLiteral("\u20667-8871\u2069");
    SalesPage* page = open(2);
    const int row = jsonInt(page->loader().rows()[0]["id"]) == id ? 0 : 1;
    EXPECT_EQ(page->list()->rowModel()->lineAt(row).leading, number);
    SheetDialog* sheet = sheetOf(page, row);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->findChild<QLabel*>("sheetTitle")->text(), QStringLiteral("فاتورة رقم ") + number);
    QTest::keyClick(sheet, Qt::Key_Escape);
    ASSERT_TRUE(popupClosed(QStringLiteral("invoiceSheet")));
    page->list()->setFocus();
    page->list()->setCurrentIndex(page->list()->model()->index(row, 0));
    QTest::keyClick(page->list(), Qt::Key_Delete);
    SheetDialog* question = openPopup(QStringLiteral("confirm"));
    ASSERT_NE(question, nullptr);
    EXPECT_TRUE(question->findChild<QLabel*>("confirmMessage")->text().startsWith(QStringLiteral("حذف فاتورة البيع رقم ") + number + u'؟'));
    QTest::keyClick(question, Qt::Key_Escape);
    ASSERT_TRUE(popupClosed(QStringLiteral("confirm")));
    const Row stored = rows("SELECT * FROM sales WHERE id = ?", {id}).at(0);
    EXPECT_TRUE(wait(PrintService::instance().saleCopyText(stored)).contains(QStringLiteral("رقم الفاتورة: ") + number));
    const Row entry = rows("SELECT * FROM cash_entries WHERE reference = '7-8871'").at(0);
    EXPECT_EQ(cashEntryTitle(entry), QString::fromStdString(jsonString(entry["description"])).replace(QStringLiteral("7-8871"), number));
    for (const QString& typed : {QStringLiteral("7-8871"), QStringLiteral("8871-7")}) {
        SCOPED_TRACE(typed.toStdString());
        page->search()->setText(typed);
        ASSERT_TRUE(until([&] { return !page->loader().loading() && page->loader().rows().size() == 1; }));
        EXPECT_EQ(jsonInt(page->loader().rows()[0]["id"]), id);
        page->search()->clear();
        ASSERT_TRUE(until([&] { return !page->loader().loading() && page->loader().rows().size() == 2; }));
    }
}

// A sale with a return on this computer offers its edit and its deletion disabled, each with the
// reason, before anything is tried; choosing the edit opens nothing.
TEST_F(SalesPageTest, ASaleWithReturnsShowsItsEditAndDeletionDisabledWithTheReason) {
    const long long juice = product("عصير", 10, 50);
    const long long returned = sale(std::nullopt, juice, 2, 20);
    const long long item = jsonInt(value("SELECT id FROM sale_items WHERE sale_id = ?", {returned}));
    wait(BusinessService::instance().returnSale({.items = {Json{{"sale_item_id", item}, {"quantity", 1}}}, .saleId = returned}));
    SalesPage* page = open(1);
    const ListLine line = page->list()->rowModel()->lineAt(0);
    EXPECT_FALSE(line.actionEnabled);
    EXPECT_EQ(line.action, QStringLiteral("حذف — لها مرتجعات"));
    QMenu* menu = menuOf(sheetOf(page, 0));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(entries(menu), (QStringList{"طباعة", "PDF / واتساب", "تعديل — لها مرتجعات", "مرتجع"}));
    EXPECT_FALSE(menu->actions().at(2)->isEnabled());
    EXPECT_TRUE(menu->actions().at(3)->isEnabled());
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(menu->actions().at(2)).center());
    QTest::qWait(50);
    EXPECT_EQ(navigator().pushedCount(), 1);  // the list alone
}

class SalesDeleteTest : public SalesPageTest {
protected:
    void SetUp() override {
        SalesPageTest::SetUp();
        juice = product("عصير", 10, 50);
        saleMadeAndDeleted(juice);
    }
    // Delete on the sale's row, then "متابعة" in the question, which names the sale's number.
    void deleteByKeys(SalesPage* page, long long id, const QString& number) {
        const int row = jsonInt(page->loader().rows()[0]["id"]) == id ? 0 : 1;
        page->list()->setFocus();
        page->list()->setCurrentIndex(page->list()->model()->index(row, 0));
        QTest::keyClick(page->list(), Qt::Key_Delete);
        SheetDialog* question = openPopup(QStringLiteral("confirm"));
        ASSERT_NE(question, nullptr);
        EXPECT_EQ(question->findChild<QLabel*>("confirmMessage")->text(),
                  QStringLiteral("حذف فاتورة البيع رقم ") + number +
                      QStringLiteral("؟\nسيعود المخزون والحسابات إلى حالتها السابقة."));
        QTest::mouseClick(question->findChild<QPushButton*>("continueButton"), Qt::LeftButton);
    }
    long long juice = 0;
};

TEST_F(SalesDeleteTest, DeleteByKeysPutsTheStockBackAndReloads) {
    const long long id = sale(std::nullopt, juice, 3, 30);
    sale(std::nullopt, juice, 2, 20);
    SalesPage* page = open(2);
    deleteByKeys(page, id, QStringLiteral("1"));
    ASSERT_TRUE(until([&] { return message(page) == QStringLiteral("حُذفت الفاتورة وأُعيد المخزون"); }));
    EXPECT_EQ(page->loader().rows().size(), 1u);
    EXPECT_EQ(value("SELECT COUNT(*) FROM sales WHERE id = ?", {id}), 0);
    EXPECT_EQ(jsonDouble(value("SELECT quantity FROM products WHERE id = ?", {juice})), 48.0);
}

// A return made after the list was read (its row still offers the deletion): the operation refuses.
TEST_F(SalesDeleteTest, ASaleWithReturnsIsRefusedAndNothingIsReloaded) {
    const long long id = sale(std::nullopt, juice, 2, 20);
    const long long item = jsonInt(value("SELECT id FROM sale_items WHERE sale_id = ?", {id}));
    SalesPage* page = open(1);
    wait(BusinessService::instance().returnSale({.items = {Json{{"sale_item_id", item}, {"quantity", 1}}}, .saleId = id}));
    // A sale added meanwhile would show after a reload.
    fillSales(1);
    const std::string before = dump();
    deleteByKeys(page, id, QStringLiteral("1"));
    ASSERT_TRUE(until([&] { return message(page) == QStringLiteral("تعذر حذف الفاتورة: لا يمكن حذف فاتورة بيع لها مرتجعات"); }));
    wait(AppDatabase::instance().run([](Db&) {}));
    QCoreApplication::processEvents();
    EXPECT_FALSE(page->loader().loading());
    EXPECT_EQ(page->loader().rows().size(), 1u);
    EXPECT_EQ(dump(), before);
}
