// The purchase list and the purchase return page offscreen: pages of 60 over 61 purchases, the
// actions menu of an employee, a confirmed delete, a failing print, returns typed by keys, and the
// purchase editor opened from the menu and from the add button.
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>

#include <stdexcept>

#include "business/business_service.h"
#include "catalogue/purchase_editor_page.h"
#include "catalogue/purchase_return_page.h"
#include "catalogue/purchases_page.h"
#include "common/async.h"
#include "database/app_database.h"
#include "support/page_test.h"
#include "ui/formatting.h"
#include "ui/invoice_lines.h"
#include "ui/paged_loader.h"
#include "ui/row_list.h"
#include "ui/sheet_dialog.h"

using namespace tpos;
using namespace tpos::test;

namespace {

// Builds purchases through BusinessService, then drives the list, its sheet, its menu and the
// return page as a user would, and reads the outcome from the database and the widgets. SetUp
// swaps the shared printing hooks for fakes and saves one supplier whose id the purchases use. The
// helpers chain: open() gives a loaded list, sheetOf() opens the sheet of its first row, menuOf()
// opens that sheet's menu, and choose() picks an entry by keys. Work finishes later on the event
// loop, so a test waits with until() before it reads a result.
class PurchasesPagesTest : public PageTest {
protected:
    void SetUp() override {
        PageTest::SetUp();
        // printing() hands out a reference to state shared beyond this test, so the copy is taken
        // before the next line overwrites it.
        saved = PurchasesPage::printing();
        PurchasesPage::printing() = {.print = [](Row) -> QCoro::Task<void> {
                                         throw std::runtime_error("Exception: no printer");
                                         // Never reached, but a co_return in the body is what
                                         // makes the lambda a coroutine. The throw then ends up in
                                         // the returned task and surfaces where the task is
                                         // awaited, not at the call.
                                         co_return;
                                     },
                                     .share = [](Row) -> QCoro::Task<SharedCopy> { co_return SharedCopy{.shown = true}; }};
        // The name given here is the one that the sheet title and the editor's supplier field are
        // checked against.
        supplierId = wait(BusinessService::instance().saveParty({.party = Json{{"name", "مورد"}}, .type = "supplier"}));
    }
    void TearDown() override {
        // Puts the real hooks back, otherwise the fake that throws would stay in place for
        // whatever test runs next in the process.
        PurchasesPage::printing() = saved;
        PageTest::TearDown();
    }

    // Gives no quantity, so the stock starts at 0 and what a test later reads comes from its
    // purchases alone.
    long long product(const std::string& name) {
        return wait(BusinessService::instance().saveProduct({.product = Json{{"name", name}, {"sale_price", 20.0}}}));
    }
    // Goes through the service, so the stock moves as well as the purchase tables. With paid left
    // at 0 the whole total stays owed to the supplier.
    long long purchase(std::vector<Json> items, double paid = 0) {
        const Json result = wait(BusinessService::instance().createPurchase(
            {.items = std::move(items), .paid = paid, .supplierId = supplierId}));
        return jsonInt(result["id"]);
    }
    static Json line(long long productId, double quantity, double cost) {
        return Json{{"product_id", productId}, {"quantity", quantity}, {"cost_price", cost}};
    }
    // Reads the row afresh, in the form the return page takes. at(0) throws when the id matches no
    // purchase, which fails the test at once.
    Row purchaseRow(long long id) { return rows("SELECT * FROM purchases WHERE id = ?", {id}).at(0); }
    // A purchase made and deleted: the next purchase is numbered 1 in row 2, so a screen that names
    // it by its row id shows.
    void purchaseMadeAndDeleted() {
        // Uses a product of its own, so the stock and the purchase lines of the products under
        // test stay untouched.
        const long long gone = purchase({line(product("عابر"), 1, 1)});
        wait(BusinessService::instance().deletePurchase({.id = gone}));
    }
    // Takes the number of rows expected after the first load. Both conditions are needed: the
    // count could be right while a load is still running. It uses EXPECT because a fatal ASSERT
    // can't be used in a function that returns a value.
    PurchasesPage* open(size_t rows) {
        auto* page = push<PurchasesPage>();
        EXPECT_TRUE(until([&] { return !page->loader().loading() && page->loader().rows().size() == rows; }));
        return page;
    }
    // Opens the sheet by keyboard: the list needs the focus and a current row before Return means
    // anything. It takes row 0, so a test that wants a certain purchase must have it first in the
    // list.
    SheetDialog* sheetOf(PurchasesPage* page) {
        page->list()->setFocus();
        page->list()->setCurrentIndex(page->list()->model()->index(0, 0));
        QTest::keyClick(page->list(), Qt::Key_Return);
        return openPopup(QStringLiteral("invoiceSheet"));
    }
    QMenu* menuOf(SheetDialog* sheet) {
        QTest::mouseClick(sheet->findChild<QToolButton*>(QStringLiteral("invoiceMenuButton")), Qt::LeftButton);
        // The menu opens some time after the click, and another kind of popup may be active
        // meanwhile, so the wait is for a QMenu and not for just any popup. If none comes, the
        // cast below gives null.
        EXPECT_TRUE(until([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; }));
        return qobject_cast<QMenu*>(QApplication::activePopupWidget());
    }
    static QStringList entries(QMenu* menu) {
        QStringList texts;
        for (QAction* action : menu->actions()) texts << action->text();
        return texts;
    }
    // Walks to the entry by keys. A freshly opened menu has no active entry, so the first Down
    // lands on index 0 and an entry at index 3 takes four. Each action counts as one step, so the
    // menu must have no separator before the entry, since Down skips those.
    void choose(QMenu* menu, const QString& entry) {
        const int index = static_cast<int>(entries(menu).indexOf(entry));
        // An absent entry gives -1; the loop would then press no Down and Return would still go to
        // the menu. The ASSERT leaves only this helper, so the calling test carries on after the
        // failure.
        ASSERT_GE(index, 0) << entry.toStdString();
        for (int i = 0; i <= index; ++i) QTest::keyClick(menu, Qt::Key_Down);
        QTest::keyClick(menu, Qt::Key_Return);
    }

    // The hooks as they were before SetUp, held until TearDown.
    InvoicePrinting saved;
    long long supplierId = 0;
};

}  // namespace

TEST_F(PurchasesPagesTest, PagesOfSixtyThenTheLastRowAndNoProgress) {
    // Writes the rows straight into the table to control number, amounts and time. The supplier id
    // is copied into the lambda, so the database job needs nothing from the fixture.
    wait(AppDatabase::instance().run([id = supplierId](Db& db) {
        Transaction tx(db);
        for (int i = 1; i <= 61; ++i) {
            char at[32];
            // Gives each row its own time, one second apart: row 1 is at 10:00:01, row 60 at
            // 10:01:00 and row 61 at 10:01:01. The newest is therefore P-61, which the list must
            // show first.
            std::snprintf(at, sizeof at, "2026-03-01T10:%02d:%02d", i / 60, i % 60);
            db.exec("INSERT INTO purchases (invoice_no, supplier_id, supplier_name, total, paid, created_at) "
                    "VALUES (?, ?, 'مورد', 10, 4, ?)",
                    {"P-" + std::to_string(i), id, std::string(at)});
        }
        tx.commit();
    }));
    PurchasesPage* page = open(60);
    RowListModel* model = page->list()->rowModel();
    // 61 here is the 60 loaded purchases plus the progress line. After the second page the same
    // count stands for 61 purchases and no progress line, which is why showsProgress() is checked
    // beside it.
    EXPECT_EQ(model->rowCount(), 61);
    EXPECT_TRUE(model->showsProgress());
    // The rest is the total 10 less the 4 paid. The text sits in a right-to-left isolate (U+2067)
    // with the amount in a left-to-right one (U+2066), so two closing U+2069 end it.
    EXPECT_EQ(model->lineAt(0).trailingLink, QStringLiteral("\u2067متبقي \u2066") + money(6) + QStringLiteral("\u2069\u2069"));
    // The line shows the number, its letters kept in the order they are typed.
    EXPECT_EQ(model->lineAt(0).leading, QStringLiteral("\u2066P-61\u2069"));
    QScrollBar* bar = page->list()->verticalScrollBar();
    // The range is 0 until the list is laid out. Setting the bar to its maximum before that would
    // change nothing, so no scroll would happen and the second page would not be asked for.
    ASSERT_TRUE(until([&] { return bar->maximum() > 0; }));
    bar->setValue(bar->maximum());
    ASSERT_TRUE(until([&] { return !page->loader().loading() && page->loader().rows().size() == 61; }));
    EXPECT_FALSE(model->showsProgress());
    EXPECT_EQ(model->rowCount(), 61);

    // The search finds a purchase by its number.
    typeKeys(page->search(), QStringLiteral("P-7"));
    // P-7 picks out one purchase because no other number up to P-61 contains it; P-6 would also
    // stand inside P-60 and P-61.
    ASSERT_TRUE(until([&] { return !page->loader().loading() && page->loader().rows().size() == 1; }));
    EXPECT_EQ(page->loader().rows()[0]["invoice_no"], "P-7");
}

// What went back to the supplier, less what the supplier refunded, is no longer owed: 10 at 10
// with 30 paid, 2 sent back for 5 in cash, leave 55; a purchase paid in full shows no rest.
TEST_F(PurchasesPagesTest, TheRestCountsWhatWentBackToTheSupplier) {
    // The sum behind 55: bought for 100, 30 paid, and goods worth 2 x 10 = 20 sent back against 5
    // received, so 100 - 30 - (20 - 5).
    const long long bought = purchase({line(product("أرز"), 10, 10)}, 30);
    purchase({line(product("سكر"), 1, 10)}, 10);
    // A return names the line of the purchase, not the product, so the id has to be read back from
    // the database.
    const Json item = rows("SELECT id FROM purchase_items WHERE purchase_id = ?", {bought}).at(0)["id"];
    wait(BusinessService::instance().returnPurchase(
        {.items = {Json{{"purchase_item_id", item}, {"quantity", 2}}}, .purchaseId = bought, .refund = 5}));
    PurchasesPage* page = open(2);
    RowListModel* model = page->list()->rowModel();
    // The newer purchase comes first: row 0 is the sugar, paid 10 of 10, and its link is empty
    // instead of showing a rest of zero. Row 1 is the rice.
    EXPECT_EQ(model->lineAt(0).trailingLink, QString());
    EXPECT_EQ(model->lineAt(1).trailingLink, QStringLiteral("\u2067متبقي \u2066") + money(55) + QStringLiteral("\u2069\u2069"));
}

TEST_F(PurchasesPagesTest, AnEmployeeDeletesFromTheMenuAndTheStockGoesBack) {
    const long long sugar = product("سكر");
    purchaseMadeAndDeleted();
    const long long id = purchase({line(sugar, 5, 2)});
    // Row id and invoice number must differ here, or the titles checked below would pass whichever
    // of the two the screen used.
    ASSERT_EQ(id, 2);
    ASSERT_EQ(jsonDouble(value("SELECT quantity FROM products WHERE id = ?", {sugar})), 5.0);
    // Signed in before the page and its sheet are opened, so the menu is built for an employee.
    signIn(User::Employee);
    PurchasesPage* page = open(1);
    SheetDialog* sheet = sheetOf(page);
    EXPECT_EQ(sheet->findChild<QLabel*>("sheetTitle")->text(), QStringLiteral("فاتورة رقم 1 • مورد"));
    EXPECT_EQ(sheet->findChild<QLabel*>("sheetFooter")->text(), QStringLiteral("المدفوع ") + money(0));
    QMenu* menu = menuOf(sheet);
    // An exact comparison, so an extra entry fails too. The return entry, مرتجع, which the menu
    // has in the test of a purchase with returns, is not offered here.
    EXPECT_EQ(entries(menu), (QStringList{"طباعة", "PDF / واتساب", "تعديل", "حذف"}));
    choose(menu, QStringLiteral("حذف"));
    // The sheet has to be gone before the question is looked for; the question is a separate
    // dialog with its own object name.
    ASSERT_TRUE(popupClosed(QStringLiteral("invoiceSheet")));
    SheetDialog* question = openPopup(QStringLiteral("deleteDialog"));
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->findChild<QLabel*>("deleteMessage")->text(),
              QStringLiteral("حذف فاتورة الشراء رقم 1؟\nسيُخصم مخزونها وتعود الحسابات إلى حالتها السابقة."));
    QTest::mouseClick(question->findChild<QPushButton*>("confirmButton"), Qt::LeftButton);
    // The message marks the end of the deletion, so the database is read only after this wait.
    ASSERT_TRUE(until([&] { return message(page) == QStringLiteral("حُذفت الفاتورة وأُعيد المخزون"); }));
    EXPECT_EQ(value("SELECT COUNT(*) FROM purchases"), 0);
    // The 5 bought had raised the stock from 0 to 5, and the deletion takes the same 5 out again.
    EXPECT_EQ(jsonDouble(value("SELECT quantity FROM products WHERE id = ?", {sugar})), 0.0);
    EXPECT_TRUE(page->loader().rows().empty());

    // Nobody signed in: printing and the copy only; a failing print keeps the sheet open.
    purchase({line(sugar, 1, 2)});
    signIn(User::Nobody);
    // Lets a load that may still be running end first, so that the wait after load() sees the
    // result of the new one. The purchase above was made through the service and not from the
    // page, hence the load by hand.
    ASSERT_TRUE(until([&] { return !page->loader().loading(); }));
    startDetached(page->load());
    ASSERT_TRUE(until([&] { return !page->loader().loading() && page->loader().rows().size() == 1; }));
    sheet = sheetOf(page);
    menu = menuOf(sheet);
    EXPECT_EQ(entries(menu), (QStringList{"طباعة", "PDF / واتساب"}));
    choose(menu, QStringLiteral("طباعة"));
    // The message is looked for on the sheet, not on the page behind it. The fake threw
    // "Exception: no printer", and the prefix must not reach the user.
    ASSERT_TRUE(until([&] { return message(sheet) == QStringLiteral("تعذرت الطباعة: no printer"); }));
    EXPECT_TRUE(sheet->isVisible());
}

TEST_F(PurchasesPagesTest, AReturnByKeysShowsItsTotalAndARefundAboveItIsRefused) {
    const long long tea = product("شاي");
    const long long rice = product("أرز");
    const long long salt = product("ملح");
    purchaseMadeAndDeleted();
    const long long id = purchase({line(tea, 4, 3.5), line(rice, 3, 10), line(salt, 2, 1)});
    // The product id is enough to find the line, because each of these products was bought once in
    // this test.
    const long long saltLine = jsonInt(value("SELECT id FROM purchase_items WHERE product_id = ?", {salt}));
    // Sends back both units of salt, so that one line of the purchase has nothing left to return.
    wait(BusinessService::instance().returnPurchase(
        {.items = {Json{{"purchase_item_id", saltLine}, {"quantity", 2}}}, .purchaseId = id}));
    const long long teaLine = jsonInt(value("SELECT id FROM purchase_items WHERE product_id = ?", {tea}));
    const long long riceLine = jsonInt(value("SELECT id FROM purchase_items WHERE product_id = ?", {rice}));

    auto* page = push<PurchaseReturnPage>(purchaseRow(id));
    ASSERT_TRUE(until([&] { return page->loaded(); }));
    EXPECT_EQ(page->findChild<QLabel*>("pageTitle")->text(), QStringLiteral("مرتجع 1"));
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("returnable_%1").arg(saltLine))->text(),
              QStringLiteral("متاح للإرجاع 0 • ") + money(1));
    // With 0 left to return the salt's field is disabled, and the Enter chain below has to pass
    // over it.
    EXPECT_FALSE(page->quantityField(saltLine)->isEnabled());
    // The page puts the focus in the first quantity by itself; the test waits for that instead of
    // setting it.
    ASSERT_TRUE(until([&] { return page->quantityField(teaLine)->hasFocus(); }));
    typeKeys(page->quantityField(teaLine), QStringLiteral("2"));
    QTest::keyClick(page->quantityField(teaLine), Qt::Key_Return);
    ASSERT_TRUE(page->quantityField(riceLine)->hasFocus());
    typeKeys(page->quantityField(riceLine), QStringLiteral("1.5"));
    // 2 x 3.5 + 1.5 x 10 = 7 + 15 = 22, shown while typing, before anything is confirmed.
    EXPECT_EQ(page->findChild<QLabel*>("returnTotal")->text(), money(22));
    QTest::keyClick(page->quantityField(riceLine), Qt::Key_Return);
    // From the rice, Enter goes straight to the refund, since the salt's field between them is
    // disabled.
    ASSERT_TRUE(page->refundField()->hasFocus());
    // 23 in Arabic-Indic digits, one above the total of 22, so the field has to read these digits
    // and then refuse the amount.
    typeKeys(page->refundField(), QStringLiteral("٢٣"));

    // Taken before the refused attempt and compared after it, to show that the refusal left
    // nothing half written.
    const std::string before = dump();
    QPushButton* confirm = page->findChild<QPushButton*>("confirmReturn");
    EXPECT_EQ(confirm->text(), QStringLiteral("تأكيد مرتجع المشتريات"));
    QTest::mouseClick(confirm, Qt::LeftButton);
    ASSERT_TRUE(until([&] { return message(page) == QStringLiteral("المبلغ المسترد من المورد غير صالح"); }));
    // The message can appear before the attempt has wound up, so the data and the button are
    // looked at only once the page is no longer busy.
    ASSERT_TRUE(until([&] { return !page->busy(); }));
    EXPECT_EQ(dump(), before);
    EXPECT_TRUE(confirm->isEnabled());
    EXPECT_EQ(confirm->text(), QStringLiteral("تأكيد مرتجع المشتريات"));

    // Selects the refused 23 so that typing replaces it instead of adding to it. The new amount
    // equals the total, which shows the limit itself is allowed.
    page->refundField()->selectAll();
    typeKeys(page->refundField(), QStringLiteral("٢٢"));
    typeKeys(page->noteField(), QStringLiteral("  تالف  "));
    QTest::mouseClick(confirm, Qt::LeftButton);
    // A count of 0 means the return page has closed itself after saving.
    ASSERT_TRUE(until([&] { return navigator().pushedCount() == 0; }));
    // The salt's return is in the same table, so the newest row is taken. The note comes back
    // without the spaces typed around it.
    EXPECT_EQ(rows("SELECT total, refund_amount, note FROM purchase_returns ORDER BY id DESC LIMIT 1").at(0),
              (Row{{"total", 22.0}, {"refund_amount", 22.0}, {"note", "تالف"}}));
}

// A purchase with a return on this computer offers its edit and its deletion disabled, each with
// the reason, before anything is tried.
TEST_F(PurchasesPagesTest, APurchaseWithReturnsShowsItsEditAndDeletionDisabledWithTheReason) {
    const long long id = purchase({line(product("شاي"), 4, 3.5)});
    const long long item = jsonInt(value("SELECT id FROM purchase_items WHERE purchase_id = ?", {id}));
    // Sends back 1 of 4, so 3 can still be returned. That is why مرتجع stays enabled below while
    // edit and delete do not.
    wait(BusinessService::instance().returnPurchase({.items = {Json{{"purchase_item_id", item}, {"quantity", 1}}}, .purchaseId = id}));
    PurchasesPage* page = open(1);
    QMenu* menu = menuOf(sheetOf(page));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(entries(menu), (QStringList{"طباعة", "PDF / واتساب", "تعديل — لها مرتجعات", "مرتجع", "حذف — لها مرتجعات"}));
    QStringList disabled;
    // Collects the texts of the disabled entries, so one comparison shows both that these two are
    // disabled and that the others are not.
    for (QAction* action : menu->actions())
        if (!action->isEnabled()) disabled << action->text();
    EXPECT_EQ(disabled, (QStringList{"تعديل — لها مرتجعات", "حذف — لها مرتجعات"}));
}

// On the purchase return page Enter moves from the refund to the note, and in the note, the last
// field before the confirm button, confirms the return.
TEST_F(PurchasesPagesTest, EnterInTheReturnsNoteConfirmsIt) {
    const long long tea = product("شاي");
    const long long id = purchase({line(tea, 4, 3.5)});
    const long long teaLine = jsonInt(value("SELECT id FROM purchase_items WHERE product_id = ?", {tea}));
    auto* page = push<PurchaseReturnPage>(purchaseRow(id));
    ASSERT_TRUE(until([&] { return page->loaded() && page->quantityField(teaLine)->hasFocus(); }));
    QApplication::setActiveWindow(&window());
    // The keys are given to the window and not to a named field, so each one lands where the
    // previous Enter left the focus. A wrong move would put the text in the wrong field.
    WindowKeys keys(&window());
    keys.type(QStringLiteral("2"));
    keys.press(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    ASSERT_TRUE(page->refundField()->hasFocus());
    // 7 is the whole value of the return, 2 x 3.5, so the refund is at its upper limit.
    keys.type(QStringLiteral("7"));
    keys.press(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    ASSERT_TRUE(page->noteField()->hasFocus());
    keys.type(QStringLiteral("x"));
    keys.press(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    ASSERT_TRUE(until([&] { return navigator().pushedCount() == 0; }));
    // This return is the only one in the table, so the query needs no order.
    EXPECT_EQ(rows("SELECT total, refund_amount, note FROM purchase_returns").at(0),
              (Row{{"total", 7.0}, {"refund_amount", 7.0}, {"note", "x"}}));
}

TEST_F(PurchasesPagesTest, TheMenuCorrectsAPurchaseInTheEditorAndTheAddButtonStartsANewOne) {
    // Saved with a capital letter and searched below as "tea", so the editor's search must not
    // depend on case.
    const long long tea = product("Tea");
    const long long id = purchase({line(tea, 5, 2)});
    PurchasesPage* page = open(1);
    choose(menuOf(sheetOf(page)), QStringLiteral("تعديل"));
    PurchaseEditorPage* editor = nullptr;
    // Until the editor is pushed, the top page is the list and the cast gives null. Once it is
    // there, its loading flag says when the purchase and the cart can be read.
    ASSERT_TRUE(until([&] {
        editor = qobject_cast<PurchaseEditorPage*>(navigator().top());
        return editor != nullptr && !editor->loading;
    }));
    ASSERT_TRUE(editor->purchase.has_value());
    EXPECT_EQ(editor->supplierText()->text(), QStringLiteral("مورد"));
    ASSERT_EQ(editor->cart.ids(), std::vector<long long>{tea});

    // One more by the editor's keys, then saved fully paid.
    QApplication::setActiveWindow(&window());
    // The editor itself, and not one of its fields, holds the focus at first; the shortcut below
    // is sent to it.
    ASSERT_TRUE(until([&] { return QApplication::focusWidget() == editor; }));
    keysLanded();  // what the menu's choice started is over: the keys after it are the editor's
    QTest::keyClick(editor, Qt::Key_F, Qt::ControlModifier);
    ASSERT_EQ(QApplication::focusWidget(), editor->searchField());
    QTest::keyClicks(editor->searchField(), QStringLiteral("tea"));
    // Return on the search text adds one more tea to the cart line that is already there, taking
    // it from 5 to 6.
    QTest::keyClick(editor->searchField(), Qt::Key_Return);
    // This shortcut saves the purchase as fully paid: 6 x 2 = 12 for both total and paid, though
    // nothing was paid before.
    QTest::keyClick(editor->searchField(), Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(until([&] { return navigator().pushedCount() == 1; }));  // the list alone
    EXPECT_EQ(value("SELECT COUNT(*) FROM purchases"), 1);
    EXPECT_EQ(rows("SELECT total, paid FROM purchases WHERE id = ?", {id}).at(0),
              (Row{{"total", 12.0}, {"paid", 12.0}}));
    // The correction replaces the first 5 with 6. Booking the 6 on top of them would have left 11.
    EXPECT_EQ(jsonDouble(value("SELECT quantity FROM products WHERE id = ?", {tea})), 6.0);
    // The list had one row before the correction as well, so the count alone would be met at once.
    // The new paid amount is what shows that the list was read again.
    ASSERT_TRUE(until([&] {
        return !page->loader().loading() && page->loader().rows().size() == 1 &&
               jsonDouble(page->loader().rows().at(0).value("paid", Json())) == 12.0;
    }));

    QTest::mouseClick(page->findChild<QToolButton*>(QStringLiteral("addButton")), Qt::LeftButton);
    // The pointer still holds the page that has closed; the cast overwrites it before anything
    // reads through it.
    ASSERT_TRUE(until([&] {
        editor = qobject_cast<PurchaseEditorPage*>(navigator().top());
        return editor != nullptr && !editor->loading;
    }));
    EXPECT_FALSE(editor->purchase.has_value());
    EXPECT_TRUE(editor->cart.empty());
    ASSERT_TRUE(until([&] { return QApplication::focusWidget() == editor; }));
    editor->supplierText()->setFocus();
    // No supplier of this name exists yet, so saving has to create one from the typed text.
    QTest::keyClicks(editor->supplierText(), QStringLiteral("Fresh"));
    QTest::keyClick(editor->supplierText(), Qt::Key_F, Qt::ControlModifier);
    QTest::keyClicks(editor->searchField(), QStringLiteral("tea"));
    QTest::keyClick(editor->searchField(), Qt::Key_Return);
    QTest::keyClick(editor->searchField(), Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(until([&] { return navigator().pushedCount() == 1; }));
    // The join counts the purchase only if it is linked to a supplier row named Fresh, so a name
    // merely typed and dropped would give 0.
    EXPECT_EQ(value("SELECT COUNT(*) FROM purchases p JOIN suppliers s ON s.id = p.supplier_id WHERE s.name = 'Fresh'"),
              1);
    EXPECT_TRUE(until([&] { return !page->loader().loading() && page->loader().rows().size() == 2; }));
}
