// The sale edit and sale return pages: the editor's rules without a display, then both pages
// offscreen by keys, with the database compared table by table where a save must write nothing.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSemaphore>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <malloc.h>
#include <memory>

#include "business/business_service.h"
#include "common/async.h"
#include "common/number_text.h"
#include "database/app_database.h"
#include "selling/sale_edit_page.h"
#include "selling/sale_editor.h"
#include "selling/sale_return_page.h"
#include "support/expect_error.h"
#include "support/fake_scanner_feedback.h"
#include "support/page_test.h"
#include "support/typing_clock.h"
#include "support/widget_driver.h"
#include "ui/external_barcode_scanner.h"
#include "ui/scan_guard.h"
#include "ui/formatting.h"
#include "ui/keyboard_commands.h"
#include "ui/sheet_dialog.h"

using namespace tpos;
using namespace tpos::test;

namespace {

Row productRow(long long id, const std::string& name, const std::string& barcode, double price) {
    return Row{{"id", id}, {"name", name}, {"barcode", barcode}, {"sale_price", price}, {"wholesale_price", price / 2},
               {"quantity", 100.0}};
}

// Tea: sold by the piece at 3, bought by the carton of 12.
Row teaRow(long long id) {
    Row tea = productRow(id, "شاي", "789", 3);
    tea["base_unit"] = "قطعة";
    tea["sale_unit"] = "قطعة";
    tea["sale_factor"] = 1.0;
    tea["purchase_unit"] = "كرتونة";
    tea["purchase_factor"] = 12.0;
    return tea;
}

// A stored line of the sale (its id is the stored line's).
Row itemRow(long long productId, const std::string& name, double quantity, double price, long long id = 0,
            double factor = 1) {
    return Row{{"id", id},           {"product_id", productId}, {"product_name", name}, {"quantity", quantity},
               {"price", price},     {"conversion_factor", factor}};
}

// An editor over a wholesale credit sale of customer 7 with two products on offer.
SaleEditor editorOf(std::vector<Row> items, std::vector<Row> customers = {Row{{"id", 7}, {"name", "سامر"}}},
                    std::vector<Row> products = {productRow(1, "Juice", "123", 2.5), productRow(2, "صابون", "456", 4)}) {
    SaleEditor editor(Row{{"id", 12}, {"customer_id", 7}, {"customer_name", "سامر القديم"}, {"paid", 25.0},
                          {"price_mode", "wholesale"}, {"due_date", "2026-06-01T00:00:00.000"}, {"notes", "يسلم غدًا"}});
    editor.take(std::move(products), std::move(customers), items);
    return editor;
}

// The key of the product's first line (0: none).
long long keyOf(const SaleEditor& editor, long long productId) {
    for (const auto& [key, line] : editor.lines().lines()) {
        if (rowId(line) == productId) return key;
    }
    return 0;
}
double quantityOf(const SaleEditor& editor, long long key) { return lineQuantity(*editor.lines().find(key)); }
double priceOf(const SaleEditor& editor, long long key) { return *linePrice(*editor.lines().find(key)); }

}  // namespace

// Every stored line opens as a line of its own, in its order, two lines of one product included.
TEST(SaleEditorTest, OpensWithTheStoredLinesKeepingAProductThatIsGone) {
    SaleEditor editor = editorOf({itemRow(1, "Juice", 2, 2, 31), itemRow(9, "قديم", 1, 40, 32), itemRow(1, "Juice", 3, 2.25, 33)});
    EXPECT_EQ(editor.paidText, "25.0");
    EXPECT_EQ(editor.dueDate, QStringLiteral("2026-06-01"));
    ASSERT_EQ(editor.lines().size(), 3u);
    const std::vector<long long> keys = editor.lines().ids();
    EXPECT_EQ(quantityOf(editor, keys[0]), 2);
    EXPECT_EQ(priceOf(editor, keys[0]), 2);
    EXPECT_EQ(quantityOf(editor, keys[2]), 3);
    EXPECT_EQ(priceOf(editor, keys[2]), 2.25);
    const Json& gone = *editor.lines().find(keys[1]);
    EXPECT_TRUE(SaleEditor::unavailable(gone));
    EXPECT_EQ(jsonString(gone["name"]), "قديم");
    EXPECT_FALSE(SaleEditor::unavailable(*editor.lines().find(keys[0])));
    EXPECT_EQ(editor.total(), 2 * 2 + 40 + 3 * 2.25);
    EXPECT_FALSE(editor.changed());
}

TEST(SaleEditorTest, SearchSubmitAndAdding) {
    SaleEditor editor = editorOf({});
    editor.query = QStringLiteral("  JU ");
    ASSERT_EQ(editor.searchResults(40).size(), 1u);
    editor.query = QStringLiteral("٤٥");  // Arabic-Indic digits of a barcode
    ASSERT_EQ(editor.searchResults(40).size(), 1u);
    EXPECT_EQ(jsonString((*editor.searchResults(40)[0])["name"]), "صابون");
    editor.query.clear();
    EXPECT_EQ(editor.searchResults(1).size(), 1u);

    const struct {
        const char* text;
        long long found;  // 0: nothing
    } submits[] = {{"", 0}, {"   ", 0}, {" juice ", 1}, {"١٢٣", 1}, {"45", 0}, {"صابون", 2}};
    for (const auto& s : submits) {
        const Row* product = editor.submitted(QString::fromUtf8(s.text));
        EXPECT_EQ(product != nullptr ? rowId(*product) : 0, s.found) << s.text;
    }

    // Added twice: one line of 2 at the retail price, also on a wholesale sale.
    editor.change(*editor.submitted(QStringLiteral("juice")));
    editor.change(*editor.submitted(QStringLiteral("juice")));
    ASSERT_EQ(editor.lines().size(), 1u);
    EXPECT_EQ(quantityOf(editor, keyOf(editor, 1)), 2);
    EXPECT_EQ(priceOf(editor, keyOf(editor, 1)), 2.5);
    EXPECT_TRUE(editor.hasLine(1));
    EXPECT_TRUE(editor.changed());
}

// A carton line and a piece line of one product: each is sent with its unit and stored line, a
// quantity changed counts the line's own unit, and a product added grows its line in the sale
// unit, else is a new line in that unit at its sale price.
TEST(SaleEditorTest, EachLineKeepsItsUnitAndStoredLine) {
    SaleEditor editor = editorOf({itemRow(5, "شاي", 1, 36, 31, 12), itemRow(5, "شاي", 2, 3, 32, 1)}, {}, {teaRow(5)});
    const std::vector<long long> keys = editor.lines().ids();
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(quantityInUnit(1, *editor.lines().find(keys[0])), QStringLiteral("1 كرتونة"));
    EXPECT_EQ(quantityInUnit(2, *editor.lines().find(keys[1])), QStringLiteral("2"));

    editor.change(teaRow(5));  // the piece line grows
    SaleEditor::LineTexts typed = SaleEditor::lineTexts(*editor.lines().find(keys[0]));
    typed.quantity = QStringLiteral("٢");
    ASSERT_TRUE(editor.applyLineEdit(keys[0], typed, true));
    std::vector<Json> sent = editor.saveArgs(1).items;
    ASSERT_EQ(sent.size(), 2u);
    const auto member = [](const Json& line, const char* key) { return line.value(key, Json()); };
    EXPECT_EQ(member(sent[0], "sale_item_id"), 31);
    EXPECT_EQ(member(sent[0], "conversion_factor"), 12.0);
    EXPECT_EQ(member(sent[0], "cart_quantity"), 2.0);
    EXPECT_EQ(member(sent[0], "price"), 36.0);
    EXPECT_EQ(member(sent[1], "sale_item_id"), 32);
    EXPECT_EQ(member(sent[1], "conversion_factor"), 1.0);
    EXPECT_EQ(member(sent[1], "cart_quantity"), 3.0);
    EXPECT_EQ(editor.total(), 2 * 36 + 3 * 3);

    // Only a carton held: tea added is a new line of one piece at the sale price.
    editor.remove(keys[1]);
    editor.change(teaRow(5));
    sent = editor.saveArgs(1).items;
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(member(sent[1], "sale_item_id"), Json());
    EXPECT_EQ(member(sent[1], "conversion_factor"), 1.0);
    EXPECT_EQ(member(sent[1], "cart_quantity"), 1.0);
    EXPECT_EQ(member(sent[1], "price"), 3.0);
}

// The unit named beside a line's quantity: none for the product's sale unit, the product's unit of
// the line's factor, else the factor in base units.
TEST(SaleEditorTest, ALineNamesItsUnitWhenItIsNotTheSaleUnit) {
    const struct {
        double factor;
        double saleFactor;
        const char* saleUnit;
        const char* shown;
    } cases[] = {
        {1, 1, "قطعة", "2"},
        {12, 1, "قطعة", "2 كرتونة"},
        {12, 12, "كرتونة", "2"},
        {1, 12, "كرتونة", "2 قطعة"},
        {24, 1, "قطعة", "2 (24 قطعة)"},
        {6, 12, "كرتونة", "2 (6 قطعة)"},
    };
    for (const auto& c : cases) {
        Json line = teaRow(5);
        line["sale_factor"] = c.saleFactor;
        line["sale_unit"] = c.saleUnit;
        line["conversion_factor"] = c.factor;
        EXPECT_EQ(quantityInUnit(2, line), QString::fromUtf8(c.shown)) << c.factor << " " << c.saleFactor;
    }
    // A product deleted since: its units unknown, the factor in pieces.
    EXPECT_EQ(quantityInUnit(2, Json{{"conversion_factor", 12.0}}), QStringLiteral("2 (12 قطعة)"));
    EXPECT_EQ(quantityInUnit(2, Json{{"conversion_factor", 1.0}}), QStringLiteral("2"));
}

TEST(SaleEditorTest, TheLineDialogChangesOnlyWhatWasTypedAndDropsWhatIsNoNumber) {
    const struct {
        const char* quantity;  // nullptr: as the dialog filled it
        const char* price;
        bool mayChangePrice;
        double wantQuantity;
        double wantPrice;
    } cases[] = {
        {nullptr, nullptr, true, 0.126, 1.005},  // unchanged: the stored values, not 0.13 and 1.01
        {"0", nullptr, true, 0.126, 1.005},
        {"", nullptr, true, 0.126, 1.005},
        {nullptr, "", true, 0.126, 1.005},
        {nullptr, "-1", true, 0.126, 1.005},
        {"٢", "3,5", true, 2, 3.5},
        {"2", "9", false, 2, 1.005},  // without change_price the price stays
        {nullptr, "0", true, 0.126, 0},
    };
    for (const auto& c : cases) {
        SaleEditor editor = editorOf({itemRow(1, "Juice", 0.126, 1.005)});
        SaleEditor::LineTexts typed = SaleEditor::lineTexts(*editor.firstLineOf(1));
        EXPECT_EQ(typed.quantity, QStringLiteral("0.13"));
        if (c.quantity != nullptr) typed.quantity = QString::fromUtf8(c.quantity);
        if (c.price != nullptr) typed.price = QString::fromUtf8(c.price);
        editor.applyLineEdit(keyOf(editor, 1), typed, c.mayChangePrice);
        EXPECT_EQ(quantityOf(editor, keyOf(editor, 1)), c.wantQuantity) << (c.quantity ? c.quantity : "-") << " " << (c.price ? c.price : "-");
        EXPECT_EQ(priceOf(editor, keyOf(editor, 1)), c.wantPrice) << (c.quantity ? c.quantity : "-") << " " << (c.price ? c.price : "-");
    }
}

TEST(SaleEditorTest, TheSaveArgumentsKeepTheSaleAndReadThePaidAmountAsTheTillDoes) {
    SaleEditor editor = editorOf({itemRow(1, "Juice", 1, 0.1), itemRow(2, "صابون", 1, 0.1), itemRow(9, "قديم", 1, 0.1)});
    const struct {
        const char* paid;
        const char* method;  // nullptr: refused
        double amount;
    } cases[] = {{"0.3", "نقدي", 0.3}, {"٠٫٣", "نقدي", 0.3}, {"0.29", "آجل", 0.29}, {"", "آجل", 0}, {"  ", "آجل", 0},
                 {"شيء", nullptr, 0}, {"5 دولار", nullptr, 0}};
    for (const auto& c : cases) {
        editor.paidText = QString::fromUtf8(c.paid);
        if (c.method == nullptr) {
            expectError<InvalidArgument>([&] { editor.saveArgs(2); }, "اكتب في «المدفوع» مبلغًا بالأرقام أو اتركه فارغًا");
            continue;
        }
        const SaveSaleArgs args = editor.saveArgs(2);
        EXPECT_EQ(args.paymentMethod, c.method) << c.paid;
        EXPECT_EQ(args.paid, c.amount) << c.paid;
    }
    editor.paidText = QStringLiteral("0.3");
    const SaveSaleArgs args = editor.saveArgs(2);
    EXPECT_EQ(args.saleId, 12);
    EXPECT_EQ(args.userId, 2);
    EXPECT_EQ(args.customerId, 7);
    EXPECT_EQ(args.customerName, "سامر");
    EXPECT_EQ(args.priceMode, "wholesale");
    EXPECT_EQ(args.dueDate, "2026-06-01");
    EXPECT_EQ(args.note, "يسلم غدًا");
    ASSERT_EQ(args.items.size(), 3u);
    EXPECT_EQ(lineProductId(args.items[2]), 9);

    // A customer who is no longer active stays the sale's under its stored name.
    SaleEditor inactive = editorOf({itemRow(1, "Juice", 1, 1)}, {});
    ASSERT_EQ(inactive.customers().size(), 1u);
    EXPECT_EQ(jsonString(inactive.customers()[0]["name"]), "سامر القديم");
    EXPECT_EQ(inactive.saveArgs(1).customerName, "سامر القديم");
    inactive.customerId.reset();
    EXPECT_EQ(inactive.saveArgs(1).customerName, "عميل نقدي");
    EXPECT_FALSE(inactive.saveArgs(1).customerId.has_value());
}

namespace {

class SaleDocumentPagesTest : public PageTest {
protected:
    long long product(const std::string& name, const std::string& barcode, double price, double stock) {
        Json row = {{"name", name}, {"barcode", barcode}, {"sale_price", price}, {"cost_price", 1.0}, {"quantity", stock}};
        return wait(BusinessService::instance().saveProduct({.product = row}));
    }
    long long customer(const std::string& name) {
        return wait(BusinessService::instance().saveParty({.party = Json{{"name", name}}, .type = "customer"}));
    }
    long long sale(std::optional<long long> customerId, std::vector<Json> items, double paid,
                   std::optional<std::string> note = std::nullopt) {
        const Json result = wait(BusinessService::instance().saveSale({.customerId = customerId,
                                                                       .customerName = "سامر",
                                                                       .items = std::move(items),
                                                                       .paid = paid,
                                                                       .paymentMethod = "آجل",
                                                                       .priceMode = "retail",
                                                                       .note = note}));
        return jsonInt(result["id"]);
    }
    Row saleRow(long long id) { return rows("SELECT * FROM sales WHERE id = ?", {id}).at(0); }
    static Json line(long long productId, double quantity) { return Json{{"product_id", productId}, {"quantity", quantity}}; }
    QWidget* lineRow(QWidget* page, const QString& name) {
        for (auto* label : page->findChildren<QLabel*>(QStringLiteral("lineName")))
            if (label->text() == name) return label->parentWidget();
        return nullptr;
    }
    // The lines on show, top to bottom.
    std::vector<QWidget*> shownLines(QWidget* page) {
        std::vector<QWidget*> shown;
        for (auto* label : page->findChildren<QLabel*>(QStringLiteral("lineName"))) {
            if (label->isVisibleTo(page)) shown.push_back(label->parentWidget());
        }
        std::sort(shown.begin(), shown.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
        return shown;
    }
    // Sold by the piece at `price` (or, with a sale factor, by the box of that many), bought by the
    // carton of 12; each piece costs 2.5.
    long long unitProduct(const std::string& name, double price, double stock, double saleFactor = 1) {
        Json row = {{"name", name},         {"sale_price", price},   {"cost_price", 2.5},
                    {"quantity", stock},    {"base_unit", "قطعة"},   {"sale_unit", saleFactor == 1 ? "قطعة" : "علبة"},
                    {"sale_factor", saleFactor}, {"purchase_unit", "كرتونة"}, {"purchase_factor", 12.0}};
        return wait(BusinessService::instance().saveProduct({.product = row}));
    }
    static Json unitLine(long long productId, double quantity, double factor, double price) {
        return Json{{"product_id", productId}, {"quantity", quantity}, {"conversion_factor", factor}, {"price", price}};
    }
    std::vector<Row> storedLines(long long saleId) {
        return rows("SELECT id, sync_uuid, quantity, conversion_factor, base_quantity, price FROM sale_items "
                    "WHERE sale_id = ? ORDER BY id",
                    {saleId});
    }
    double stockOf(long long productId) { return jsonDouble(value("SELECT quantity FROM products WHERE id = ?", {productId})); }
};

}  // namespace

TEST_F(SaleDocumentPagesTest, AnEditByKeysIsRefusedWhileAProductIsGoneThenSavesTheNewLineWithNoteAndCustomer) {
    const long long samer = customer("سامر");
    const long long old = product("منتج قديم", "555", 40, 10);
    const long long juice = product("عصير", "123", 30, 10);
    const long long id = sale(samer, {line(old, 1)}, 0, "يسلم غدًا");
    wait(BusinessService::instance().archiveProduct({.id = old}));

    auto* page = push<SaleEditPage>(saleRow(id));
    ASSERT_TRUE(until([&] { return page->loaded(); }));
    EXPECT_EQ(page->customerBox()->currentText(), QStringLiteral("سامر"));
    QWidget* gone = lineRow(page, QStringLiteral("منتج قديم"));
    ASSERT_NE(gone, nullptr);
    EXPECT_NE(gone->findChild<QLabel*>("lineUnavailable"), nullptr);

    page->searchField()->setFocus();
    typeKeys(page->searchField(), QStringLiteral("١٢٣"));
    QTest::keyClick(page->searchField(), Qt::Key_Return);
    ASSERT_NE(lineRow(page, QStringLiteral("عصير")), nullptr);
    EXPECT_TRUE(page->searchField()->text().isEmpty());
    EXPECT_TRUE(page->searchField()->hasFocus());
    page->paidField()->setFocus();
    page->paidField()->selectAll();
    typeKeys(page->paidField(), QStringLiteral("٢٥"));

    const std::string before = dump();
    QTest::mouseClick(page->findChild<QPushButton*>("saveButton"), Qt::LeftButton);
    ASSERT_TRUE(until([&] { return message(page) == QStringLiteral("أحد المنتجات غير موجود أو غير فعال"); }));
    ASSERT_TRUE(until([&] { return !page->saving(); }));
    EXPECT_EQ(dump(), before);
    EXPECT_EQ(page->paidField()->text(), QStringLiteral("٢٥"));

    // The lines are drawn anew after every change.
    gone = lineRow(page, QStringLiteral("منتج قديم"));
    QTest::mouseClick(gone->findChild<QToolButton*>("removeLine"), Qt::LeftButton);
    EXPECT_EQ(page->findChild<QLabel*>("linesHeading")->text(), QStringLiteral("أصناف الفاتورة الحالية (1)"));
    QTest::mouseClick(page->findChild<QPushButton*>("saveButton"), Qt::LeftButton);
    ASSERT_TRUE(until([&] { return navigator().pushedCount() == 0; }));
    const Row stored = saleRow(id);
    EXPECT_EQ(stored["paid"], 25.0);
    EXPECT_EQ(stored["notes"], "يسلم غدًا");
    EXPECT_EQ(stored["customer_name"], "سامر");
    EXPECT_EQ(stored["customer_id"], samer);
    EXPECT_EQ(stored["payment_method"], "آجل");
    EXPECT_EQ(rows("SELECT product_id, quantity, price FROM sale_items WHERE sale_id = ?", {id}),
              (std::vector<Row>{{{"product_id", juice}, {"quantity", 1.0}, {"price", 30.0}}}));
}

// A sale of cartons, of cartons and pieces of one product, or made before its product's sale
// factor changed, opened and saved: each stored line stays as it was sold (its row, sync id,
// unit, quantity and price), a quantity changed counts the line's unit, and the stock, the total
// and the customer's balance follow.
TEST_F(SaleDocumentPagesTest, AnEditedSaleKeepsEveryLineAsItWasSold) {
    const long long samer = customer("سامر");
    enum class Act { None, SecondOnFirst, RemoveFirst, FiveOnFirst };
    struct Want {
        double quantity;
        double factor;
        double price;
        int row;  // the stored line whose row it is; -1 a new one
    };
    const struct {
        const char* name;
        std::vector<std::array<double, 3>> sold;  // quantity, factor, price
        double saleFactorAfter;                   // the product's sale factor when edited
        Act act;
        std::vector<Want> want;
    } cases[] = {
        {"a carton saved unchanged", {{1, 12, 36}}, 1, Act::None, {{1, 12, 36, 0}}},
        {"a carton's quantity set to 2", {{1, 12, 36}}, 1, Act::SecondOnFirst, {{2, 12, 36, 0}}},
        {"a carton and pieces saved unchanged", {{1, 12, 36}, {2, 1, 3}}, 1, Act::None, {{1, 12, 36, 0}, {2, 1, 3, 1}}},
        {"the carton removed from a carton and pieces", {{1, 12, 36}, {2, 1, 3}}, 1, Act::RemoveFirst, {{2, 1, 3, 1}}},
        {"boxes of 6 saved after the box became 12", {{2, 6, 15}}, 12, Act::None, {{2, 6, 15, 0}}},
        {"pieces edited", {{2, 1, 3}}, 1, Act::FiveOnFirst, {{5, 1, 3, 0}}},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "شاي " + std::to_string(++round);
        const long long tea = unitProduct(name, 3, 200, c.sold.front()[1] == 6 ? 6 : 1);
        std::vector<Json> items;
        for (const auto& [quantity, factor, price] : c.sold) items.push_back(unitLine(tea, quantity, factor, price));
        const long long id = sale(samer, items, 0);
        exec("UPDATE products SET sale_factor = ? WHERE id = ?", {c.saleFactorAfter, tea});
        const std::vector<Row> before = storedLines(id);
        const double stockBefore = stockOf(tea);
        const Row saleBefore = saleRow(id);
        const Json balanceBefore = value("SELECT balance FROM customers WHERE id = ?", {samer});

        auto* page = push<SaleEditPage>(saleRow(id));
        ASSERT_TRUE(until([&] { return page->loaded(); }));
        ASSERT_EQ(shownLines(page).size(), c.sold.size());
        if (c.act == Act::RemoveFirst) {
            QTest::mouseClick(shownLines(page).front()->findChild<QToolButton*>("removeLine"), Qt::LeftButton);
        } else if (c.act != Act::None) {
            QTest::mouseClick(shownLines(page).front()->findChild<QToolButton*>("editLine"), Qt::LeftButton);
            SheetDialog* dialog = openPopup(QStringLiteral("lineDialog"));
            ASSERT_NE(dialog, nullptr);
            typeKeys(field(dialog, "quantityField"), c.act == Act::SecondOnFirst ? QStringLiteral("2") : QStringLiteral("5"));
            QTest::keyClick(field(dialog, "quantityField"), Qt::Key_Return);
            ASSERT_TRUE(popupClosed(QStringLiteral("lineDialog")));
            const double typed = c.act == Act::SecondOnFirst ? 2 : 5;
            ASSERT_TRUE(until([&] {
                const Cart& held = page->editor().lines();
                return lineQuantity(*held.find(held.ids().front())) == typed;
            }));
        }
        QTest::mouseClick(page->findChild<QPushButton*>("saveButton"), Qt::LeftButton);
        ASSERT_TRUE(until([&] { return navigator().pushedCount() == 0; })) << message(page).toStdString();

        const std::vector<Row> after = storedLines(id);
        ASSERT_EQ(after.size(), c.want.size());
        double base = 0;
        double total = 0;
        for (size_t i = 0; i < after.size(); ++i) {
            const Want& w = c.want[i];
            EXPECT_EQ(after[i]["quantity"], w.quantity) << i;
            EXPECT_EQ(after[i]["conversion_factor"], w.factor) << i;
            EXPECT_EQ(after[i]["base_quantity"], w.quantity * w.factor) << i;
            EXPECT_EQ(after[i]["price"], w.price) << i;
            ASSERT_GE(w.row, 0);
            EXPECT_EQ(after[i]["id"], before[static_cast<size_t>(w.row)]["id"]) << i;
            EXPECT_EQ(after[i]["sync_uuid"], before[static_cast<size_t>(w.row)]["sync_uuid"]) << i;
            base += w.quantity * w.factor;
            total += w.quantity * w.price;
        }
        double soldBase = 0;
        for (const auto& [quantity, factor, price] : c.sold) soldBase += quantity * factor;
        EXPECT_EQ(stockOf(tea), stockBefore + soldBase - base);
        const Row saleAfter = saleRow(id);
        EXPECT_EQ(jsonDouble(saleAfter["total"]), total);
        EXPECT_EQ(jsonDouble(saleAfter["cost_total"]), base * 2.5);
        if (c.act == Act::None) {
            EXPECT_EQ(saleAfter["total"], saleBefore["total"]);
            EXPECT_EQ(saleAfter["cost_total"], saleBefore["cost_total"]);
            EXPECT_EQ(value("SELECT balance FROM customers WHERE id = ?", {samer}), balanceBefore);
        }
    }
}

// The paid field reads money as the program's other money fields do; text that is no number is
// refused with a message naming the field, and nothing is written.
TEST_F(SaleDocumentPagesTest, ThePaidFieldRefusesWhatIsNotMoney) {
    const long long samer = customer("سامر");
    const long long juice = product("عصير", "123", 30, 50);
    const struct {
        const char* typed;
        std::optional<double> stored;  // none: refused
    } cases[] = {{"صابون", std::nullopt}, {"٢٠", 20.0}, {"", 0.0}, {"1,500", 60.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        const long long id = sale(samer, {line(juice, 2)}, 10);
        auto* page = push<SaleEditPage>(saleRow(id));
        ASSERT_TRUE(until([&] { return page->loaded(); }));
        page->paidField()->setFocus();
        page->paidField()->selectAll();
        QTest::keyClick(page->paidField(), Qt::Key_Backspace);
        typeKeys(page->paidField(), QString::fromUtf8(c.typed));
        const std::string before = dump();
        QTest::mouseClick(page->findChild<QPushButton*>("saveButton"), Qt::LeftButton);
        if (!c.stored) {
            ASSERT_TRUE(until([&] {
                return message(&window()) == QStringLiteral("اكتب في «المدفوع» مبلغًا بالأرقام أو اتركه فارغًا");
            }));
            EXPECT_EQ(dump(), before);
            EXPECT_EQ(navigator().pushedCount(), 1);
            EXPECT_EQ(page->paidField()->text(), QString::fromUtf8(c.typed));
            navigator().popToFirst();
            continue;
        }
        ASSERT_TRUE(until([&] { return navigator().pushedCount() == 0; })) << message(&window()).toStdString();
        EXPECT_EQ(saleRow(id)["paid"], *c.stored);  // capped at the total of 60
    }
}

// By keys alone, as the window system sends them: the page opens with the search focused; Tab runs
// as the eye reads the page (right to left, top to bottom) and every stop shows that it has the
// focus; Space on a line's pencil opens its dialog, the quantity typed there counts the line's
// unit and the focus comes back to that pencil; Ctrl+Enter saves.
TEST_F(SaleDocumentPagesTest, ASaleIsEditedAndSavedByKeysAlone) {
    const long long samer = customer("سامر");
    const long long tea = unitProduct("شاي", 3, 100);
    const long long id = sale(samer, {unitLine(tea, 1, 12, 36), unitLine(tea, 2, 1, 3)}, 0);
    KeyboardCommands::instance().attach();  // as the shell does at start
    QApplication::setActiveWindow(&window());
    auto* page = push<SaleEditPage>(saleRow(id));
    ASSERT_TRUE(until([&] { return page->loaded() && page->searchField()->hasFocus(); }));
    auto* hint = page->findChild<QLabel*>("keysHint");
    ASSERT_NE(hint, nullptr);
    EXPECT_TRUE(hint->text().contains(QStringLiteral("Ctrl+Enter")));
    const std::vector<QWidget*> lines = shownLines(page);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]->findChild<QLabel*>("lineFigures")->text(), money(36) + QStringLiteral(" × \u20661 كرتونة\u2069 = ") + money(36));
    EXPECT_EQ(lines[1]->findChild<QLabel*>("lineFigures")->text(), money(3) + QStringLiteral(" × 2 = ") + money(6));

    WindowKeys keys(&window());
    keysLanded();  // the page's first focus has handed on what it held
    page->findChild<QWidget*>("backButton")->setFocus(Qt::TabFocusReason);
    const QStringList wanted{"backButton",    "saveButton", "customerBox", "paidField",   "productSearch",
                             "searchResults", "editLine",   "removeLine",  "editLine",    "removeLine"};
    QStringList stops;
    for (int i = 0; i < wanted.size(); ++i) {
        QWidget* at = QApplication::focusWidget();
        ASSERT_NE(at, nullptr);
        stops << at->objectName();
        const QImage focused = at->grab().toImage();
        keys.press(Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t"));
        EXPECT_NE(at->grab().toImage(), focused) << "no focus seen on " << at->objectName().toStdString();
    }
    EXPECT_EQ(stops, wanted);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("backButton"));  // round again
    // Shift+Tab walks the same stops backwards.
    QStringList back;
    for (int i = 0; i < wanted.size(); ++i) {
        keys.press(Qt::Key_Backtab, Qt::ShiftModifier, QString());
        back.prepend(QApplication::focusWidget()->objectName());
    }
    EXPECT_EQ(back, wanted);

    // The carton's pencil, by Shift+Tab from the back arrow round to the lines.
    for (int i = 0; i < 4; ++i) keys.press(Qt::Key_Tab, Qt::ShiftModifier, QStringLiteral("\t"));
    QWidget* pencil = QApplication::focusWidget();
    ASSERT_EQ(pencil, lines[0]->findChild<QToolButton*>("editLine"));
    keys.press(Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    SheetDialog* dialog = openPopup(QStringLiteral("lineDialog"));
    ASSERT_NE(dialog, nullptr);
    const QList<QLabel*> labels = dialog->findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](QLabel* l) { return l->text() == QStringLiteral("الكمية (كرتونة)"); }));
    keys.type(QStringLiteral("2"));
    keys.press(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    ASSERT_TRUE(popupClosed(QStringLiteral("lineDialog")));
    keysLanded();
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("editLine"));
    EXPECT_EQ(QApplication::focusWidget()->parentWidget(), shownLines(page)[0]);
    EXPECT_EQ(shownLines(page)[0]->findChild<QLabel*>("lineFigures")->text(),
              money(36) + QStringLiteral(" × \u20662 كرتونة\u2069 = ") + money(72));

    keys.press(Qt::Key_Return, Qt::ControlModifier, QStringLiteral("\r"));
    ASSERT_TRUE(until([&] { return navigator().pushedCount() == 0; }));
    EXPECT_EQ(rows("SELECT quantity, conversion_factor, base_quantity FROM sale_items WHERE sale_id = ? ORDER BY id", {id}),
              (std::vector<Row>{{{"quantity", 2.0}, {"conversion_factor", 12.0}, {"base_quantity", 24.0}},
                                {{"quantity", 2.0}, {"conversion_factor", 1.0}, {"base_quantity", 2.0}}}));
    EXPECT_EQ(stockOf(tea), 100 - 26);
}

// A command of the window (the till's Ctrl+Shift+Enter, stood in for here as the shell has it) on
// the page: with nothing changed it runs at once; with a change not saved it asks first, "البقاء"
// keeps the page and the change, "ترك دون حفظ" leaves and runs it.
TEST_F(SaleDocumentPagesTest, ATillCommandAsksBeforeAnUnsavedEditIsLeft) {
    const long long juice = product("عصير", "123", 30, 50);
    const long long id = sale(customer("سامر"), {line(juice, 2)}, 10);
    int ran = 0;
    KeyboardCommands& commands = KeyboardCommands::instance();
    commands.attach();
    commands.push(QStringLiteral("shell"),
                  {KeyCommand{.id = QStringLiteral("checkout"),
                              .strokes = {KeyStroke{.key = {Qt::Key_Return, false}, .ctrl = true, .shift = true}},
                              .label = QStringLiteral("فاتورة غير مدفوعة"),
                              .group = QStringLiteral("الفوترة"),
                              .action = [&] {
                                  ++ran;
                                  navigator().popToFirst();
                              },
                              .allowInTextField = true,
                              .takesKey = true}});
    QApplication::setActiveWindow(&window());
    WindowKeys keys(&window());
    const auto checkout = [&] { keys.press(Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier, QStringLiteral("\r")); };

    auto* page = push<SaleEditPage>(saleRow(id));
    ASSERT_TRUE(until([&] { return page->loaded() && page->searchField()->hasFocus(); }));
    checkout();
    ASSERT_TRUE(until([&] { return navigator().pushedCount() == 0; }));
    EXPECT_EQ(ran, 1);

    page = push<SaleEditPage>(saleRow(id));
    ASSERT_TRUE(until([&] { return page->loaded() && page->searchField()->hasFocus(); }));
    page->paidField()->setFocus();
    keys.type(QStringLiteral("5"));
    const QString typed = page->paidField()->text();
    const std::string before = dump();
    checkout();
    SheetDialog* question = openPopup(QStringLiteral("leaveQuestion"));
    ASSERT_NE(question, nullptr);
    keys.press(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));  // Enter stays, as the cancel button
    ASSERT_TRUE(popupClosed(QStringLiteral("leaveQuestion")));
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(navigator().top(), page);
    EXPECT_EQ(page->paidField()->text(), typed);
    checkout();
    question = openPopup(QStringLiteral("leaveQuestion"));
    ASSERT_NE(question, nullptr);
    QTest::mouseClick(question->findChild<QPushButton*>("continueButton"), Qt::LeftButton);
    ASSERT_TRUE(until([&] { return navigator().pushedCount() == 0; }));
    EXPECT_EQ(ran, 2);
    EXPECT_EQ(dump(), before);
    commands.remove(QStringLiteral("shell"));
}

// The return page names a line's unit beside its sold quantity when it is not the product's sale
// unit, and what is typed there counts that unit.
TEST_F(SaleDocumentPagesTest, TheReturnPageNamesALinesUnit) {
    const long long tea = unitProduct("شاي", 3, 100);
    const long long id = sale(customer("سامر"), {unitLine(tea, 2, 12, 36), unitLine(tea, 2, 1, 3)}, 0);
    const std::vector<Row> stored = storedLines(id);
    auto* page = push<SaleReturnPage>(saleRow(id));
    ASSERT_TRUE(until([&] { return page->loaded(); }));
    const auto sold = [&](const Row& line) {
        auto* label = page->findChild<QLabel*>(QStringLiteral("soldQuantity_%1").arg(jsonInt(line.at("id"))));
        return label != nullptr ? label->text() : QStringLiteral("(none)");
    };
    EXPECT_EQ(sold(stored[0]), QStringLiteral("2 كرتونة"));
    EXPECT_EQ(sold(stored[1]), QStringLiteral("2"));
    const double stock = stockOf(tea);
    typeKeys(page->quantityField(jsonInt(stored[0].at("id"))), QStringLiteral("1"));
    QTest::mouseClick(page->findChild<QPushButton*>("confirmReturn"), Qt::LeftButton);
    ASSERT_TRUE(until([&] { return navigator().pushedCount() == 0; }));
    EXPECT_EQ(stockOf(tea), stock + 12);
}

TEST_F(SaleDocumentPagesTest, TheLineDialogAppliedUnchangedKeepsTheQuantityAndAnEmptySaleIsNotPosted) {
    const long long juice = product("عصير", "123", 10, 10);
    const long long id = sale(std::nullopt, {line(juice, 0.126)}, 1.26);
    auto* page = push<SaleEditPage>(saleRow(id));
    ASSERT_TRUE(until([&] { return page->loaded(); }));
    QWidget* row = lineRow(page, QStringLiteral("عصير"));
    QTest::mouseClick(row->findChild<QToolButton*>("editLine"), Qt::LeftButton);
    SheetDialog* dialog = openPopup(QStringLiteral("lineDialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(field(dialog, "quantityField")->text(), QStringLiteral("0.13"));
    QTest::keyClick(field(dialog, "quantityField"), Qt::Key_Return);  // Enter applies
    ASSERT_TRUE(popupClosed(QStringLiteral("lineDialog")));
    EXPECT_EQ(lineQuantity(*page->editor().firstLineOf(juice)), 0.126);
    // A changed quantity is applied by Enter too.
    QTest::mouseClick(lineRow(page, QStringLiteral("عصير"))->findChild<QToolButton*>("editLine"), Qt::LeftButton);
    dialog = openPopup(QStringLiteral("lineDialog"));
    ASSERT_NE(dialog, nullptr);
    typeKeys(field(dialog, "quantityField"), QStringLiteral("٢"));
    QTest::keyClick(field(dialog, "quantityField"), Qt::Key_Return);
    ASSERT_TRUE(popupClosed(QStringLiteral("lineDialog")));
    ASSERT_TRUE(until([&] { return lineQuantity(*page->editor().firstLineOf(juice)) == 2; }));

    // Without change_price the price field cannot be typed into.
    signIn(User::Employee);
    QTest::mouseClick(lineRow(page, QStringLiteral("عصير")), Qt::LeftButton);
    dialog = openPopup(QStringLiteral("lineDialog"));
    EXPECT_FALSE(field(dialog, "priceField")->isReadOnly());  // the employee holds change_price
    QTest::keyClick(dialog, Qt::Key_Escape);
    ASSERT_TRUE(popupClosed(QStringLiteral("lineDialog")));
    signIn(User::Nobody);
    QTest::mouseClick(lineRow(page, QStringLiteral("عصير")), Qt::LeftButton);
    dialog = openPopup(QStringLiteral("lineDialog"));
    EXPECT_TRUE(field(dialog, "priceField")->isReadOnly());
    QTest::keyClick(dialog, Qt::Key_Escape);
    ASSERT_TRUE(popupClosed(QStringLiteral("lineDialog")));

    const std::string before = dump();
    QTest::mouseClick(lineRow(page, QStringLiteral("عصير"))->findChild<QToolButton*>("removeLine"), Qt::LeftButton);
    QTest::mouseClick(page->findChild<QPushButton*>("saveButton"), Qt::LeftButton);
    ASSERT_TRUE(until([&] { return message(page) == QStringLiteral("لا يمكن حفظ فاتورة فارغة"); }));
    EXPECT_EQ(dump(), before);
}

TEST_F(SaleDocumentPagesTest, TheLineDialogAnsweredAsItsWindowClosesTouchesNothingThatWentWithIt) {
    const long long juice = product("عصير", "123", 10, 10);
    const long long id = sale(std::nullopt, {line(juice, 1)}, 10);
    auto other = std::make_unique<QWidget>();
    other->resize(1000, 760);
    auto* page = new SaleEditPage(saleRow(id));
    (new QVBoxLayout(other.get()))->addWidget(page);
    other->show();
    ASSERT_TRUE(until([&] { return page->loaded(); }));
    QTest::mouseClick(lineRow(page, QStringLiteral("عصير"))->findChild<QToolButton*>("editLine"), Qt::LeftButton);
    SheetDialog* dialog = openPopup(QStringLiteral("lineDialog"));
    ASSERT_NE(dialog, nullptr);
    ASSERT_EQ(dialog->parentWidget(), other.get());
    typeKeys(field(dialog, "quantityField"), QStringLiteral("٢"));
    QTest::keyClick(field(dialog, "quantityField"), Qt::Key_Return);
    // The answer waits for the event loop; the page and the dialog with its fields go first.
    // Freed memory is filled meanwhile, so that a read of them fails here, not by chance later.
    mallopt(M_PERTURB, 0xA5);
    other.reset();
    QCoreApplication::sendPostedEvents();
    mallopt(M_PERTURB, 0);
}

TEST_F(SaleDocumentPagesTest, AReturnByKeysReadsArabicDigitsAndARefusalKeepsWhatWasTyped) {
    const long long samer = customer("سامر");
    const long long juice = product("عصير", "123", 10, 20);
    const long long soap = product("صابون", "456", 4, 20);
    const long long id = sale(samer, {line(juice, 5), line(soap, 1)}, 0);
    const long long juiceItem = jsonInt(value("SELECT id FROM sale_items WHERE product_id = ?", {juice}));
    const long long soapItem = jsonInt(value("SELECT id FROM sale_items WHERE product_id = ?", {soap}));
    auto* page = push<SaleReturnPage>(saleRow(id));
    ASSERT_TRUE(until([&] { return page->loaded(); }));
    QPushButton* confirm = page->findChild<QPushButton*>("confirmReturn");

    // More than was sold: refused, nothing written, the fields as typed.
    const std::string before = dump();
    ASSERT_TRUE(until([&] { return page->quantityField(juiceItem)->hasFocus(); }));
    typeKeys(page->quantityField(juiceItem), QStringLiteral("9"));
    QTest::keyClick(page->quantityField(juiceItem), Qt::Key_Return);  // on to the next line's field
    EXPECT_TRUE(page->quantityField(soapItem)->hasFocus());
    EXPECT_EQ(page->findChild<QLabel*>("returnTotal")->text(), money(90));
    QTest::mouseClick(confirm, Qt::LeftButton);
    ASSERT_TRUE(until([&] { return message(page) == QStringLiteral("كمية المرتجع أكبر من الكمية المتاحة"); }));
    ASSERT_TRUE(until([&] { return !page->saving() && confirm->isEnabled(); }));
    EXPECT_EQ(dump(), before);
    EXPECT_EQ(page->quantityField(juiceItem)->text(), QStringLiteral("9"));

    // "٢" returns 2; the empty refund posts 0.
    page->quantityField(juiceItem)->selectAll();
    typeKeys(page->quantityField(juiceItem), QStringLiteral("٢"));
    EXPECT_EQ(page->returnTotal(), 20);
    QTest::mouseClick(confirm, Qt::LeftButton);
    ASSERT_TRUE(until([&] { return navigator().pushedCount() == 0; }));
    EXPECT_EQ(rows("SELECT sale_item_id, quantity FROM sale_return_items"),
              (std::vector<Row>{{{"sale_item_id", juiceItem}, {"quantity", 2.0}}}));
    EXPECT_EQ(rows("SELECT total, refund_amount FROM sale_returns"),
              (std::vector<Row>{{{"total", 20.0}, {"refund_amount", 0.0}}}));
}

TEST_F(SaleDocumentPagesTest, TheEditAndTheReturnAreTitledByTheSalesNumber) {
    const long long juice = product("عصير", "123", 10, 20);
    // The first sale deleted: the next is numbered 1 in row 2.
    wait(BusinessService::instance().deleteSale({.id = sale(std::nullopt, {line(juice, 1)}, 10)}));
    const Row saved = saleRow(sale(std::nullopt, {line(juice, 2)}, 20));
    ASSERT_EQ(saved.at("id"), 2);
    auto* edit = push<SaleEditPage>(saved);
    ASSERT_TRUE(until([&] { return edit->loaded(); }));
    EXPECT_EQ(edit->findChild<QLabel*>("pageTitle")->text(), QStringLiteral("تعديل 1"));
    navigator().popToFirst();
    auto* giveBack = push<SaleReturnPage>(saved);
    ASSERT_TRUE(until([&] { return giveBack->loaded(); }));
    EXPECT_EQ(giveBack->findChild<QLabel*>("pageTitle")->text(), QStringLiteral("مرتجع 1"));
}

TEST_F(SaleDocumentPagesTest, APageClosedWhileItReadsItsSaleGoesWithoutTouchingItselfAfter) {
    const long long juice = product("عصير", "123", 10, 20);
    const Row saved = saleRow(sale(std::nullopt, {line(juice, 2)}, 20));
    const struct {
        const char* name;
        QWidget* (*make)(Row);
    } pages[] = {
        {"edit", [](Row row) -> QWidget* { return new SaleEditPage(std::move(row)); }},
        {"return", [](Row row) -> QWidget* { return new SaleReturnPage(std::move(row)); }},
    };
    for (const auto& p : pages) {
        SCOPED_TRACE(p.name);
        // The database thread is held, so the page's reads wait behind it while the page closes.
        auto gate = std::make_shared<QSemaphore>();
        startDetached([](std::shared_ptr<QSemaphore> held) -> QCoro::Task<void> {
            auto job = [held](Db&) { held->acquire(); };
            co_await AppDatabase::instance().run(std::move(job));
        }(gate));
        pushPage(p.make(saved));
        // Freed memory is filled meanwhile (a stored row reads as an object at a wild address), so
        // that a read of the page fails here, not by chance later.
        mallopt(M_PERTURB, 0x01);
        navigator().popToFirst();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        gate->release();
        // Each round on the database thread lets the page's next read finish and its sequel run.
        for (int round = 0; round < 4; ++round) {
            wait(AppDatabase::instance().run([](Db&) {}));
            QCoreApplication::processEvents();
        }
        mallopt(M_PERTURB, 0);
    }
}

TEST_F(SaleDocumentPagesTest, AReturnWithoutAQuantityOrWithOnlyWordsPostsNothing) {
    const long long juice = product("عصير", "123", 10, 20);
    const long long id = sale(std::nullopt, {line(juice, 5)}, 50);
    const long long item = jsonInt(value("SELECT id FROM sale_items"));
    auto* page = push<SaleReturnPage>(saleRow(id));
    ASSERT_TRUE(until([&] { return page->loaded(); }));
    typeKeys(page->quantityField(item), QStringLiteral("كيلو"));
    EXPECT_EQ(page->returnTotal(), 0);
    const std::string before = dump();
    QTest::mouseClick(page->findChild<QPushButton*>("confirmReturn"), Qt::LeftButton);
    ASSERT_TRUE(until([&] { return message(page) == QStringLiteral("أدخل كمية مرتجع لصنف واحد على الأقل"); }));
    EXPECT_EQ(dump(), before);
}

// On the sale return page Enter presses the focused button, and in the refund, the last field
// before the confirm button, confirms the return; Tab from the refund goes straight to that button.
TEST_F(SaleDocumentPagesTest, TheReturnPageTakesEnter) {
    const long long juice = product("عصير", "123", 10, 20);
    const long long id = sale(customer("سامر"), {line(juice, 5)}, 0);
    QApplication::setActiveWindow(&window());
    WindowKeys keys(&window());
    struct Case {
        const char* how;
        bool byButton;
    };
    for (const Case& c : {Case{"Enter on the focused button", true}, Case{"Enter in the refund", false}}) {
        SCOPED_TRACE(c.how);
        const long long returns = jsonInt(value("SELECT COUNT(*) FROM sale_returns"));
        auto* page = push<SaleReturnPage>(saleRow(id));
        ASSERT_TRUE(until([&] { return page->loaded() && QApplication::focusWidget() != nullptr &&
                                       QApplication::focusWidget()->objectName().startsWith("returnQuantity"); }));
        keys.type(QStringLiteral("1"));
        keys.press(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));  // on to the refund
        ASSERT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("refundField"));
        keys.type(QStringLiteral("2"));
        if (c.byButton) {
            keys.press(Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t"));
            ASSERT_EQ(QApplication::focusWidget(), page->findChild<QPushButton*>("confirmReturn")) << QApplication::focusWidget()->objectName().toStdString();
        }
        keys.press(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        ASSERT_TRUE(until([&] { return navigator().pushedCount() == 0; }));
        EXPECT_EQ(value("SELECT COUNT(*) FROM sale_returns"), returns + 1);
        EXPECT_EQ(value("SELECT refund_amount FROM sale_returns ORDER BY id DESC LIMIT 1"), 2.0);
    }
}

// The sale edit page takes a reader as the till does, wherever its focus is: a known code adds one
// unit through the page's own add, whatever ends it and whatever the till's settings say; an
// unknown code is refused once, with the failure signal and a notice, and leaves the search as it
// was; the next scan works. Keys typed by hand into the search stay there.
TEST_F(SaleDocumentPagesTest, TheEditPageTakesAReaderLikeTheTill) {
    const long long juice = product("عصير", "6281000000019", 2, 50);
    const long long rice = wait(BusinessService::instance().saveProduct(
        {.product = Json{{"name", "أرز"}, {"barcode", "AB-1234"}, {"category", "بالوزن"}, {"sale_price", 3.0}, {"quantity", 50.0}}}));
    const long long id = sale(std::nullopt, {line(juice, 1)}, 2);
    // The till's own choices: no automatic add, no second unit of a product on the invoice.
    wait(ExternalScannerSettings{}.copyWith({.autoAdd = false, .incrementRepeated = false}).save());
    ScanGuard::instance().install();
    wait(AppDatabase::instance().run([](Db&) {}));  // the guard's read is over
    ASSERT_TRUE(until([] { return ScanGuard::instance().settings().autoAdd == false; }));
    FakeScannerFeedback feedback;
    ScanGuard::instance().feedback = &feedback;
    auto* page = push<SaleEditPage>(saleRow(id));
    ASSERT_TRUE(until([&] { return page->loaded(); }));
    QApplication::setActiveWindow(&window());
    WindowKeys keys(&window());
    using Ending = WindowKeys::Ending;
    auto units = [&](long long product) {
        const Json* held = page->editor().firstLineOf(product);
        return held != nullptr ? lineQuantity(*held) : 0.0;
    };
    double juices = 1, rices = 0;
    long refused = 0;
    auto failures = [&] {
        return std::count_if(feedback.calls.begin(), feedback.calls.end(), [](const ReadFeedback& f) { return !f.success; });
    };
    for (QWidget* focus : {static_cast<QWidget*>(page->searchField()), static_cast<QWidget*>(page->paidField())}) {
        for (const Ending ending : {Ending::Enter, Ending::PadEnter, Ending::Tab, Ending::None}) {
            SCOPED_TRACE(testing::Message() << focus->objectName().toStdString() << ", ending " << static_cast<int>(ending));
            focus->setFocus();
            page->searchField()->setText(QStringLiteral("ص"));  // typed before the scans
            keys.pause(WindowKeys::kHand);
            keys.scan(QStringLiteral("6281000000019"), ending);
            ASSERT_TRUE(until([&] { return units(juice) == juices + 1; }));
            ++juices;
            keys.pause(WindowKeys::kHand);
            keys.scan(QStringLiteral("6289999999999"), ending);
            ASSERT_TRUE(until([&] { return failures() == refused + 1 && ScanGuard::instance().idle(); }));
            ++refused;
            EXPECT_TRUE(message(page).contains(QStringLiteral("6289999999999")));
            keys.pause(WindowKeys::kHand);
            keys.scan(QStringLiteral("AB-1234"), ending);
            ASSERT_TRUE(until([&] { return units(rice) == rices + 1; }));
            ++rices;
            keysLanded();
            EXPECT_EQ(page->searchField()->text(), QStringLiteral("ص"));
            EXPECT_EQ(units(juice), juices);
            EXPECT_EQ(failures(), refused);
        }
    }
    page->searchField()->clear();
    page->searchField()->setFocus();
    keys.type(QStringLiteral("أرز"));
    EXPECT_EQ(page->searchField()->text(), QStringLiteral("أرز"));
    EXPECT_EQ(units(rice), rices);
    ScanGuard::instance().resetForTesting();
}

// The program held still over the click on a line, or over Space on its edit button, while the
// keys typed after it queue: they land in the line's dialog as typed there, the quantity over its
// text, Tab on to the price and over its text too, Enter applying both.
TEST_F(SaleDocumentPagesTest, KeysQueuedBehindWhatOpensALinesDialogLandInItsFields) {
    const long long juice = product("عصير", "123", 2, 50);
    const long long id = sale(std::nullopt, {line(juice, 5)}, 10);
    auto* page = push<SaleEditPage>(saleRow(id));
    ASSERT_TRUE(until([&] { return page->loaded(); }));
    KeyboardCommands::instance().attach();  // as the shell does at start
    QApplication::setActiveWindow(&window());
    WindowKeys keys(&window());
    struct Case {
        const char* how;
        bool bySpace;
        QString quantity;
        QString price;
    };
    for (const Case& c : {Case{"a click on the line", false, QStringLiteral("3"), QStringLiteral("1.5")},
                          Case{"Space on its edit button", true, QStringLiteral("7"), QStringLiteral("4")}}) {
        SCOPED_TRACE(c.how);
        QWidget* row = lineRow(page, QStringLiteral("عصير"));
        ASSERT_NE(row, nullptr);
        keys.queued = true;
        if (c.bySpace) {
            row->findChild<QToolButton*>(QStringLiteral("editLine"))->setFocus();
            keys.press(Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        } else {
            queueClick(row->findChild<QLabel*>(QStringLiteral("lineName")));
        }
        keys.type(c.quantity);
        keys.press(Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t"));
        keys.type(c.price);
        keys.press(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        keys.queued = false;
        afterTheBusyMoment();
        ASSERT_TRUE(popupClosed(QStringLiteral("lineDialog")));
        const Json* held = page->editor().firstLineOf(juice);
        ASSERT_NE(held, nullptr);
        EXPECT_EQ(lineQuantity(*held), parseNumber(c.quantity));
        EXPECT_EQ(linePrice(*held), parseNumber(c.price));
        QApplication::setActiveWindow(&window());
    }
}

