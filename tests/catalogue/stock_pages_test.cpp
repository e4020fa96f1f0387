// The stock pages offscreen: the category and unit lists, the stocktake grid driven by keys with
// the stock checked afterwards, the stock value with its print choices, and the movements read a
// page at a time.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>

#include "business/business_service.h"
#include "catalogue/catalogue_fixture.h"
#include "catalogue/categories_units_page.h"
#include "catalogue/inventory_pages.h"
#include "catalogue/stocktake_page.h"
#include "common/async.h"
#include "database/app_database.h"
#include "ui/form_parts.h"
#include "ui/formatting.h"
#include "ui/paged_loader.h"
#include "ui/row_list.h"
#include "ui/sheet_dialog.h"
#include "ui/theme.h"

using namespace tpos;
using namespace tpos::test;

namespace {

// Names the widget that has the keyboard focus, or gives an empty string when none has it, so a
// wait can poll it while a dialog is still opening. The tests pair it with key() and type() below:
// first wait for the expected name, then send input to whatever holds the focus.
QString focusName() {
    QWidget* focus = QApplication::focusWidget();
    return focus == nullptr ? QString() : focus->objectName();
}

// Sends the key to the focused widget and not to one the test picked, so a focus in the wrong
// place shows up as a failure. The ASSERT leaves only this helper; the calling test goes on.
void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    QTest::keyClick(focus, key, modifiers);
}

// The same rule for text: it goes into the focused widget, so a caller waits for the right
// focusName() first.
void type(const QString& text) {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    typeKeys(focus, text);
}

}  // namespace

TEST_F(CatalogueTest, ARemovedNameCannotComeBackAndARenameIsStoredTrimmed) {
    auto* page = push<CategoriesUnitsPage>();
    ASSERT_TRUE(until([&] { return !page->loading() && !page->categories().empty(); }));
    RowListView* categories = page->list("categories");
    ASSERT_EQ(categories->rowModel()->lineAt(0).actionIcon, AppIcon::Bin);
    int stationery = -1;
    // Looks the line up by its title, so the test doesn't depend on the order of the list; -1
    // stays when the name isn't there.
    for (int i = 0; i < categories->rowModel()->rowsShown(); ++i) {
        if (categories->rowModel()->lineAt(i).title == QStringLiteral("قرطاسية")) stationery = i;
    }
    ASSERT_GE(stationery, 0);
    categories->setFocus();
    categories->setCurrentIndex(categories->model()->index(stationery, 0));
    key(Qt::Key_Delete);  // removed at once, without a question
    ASSERT_TRUE(until([&] { return page->categories().size() == 3; }));
    // Removing a category switches its row to inactive and leaves it in the table, which is what
    // makes the next step a clash of names.
    EXPECT_EQ(value("SELECT active FROM categories WHERE name_ar = 'قرطاسية'"), 0);

    page->findChild<QPushButton*>(QStringLiteral("categoriesAdd"))->setFocus();
    // Space presses the focused button, so the dialog is opened without the mouse.
    key(Qt::Key_Space);
    SheetDialog* dialog = openPopup(QStringLiteral("lookupDialog"));
    ASSERT_NE(dialog, nullptr);
    // The dialog moves the focus some time after it opens. Typing earlier would send the text to
    // whatever had the focus before.
    ASSERT_TRUE(until([] { return focusName() == "nameField"; }));
    type(QStringLiteral("قرطاسية"));
    key(Qt::Key_Return);
    ASSERT_TRUE(until([&] { return visibleMessage(page) == QStringLiteral("الاسم موجود مسبقاً"); }));
    // Together these two checks show that the refused name neither added a second row nor brought
    // the inactive one back.
    EXPECT_EQ(value("SELECT COUNT(*) FROM categories WHERE name_ar = 'قرطاسية'"), 1);
    EXPECT_EQ(value("SELECT active FROM categories WHERE name_ar = 'قرطاسية'"), 0);

    RowListView* units = page->list("units");
    const long long box = jsonInt(value("SELECT id FROM units WHERE name_ar = 'علبة'"));
    int row = -1;
    // Found by id, because the name is what is about to change.
    for (int i = 0; i < units->rowModel()->rowsShown(); ++i) {
        if (jsonInt(units->rowModel()->rowAt(i)->at("id")) == box) row = i;
    }
    units->setFocus();
    units->setCurrentIndex(units->model()->index(row, 0));
    key(Qt::Key_Return);
    dialog = openPopup(QStringLiteral("lookupDialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("dialogTitle"))->text(), QStringLiteral("تعديل"));
    ASSERT_TRUE(until([] { return focusName() == "nameField"; }));
    // The focused widget is known here only as a QWidget, so the selectAll slot is called by its
    // name. With the old text selected, typing replaces it.
    QApplication::focusWidget()->metaObject()->invokeMethod(QApplication::focusWidget(), "selectAll");
    type(QStringLiteral("  علبة صغيرة "));
    key(Qt::Key_Return);
    // Typed with two spaces before and one after, stored without them.
    ASSERT_TRUE(until([&] { return value("SELECT name_ar FROM units WHERE id = ?", {box}) == "علبة صغيرة"; }));
    // A blank name changes nothing and says nothing.
    page->findChild<QPushButton*>(QStringLiteral("unitsAdd"))->setFocus();
    key(Qt::Key_Space);
    ASSERT_NE(openPopup(QStringLiteral("lookupDialog")), nullptr);
    ASSERT_TRUE(until([] { return focusName() == "nameField"; }));
    type("   ");
    key(Qt::Key_Return);
    // Blank input closes the dialog like a normal save, so the count of units is what shows that
    // nothing was written.
    ASSERT_TRUE(popupClosed(QStringLiteral("lookupDialog")));
    EXPECT_EQ(value("SELECT COUNT(*) FROM units"), 5);
}

namespace {

// Fixture for the stocktake grid: three products with stock, and the page opened and ready for
// keys. The rows follow the order in which the products are made, so rice is row 0, cheese row 1
// and oil row 2, and the tests steer by that.
class StocktakeTest : public CatalogueTest {
protected:
    void SetUp() override {
        CatalogueTest::SetUp();
        rice = product("أرز", {{"quantity", 10.0}, {"cost_price", 2.0}, {"sale_price", 3.0}, {"category", "مواد"}});
        // The quantity has more decimals than the grid shows, 0.125 against 0.13, so writing the
        // shown text back would change the stock. The tests check that it stays exact.
        cheese = product("جبنة", {{"quantity", 0.125}, {"cost_price", 0.0417}, {"sale_price", 5.0}, {"category", "بالوزن"}});
        oil = product("زيت", {{"quantity", 7.0}, {"cost_price", 4.0}, {"sale_price", 6.0}, {"category", "مواد"}});
        page = push<StocktakePage>();
        // Loading and focus are both awaited, so each test starts with the editing cell on the
        // rice's count.
        ASSERT_TRUE(until([&] { return !page->loading() && focusName() == "stocktakeCell"; }));
    }
    // Where the editing cell is: row and editable column.
    std::pair<int, int> at() const {
        // The first column of the grid isn't editable, so 1 is taken off: grid column 1 is
        // reported as 0, the count, and grid column 3 as 2, the sale price.
        const QModelIndex index = page->grid()->currentIndex();
        return {index.row(), index.column() - 1};
    }
    // Tab leaves the grid for the confirm button, where Return presses it. The check between the
    // two keeps Return from going to a cell, where it would only move down a row.
    void confirmByKeys() {
        key(Qt::Key_Tab);
        ASSERT_EQ(focusName(), "confirmStocktake");
        key(Qt::Key_Return);
    }
    long long rice = 0, cheese = 0, oil = 0;
    StocktakePage* page = nullptr;
};

}  // namespace

TEST_F(StocktakeTest, TheMovingKeysWalkTheGridAndKeepTheFocusAtItsEdges) {
    using P = std::pair<int, int>;
    EXPECT_EQ(at(), P(0, 0));
    // Each step starts where the last one ended. The grid runs right to left, so Left goes to the
    // next column and Right goes back. Up on row 0, Return or Down on row 2, Right on column 0 and
    // Left on column 2 must leave the position as it is.
    const std::pair<Qt::Key, P> walk[] = {
        {Qt::Key_Up, {0, 0}},    {Qt::Key_Right, {0, 0}}, {Qt::Key_Down, {1, 0}}, {Qt::Key_Return, {2, 0}},
        {Qt::Key_Enter, {2, 0}}, {Qt::Key_Down, {2, 0}},  {Qt::Key_Left, {2, 1}}, {Qt::Key_Left, {2, 2}},
        {Qt::Key_Left, {2, 2}},  {Qt::Key_Up, {1, 2}},    {Qt::Key_Right, {1, 1}}, {Qt::Key_Right, {1, 0}},
    };
    for (const auto& [pressed, expected] : walk) {
        key(pressed);
        EXPECT_EQ(at(), expected) << QKeySequence(pressed).toString().toStdString();
        // Checked after each key, because a key at an edge could otherwise pass the focus on to
        // another widget.
        EXPECT_EQ(focusName(), "stocktakeCell");
    }
    auto* cell = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    // The walk ends at row 1, column 0: the cheese's count of 0.125, rounded for display.
    EXPECT_EQ(cell->text(), "0.13");
    EXPECT_EQ(cell->selectedText(), "0.13");  // typing replaces it

    // Rice and oil share a category, which is listed once.
    EXPECT_EQ(page->scopes(), (QStringList{QStringLiteral("مواد"), QStringLiteral("بالوزن")}));
    page->setScope(QStringLiteral("بالوزن"));
    ASSERT_EQ(page->visibleProducts().size(), 1u);
    EXPECT_EQ(page->visibleProducts()[0]->at("name"), "جبنة");
}

TEST_F(StocktakeTest, OneCountConfirmedChangesThatStockAloneAndSavesNoPrice) {
    // The cell's content is selected, so this replaces the 10. The comma groups thousands and must
    // be read as 1250, not as 1.25.
    type("1,250");
    EXPECT_EQ(page->cellText(rice, StocktakePage::Count), "1,250");
    confirmByKeys();
    // The page closes after a successful save. Its message is streamed only if the wait fails, to
    // show why the stocktake was refused.
    ASSERT_TRUE(until([&] { return navigator().pushedCount() == 0; })) << visibleMessage(page).toStdString();
    EXPECT_EQ(visibleMessage(&window()), QStringLiteral("تم تثبيت الجرد وتسجيل الفروقات"));
    EXPECT_EQ(value("SELECT quantity FROM products WHERE id = ?", {rice}), 1250.0);
    // Still 0.125, not the 0.13 its cell displays: a count nobody touched must not be written back
    // rounded.
    EXPECT_EQ(value("SELECT quantity FROM products WHERE id = ?", {cheese}), 0.125);
    EXPECT_EQ(value("SELECT quantity FROM products WHERE id = ?", {oil}), 7.0);
    EXPECT_EQ(value("SELECT cost_price FROM products WHERE id = ?", {cheese}), 0.0417);
    // No product edit is logged, so the prices weren't saved again just because the grid shows
    // them.
    EXPECT_EQ(value("SELECT COUNT(*) FROM audit_log WHERE action = 'edit_product'"), 0);
    // Leaves out movements with nothing in and nothing out, so only real differences are compared.
    // For the rice that is 1250 - 10 = 1240 in.
    EXPECT_EQ(rows("SELECT product_id, quantity_in, quantity_out, balance_after FROM inventory_movements "
                   "WHERE movement_type = 'stocktake' AND (quantity_in > 0 OR quantity_out > 0)"),
              (std::vector<Row>{{{"product_id", rice}, {"quantity_in", 1240.0}, {"quantity_out", 0.0},
                                 {"balance_after", 1250.0}}}));
}

TEST_F(StocktakeTest, AClearedCountRefusesEverythingBeforeAnyPriceIsSaved) {
    // Two steps left go from the count to the sale price, column 2.
    key(Qt::Key_Left);
    key(Qt::Key_Left);
    type("9");  // a new sale price for the rice
    // Back to the count column first, so that Down lands on the cheese's count and not on its sale
    // price.
    key(Qt::Key_Right);
    key(Qt::Key_Right);
    key(Qt::Key_Down);
    key(Qt::Key_Backspace);  // the cheese's count, selected whole, cleared
    confirmByKeys();
    ASSERT_TRUE(until([&] { return visibleMessage(page) == QStringLiteral("الكمية الفعلية غير صالحة"); }));
    // The page is still open, so the user can correct the count without typing the rest again.
    EXPECT_EQ(navigator().pushedCount(), 1);
    EXPECT_FALSE(page->saving());
    EXPECT_EQ(value("SELECT COUNT(*) FROM stocktakes"), 0);
    // The new price of 9 was valid on its own, yet it isn't stored, because the counts are checked
    // before any price is saved.
    EXPECT_EQ(value("SELECT sale_price FROM products WHERE id = ?", {rice}), 3.0);
    EXPECT_EQ(page->cellText(cheese, StocktakePage::Count), QString());
}

TEST_F(StocktakeTest, APriceChangedAfterASaleWritesNoStockBackOnlyTheStocktakeDoes) {
    const Json item = {{"product_id", rice}, {"cart_quantity", 3}};
    // Sold while the page is already open: the stock falls from 10 to 7, but the grid still holds
    // the 10 it loaded.
    wait(BusinessService::instance().saveSale(
        {.customerName = "عميل نقدي", .items = {item}, .paid = 9, .paymentMethod = "نقدي", .priceMode = "retail"}));
    key(Qt::Key_Left);
    key(Qt::Key_Left);
    type("4");
    confirmByKeys();
    ASSERT_TRUE(until([&] { return navigator().pushedCount() == 0; }));
    EXPECT_EQ(rows("SELECT sale_price, cost_price, quantity FROM products WHERE id = ?", {rice}).at(0),
              (Row{{"sale_price", 4.0}, {"cost_price", 2.0}, {"quantity", 10.0}}));
    EXPECT_EQ(value("SELECT COUNT(*) FROM audit_log WHERE action = 'edit_product'"), 1);
    // The 10 in comes from creating the rice with its stock. The 3 in is the stocktake raising 7
    // to 10. Had saving the price written the loaded 10 back first, there would be a second
    // adjustment and no difference of 3 left for the stocktake.
    EXPECT_EQ(rows("SELECT movement_type, quantity_in, quantity_out FROM inventory_movements WHERE product_id = ? "
                   "AND movement_type IN ('adjustment', 'stocktake')", {rice}),
              (std::vector<Row>{{{"movement_type", "adjustment"}, {"quantity_in", 10.0}, {"quantity_out", 0.0}},
                                {{"movement_type", "stocktake"}, {"quantity_in", 3.0}, {"quantity_out", 0.0}}}));
}

TEST_F(CatalogueTest, TheStockValueCountsSaleUnitsAndThePrintChoicesReachThePrint) {
    product("علبة عصير", {{"quantity", 24.0}, {"sale_factor", 12.0}, {"sale_price", 10.0}, {"cost_price", 0.5},
                          {"category", "مشروبات"}});
    product("بسكويت", {{"quantity", 3.0}, {"sale_price", 2.0}, {"cost_price", 1.0}, {"category", "حلويات"}});
    std::vector<std::pair<bool, std::optional<QString>>> printed;
    // The page takes its print action as a callback. This one only records the choices, so the
    // test sees what would be printed.
    auto* page = push<InventoryValuePage>([&](bool priceList, std::optional<QString> category) -> QCoro::Task<void> {
        printed.emplace_back(priceList, category);
        co_return;
    });
    ASSERT_TRUE(until([&] { return !page->showsProgress(); }));
    // Purchase value: 24 x 0.5 = 12 for the juice plus 3 x 1 = 3 for the biscuits.
    EXPECT_EQ(page->totals().atPurchase, 15.0);
    // The sale price is for a sale unit of 12 pieces: 24 / 12 = 2 units at 10 make 20, plus 3 x 2
    // = 6. Multiplying the pieces by the price would give 240 for the juice alone.
    EXPECT_EQ(page->totals().atSale, 26.0);
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("totalAtSale"))->text(), money(26));
    const ListLine juice = page->list()->rowModel()->lineAt(1);
    EXPECT_EQ(juice.title, QStringLiteral("علبة عصير"));
    EXPECT_EQ(juice.trailing, QStringLiteral("شراء ") + money(12));
    EXPECT_EQ(juice.trailingLink, QStringLiteral("بيع ") + money(20));

    auto* print = page->findChild<QToolButton*>(QStringLiteral("printButton"));
    // Closing either dialog prints nothing.
    print->setFocus();
    key(Qt::Key_Space);
    ASSERT_NE(openPopup(QStringLiteral("printScopeDialog")), nullptr);
    ASSERT_TRUE(until([] { return focusName() == "choiceList"; }));
    key(Qt::Key_Escape);
    ASSERT_TRUE(popupClosed(QStringLiteral("printScopeDialog")));
    // The main window has to be active again after the dialog closes; until then the button
    // wouldn't get the focus that key() relies on.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
    print->setFocus();
    key(Qt::Key_Space);
    SheetDialog* scopes = openPopup(QStringLiteral("printScopeDialog"));
    auto* choices = scopes->findChild<RowListView*>(QStringLiteral("choiceList"));
    // Three choices: all products, then the two categories made above.
    ASSERT_EQ(choices->rowModel()->rowCount(), 3);
    EXPECT_EQ(choices->rowModel()->lineAt(0).title, QStringLiteral("كل المنتجات"));
    EXPECT_EQ(choices->rowModel()->lineAt(1).title, QStringLiteral("حلويات"));
    ASSERT_TRUE(until([] { return focusName() == "choiceList"; }));
    // Two steps down choose the last category, so this round gets past the first dialog and is
    // cancelled in the second.
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    key(Qt::Key_Return);
    ASSERT_NE(openPopup(QStringLiteral("printKindDialog")), nullptr);
    ASSERT_TRUE(until([] { return focusName() == "choiceList"; }));
    key(Qt::Key_Escape);
    ASSERT_TRUE(popupClosed(QStringLiteral("printKindDialog")));
    EXPECT_TRUE(printed.empty());

    // The first round goes one step down in both dialogs, which gives the first category and the
    // price list. The second accepts the first choice in both, which gives all products and the
    // other kind of print.
    for (bool priceList : {true, false}) {
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
        print->setFocus();
        key(Qt::Key_Space);
        ASSERT_NE(openPopup(QStringLiteral("printScopeDialog")), nullptr);
        ASSERT_TRUE(until([] { return focusName() == "choiceList"; }));
        if (priceList) key(Qt::Key_Down);
        key(Qt::Key_Return);
        ASSERT_NE(openPopup(QStringLiteral("printKindDialog")), nullptr);
        ASSERT_TRUE(until([] { return focusName() == "choiceList"; }));
        if (priceList) key(Qt::Key_Down);
        key(Qt::Key_Return);
        // Waits for one record after the first round and two after the second, so the next round
        // doesn't start before the print was called.
        ASSERT_TRUE(until([&] { return printed.size() == (priceList ? 1u : 2u); }));
    }
    EXPECT_EQ(printed[0], (std::pair<bool, std::optional<QString>>(true, QStringLiteral("حلويات"))));
    // All products reach the print as no category at all, not as the text of the choice.
    EXPECT_EQ(printed[1], (std::pair<bool, std::optional<QString>>(false, std::nullopt)));
}

TEST_F(CatalogueTest, AHundredMovementsKeepTheMoreFlagUntilAnEmptyPageIsRead) {
    const long long tea = product("شاي");
    const long long gone = product("قديم");
    // Inactive, but its movement stays in the table and must still be listed.
    exec("UPDATE products SET active = 0 WHERE id = ?", {gone});
    wait(AppDatabase::instance().run([tea, gone](Db& db) {
        Transaction tx(db);
        for (int i = 0; i < 100; ++i) {
            // Even numbers are purchases of 2 in, odd ones sales of 1.5 out. Only number 0 belongs
            // to the removed product; the other 99 are the tea's.
            const bool out = i % 2 == 1;
            db.exec("INSERT INTO inventory_movements (product_id, warehouse_id, movement_type, reference_type, "
                    "reference_no, quantity_in, quantity_out, balance_after, created_at) VALUES (?, 1, ?, 'x', ?, ?, ?, ?, ?)",
                    {i == 0 ? gone : tea, out ? "sale" : "purchase", "R-" + std::to_string(i), out ? 0.0 : 2.0,
                     out ? 1.5 : 0.0, 1.0 * i, QStringLiteral("2026-03-01T10:%1:00").arg(i, 2, 10, QChar('0')).toStdString()});
        }
        // The balances are the tea's running stock, which these movements leave at 25.5: 1 after R-1.
        db.exec("UPDATE products SET quantity = 25.5 WHERE id = ?", {tea});
        tx.commit();
    }));
    auto* page = push<InventoryMovementsPage>();
    ASSERT_TRUE(until([&] { return !page->loader().loading() && page->loader().rows().size() == 100; }));
    // A full page can't tell whether more follows, so the flag stays on even though all 100
    // movements are already loaded.
    EXPECT_TRUE(page->loader().hasMore());
    EXPECT_TRUE(page->list()->rowModel()->showsProgress());
    // Reads the next page, which is empty. That clears the flag and the progress line, and the 100
    // rows already read are kept.
    wait(page->load(false));
    EXPECT_FALSE(page->loader().hasMore());
    EXPECT_EQ(page->loader().rows().size(), 100u);
    EXPECT_FALSE(page->list()->rowModel()->showsProgress());
    int unnamed = 0;
    for (int i = 0; i < page->list()->rowModel()->rowsShown(); ++i) {
        const ListLine line = page->list()->rowModel()->lineAt(i);
        // A movement of the removed product is titled with # and the product's id instead of a
        // name; only R-0 should be.
        if (line.title == "#" + QString::number(gone)) ++unnamed;
        if (line.subtitle == QStringLiteral("sale • R-1")) {
            EXPECT_EQ(line.trailing, "-1.5");
            EXPECT_EQ(line.trailingColor, theme::red);
            // The 98 tea movements after R-1 are 49 x 2 in and 49 x 1.5 out, 24.5 net; taken from
            // the final stock of 25.5 they leave 1.
            EXPECT_EQ(line.trailingLink, QStringLiteral("الرصيد 1"));
        }
    }
    EXPECT_EQ(unnamed, 1);
}
