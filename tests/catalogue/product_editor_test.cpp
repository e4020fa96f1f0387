// The product editor: the row it makes from its texts (blank rules, stored values kept when a
// field was not touched), the sheet driven by keys alone with the database checked afterwards,
// and the Windows picture chooser's command.
#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include "catalogue/catalogue_fixture.h"
#include "catalogue/product_editor.h"
#include "catalogue/products_page.h"
#include "common/async.h"
#include "common/errors.h"
#include "database/app_database.h"
#include "database/store_defaults.h"
#include "queries/app_queries.h"
#include "support/expect_error.h"
#include "support/fake_process_runner.h"
#include "support/table_dump.h"
#include "system/picture_chooser.h"
#include "ui/form_parts.h"
#include "ui/pickers.h"
#include "ui/row_list.h"
#include "ui/sheet_dialog.h"
#include "ui/scan_guard.h"
#include "support/fake_scanner_feedback.h"

using namespace tpos;
using namespace tpos::test;

// Blank fields do not share one rule: some take a default, some are saved empty and some become a
// number. The whole row is compared, so a column added or lost shows as well.
TEST(ProductForm, BlankFieldsFollowTheirRules) {
    StoreDefaults& defaults = StoreDefaults::instance();
    defaults.resetForTesting();  // no defaults: units "قطعة", alert level 0
    ProductForm form = ProductForm::open(std::nullopt, defaults);
    // Without a configured alert level the field opens blank, and a blank one is saved as 5, as
    // the row below shows.
    EXPECT_EQ(form.text(ProductForm::LowStock), QString());
    EXPECT_EQ(form.text(ProductForm::Category), QStringLiteral("عام"));
    EXPECT_EQ(form.text(ProductForm::SaleUnit), QStringLiteral("قطعة"));
    // Spaces around a name are cut off, and a text of spaces alone counts as blank.
    form.setText(ProductForm::Name, QStringLiteral("  شاي "));
    form.setText(ProductForm::Barcode, QStringLiteral("   "));
    form.setText(ProductForm::Category, QStringLiteral(" "));
    // productRow reads what is no number as 0 without complaint. Reporting it is left to refusal,
    // which a later test covers.
    form.setText(ProductForm::SalePrice, QStringLiteral("abc"));
    // Arabic digits with their thousands separator must be read as 1250.
    form.setText(ProductForm::Quantity, QStringLiteral("١٬٢٥٠"));
    // A blank base unit falls back to the standard piece, which also fills unit. Blank purchase
    // and sale units are saved as empty text.
    for (auto field : {ProductForm::BaseUnit, ProductForm::PurchaseUnit, ProductForm::SaleUnit}) form.setText(field, " ");
    form.setText(ProductForm::PurchaseFactor, QString());
    const Row row = form.productRow();
    EXPECT_EQ(row, (Row{{"name", "شاي"},           {"sku", ""},           {"barcode", ""},
                        {"category", "عام"},       {"sale_price", 0.0},   {"wholesale_price", 0.0},
                        {"cost_price", 0.0},       {"quantity", 1250.0},  {"low_stock", 5.0},
                        {"unit", "قطعة"},          {"base_unit", "قطعة"}, {"purchase_unit", ""},
                        {"sale_unit", ""},         {"purchase_factor", 1.0}, {"sale_factor", 1.0},
                        {"image_path", nullptr}}));

    // The purchase unit is left unset here, so it has to follow the base unit's default, while the
    // sale unit has a default of its own.
    defaults.lowStock = 3;
    defaults.baseUnit = "علبة";
    defaults.saleUnit = "قطعة";
    form = ProductForm::open(std::nullopt, defaults);
    EXPECT_EQ(form.text(ProductForm::LowStock), QStringLiteral("3"));
    EXPECT_EQ(form.text(ProductForm::PurchaseUnit), QStringLiteral("علبة"));
    EXPECT_EQ(form.text(ProductForm::SaleUnit), QStringLiteral("قطعة"));
    // The defaults are one object for the whole process, so values set here would reach the tests
    // that follow.
    defaults.resetForTesting();
}

TEST(ProductForm, UntouchedNumbersKeepTheStoredValuesAndTheStockIsLeftOut) {
    // The row mixes nulls, an empty unit and figures that two decimals cannot show, so that what
    // is displayed and what is stored differ.
    const Row stored = {{"id", 7},           {"name", "جبنة"},        {"barcode", nullptr},  {"category", nullptr},
                        {"sale_price", 1250.0}, {"wholesale_price", nullptr}, {"cost_price", 0.0417},
                        {"quantity", 0.125}, {"low_stock", 0.0},      {"unit", "كيلوغرام"},  {"base_unit", nullptr},
                        {"purchase_unit", "كرتون"}, {"sale_unit", ""},   {"purchase_factor", 12.5},
                        {"sale_factor", nullptr}, {"image_path", "/pictures/cheese.png"}};
    StoreDefaults& defaults = StoreDefaults::instance();
    defaults.resetForTesting();
    defaults.category = "ألبان";
    ProductForm form = ProductForm::open(stored, defaults);
    EXPECT_EQ(form.text(ProductForm::SalePrice), QStringLiteral("1,250"));
    // The field shows 0.04 for 0.0417 and 0.13 for 0.125. Saving from these texts would change the
    // product.
    EXPECT_EQ(form.text(ProductForm::CostPrice), QStringLiteral("0.04"));
    EXPECT_EQ(form.text(ProductForm::Quantity), QStringLiteral("0.13"));
    EXPECT_EQ(form.text(ProductForm::WholesalePrice), QStringLiteral("0"));
    EXPECT_EQ(form.text(ProductForm::LowStock), QStringLiteral("0"));
    EXPECT_EQ(form.text(ProductForm::SaleFactor), QStringLiteral("1"));
    // A null category is shown as the configured default.
    EXPECT_EQ(form.text(ProductForm::Category), QStringLiteral("ألبان"));
    // A missing base unit is taken from the older unit column, and the empty sale unit shows the
    // same one. The stored purchase unit stays.
    EXPECT_EQ(form.text(ProductForm::BaseUnit), QStringLiteral("كيلوغرام"));
    EXPECT_EQ(form.text(ProductForm::PurchaseUnit), QStringLiteral("كرتون"));
    EXPECT_EQ(form.text(ProductForm::SaleUnit), QStringLiteral("كيلوغرام"));
    Row row = form.productRow();
    // An untouched quantity is absent from the row, not sent as the old figure, so the save
    // carries no stock to set.
    EXPECT_FALSE(row.contains("quantity"));
    // The stored 0.0417 comes back because the field still holds the text it opened with.
    EXPECT_EQ(row.at("cost_price"), 0.0417);
    EXPECT_EQ(row.at("sale_price"), 1250.0);
    EXPECT_EQ(row.at("low_stock"), 0.0);
    EXPECT_EQ(row.at("purchase_factor"), 12.5);
    EXPECT_EQ(row.at("image_path"), "/pictures/cheese.png");
    EXPECT_EQ(form.productId(), 7);
    defaults.resetForTesting();

    // Touched fields are read from their text; the preset's factors are its own.
    form.setText(ProductForm::Quantity, QStringLiteral("0.125"));
    form.setText(ProductForm::CostPrice, QStringLiteral("0.05"));
    form.setPicturePath(QStringLiteral("/pictures/new.png"));
    // Replaces category, units and factors together. The stored purchase factor of 12.5 becomes 1,
    // although nobody typed in that field.
    form.applyWeightPreset();
    row = form.productRow();
    EXPECT_EQ(row.at("quantity"), 0.125);
    EXPECT_EQ(row.at("cost_price"), 0.05);
    EXPECT_EQ(row.at("category"), "بالوزن");
    EXPECT_EQ(row.at("sale_unit"), "كيلوغرام");
    EXPECT_EQ(row.at("purchase_factor"), 1.0);
    EXPECT_EQ(row.at("image_path"), "/pictures/new.png");
}

// Saving asks refusal first, and it names the field both for the message and for placing the
// focus. Blank fields and Arabic digits must pass.
TEST(ProductForm, ANumberFieldThatIsNoNumberIsRefusedByItsName) {
    StoreDefaults::instance().resetForTesting();
    struct Case {
        ProductForm::Field field;
        const char* text;
        const char* named;  // none: read as a number or left to its default
    };
    // 1e999 is written like a number but is too large for a double, and NaN is a word some number
    // parsers accept, so both need refusing. The last five are accepted, among them an Arabic
    // decimal sign and blanks.
    const Case cases[] = {
        {ProductForm::CostPrice, "abc", "سعر الشراء"},
        {ProductForm::SalePrice, "x1", "سعر التجزئة"},
        {ProductForm::Quantity, "12 علبة", "الكمية"},
        {ProductForm::WholesalePrice, "1.2.3", "سعر الجملة"},
        {ProductForm::LowStock, "خمسة", "حد التنبيه"},
        {ProductForm::PurchaseFactor, "1e999", "تعادل وحدة الشراء"},
        {ProductForm::SaleFactor, "NaN", "تعادل وحدة البيع"},
        {ProductForm::SalePrice, "١٬٢٥٠", nullptr},
        {ProductForm::CostPrice, "1,250.5", nullptr},
        {ProductForm::WholesalePrice, "٣٫٥", nullptr},
        {ProductForm::Quantity, "  ", nullptr},
        {ProductForm::LowStock, "", nullptr},
    };
    for (const Case& c : cases) {
        // A new form for each case, so the one field changed is the only one that can be refused.
        ProductForm form = ProductForm::open(std::nullopt, StoreDefaults::instance());
        form.setText(c.field, QString::fromUtf8(c.text));
        const auto refusal = form.refusal();
        if (c.named == nullptr) {
            EXPECT_FALSE(refusal.has_value()) << c.text;
            continue;
        }
        ASSERT_TRUE(refusal.has_value()) << c.text;
        EXPECT_EQ(refusal->field, c.field) << c.text;
        EXPECT_EQ(refusal->message, QStringLiteral("قيمة «") + QString::fromUtf8(c.named) + QStringLiteral("» ليست رقماً"));
    }
    // A stored product's figures, left as they opened, are read as stored.
    ProductForm stored = ProductForm::open(Row{{"id", 1}, {"name", "شاي"}, {"sale_price", 2.5}}, StoreDefaults::instance());
    EXPECT_FALSE(stored.refusal().has_value());
}

// No process is started: the fake runner records the request and gives back the prepared output,
// so this runs on any platform.
TEST(WindowsPictureChooser, RunsTheFormsDialogAndReadsTheChosenPathAsUtf8) {
    FakeProcessRunner runner;
    // The path has Arabic letters, a space and a closing line break. The break must be cut off and
    // the rest kept.
    runner.answerAlways(exited(0, QStringLiteral("C:\\صور\\شاي أخضر.png\r\n").toUtf8()));
    WindowsPictureChooser chooser(runner);
    EXPECT_EQ(wait(chooser.choosePicture(nullptr)), QStringLiteral("C:\\صور\\شاي أخضر.png"));
    const ProcessRequest& request = runner.last().request;
    EXPECT_EQ(request.program, "powershell.exe");
    ASSERT_EQ(request.arguments.size(), 4);
    EXPECT_EQ(request.arguments.mid(0, 3), (QStringList{"-NoProfile", "-STA", "-Command"}));
    // The script is one argument with line breaks inside, and it is split here to check each of
    // its lines.
    const QStringList script = request.arguments[3].split(u'\n');
    ASSERT_EQ(script.size(), 4);
    EXPECT_EQ(script[0], "Add-Type -AssemblyName System.Windows.Forms");
    EXPECT_EQ(script[1], "$dialog = New-Object System.Windows.Forms.OpenFileDialog");
    EXPECT_EQ(script[2], "$dialog.Filter = 'Images (*.jpg;*.jpeg;*.png)|*.jpg;*.jpeg;*.png'");
    // The output encoding is UTF-8 before the path is written.
    const qsizetype encoding = script[3].indexOf("[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding");
    ASSERT_GE(encoding, 0);
    // Set after the path was written, the encoding would come too late and Arabic letters in the
    // path could be lost.
    EXPECT_LT(encoding, script[3].indexOf("[Console]::Write($dialog.FileName)"));
    // The path is written only when the dialog ends with OK, so cancelling gives blank output.
    EXPECT_TRUE(script[3].startsWith("if ($dialog.ShowDialog() -eq [System.Windows.Forms.DialogResult]::OK) {"));
    EXPECT_EQ(request.decoding, OutputDecoding::Utf8);

    runner.answerAlways(exited(0, "\r\n"));  // cancelled
    // Cancelling is no error: blank output becomes an empty path.
    EXPECT_EQ(wait(chooser.choosePicture(nullptr)), QString());
    // A process that did not start at all must throw, so that it is not mistaken for a cancelled
    // choice.
    runner.answer = [](const ProcessRequest&) { return ProcessOutcome{.started = false, .errorString = "not found"}; };
    EXPECT_THROW(wait(chooser.choosePicture(nullptr)), BadState);
}

namespace {

// Opens the editor the way a page does and drives it through whichever widget has the focus. The
// sheet's outcome lands in result, which stays empty while the sheet is open, so tests use it to
// tell a save from a refusal.
class ProductEditorTest : public CatalogueTest {
protected:
    // Opens the editor on the product (none: a new one) through the given chooser.
    SheetDialog* open(std::optional<long long> id = std::nullopt) {
        std::optional<Row> row;
        if (id) {
            // The product is taken from the list the app itself reads, so the editor gets the
            // columns it gets in use. An id missing from that list would open the editor for a new
            // product.
            for (Row& product : wait(AppQueries::instance().products())) {
                if (jsonInt(product.at("id")) == *id) row = product;
            }
        }
        // Cleared first, so that waiting for a value cannot be satisfied by an earlier sheet.
        result.reset();
        // Runs detached because the editor's task ends only with the sheet, while the test has to
        // go on and press keys. The test object and the row are parameters, so the coroutine's
        // frame keeps them after the lambda is gone.
        startDetached([](ProductEditorTest* test, std::optional<Row> edited) -> QCoro::Task<void> {
            auto task = showProductEditor(&test->window(), std::move(edited), test->chooser);
            test->result = co_await std::move(task);
        }(this, std::move(row)));
        SheetDialog* sheet = openPopup(QStringLiteral("productEditor"));
        EXPECT_NE(sheet, nullptr);
        // The helpers below send keys to the focused widget, so none may be sent before there is
        // one.
        EXPECT_TRUE(until([] { return QApplication::focusWidget() != nullptr; }));
        return sheet;
    }
    // A key pressed where the focus is.
    static void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* focus = QApplication::focusWidget();
        // A fatal check inside a helper leaves only the helper. The test itself goes on, and its
        // next check of the focus shows the result.
        ASSERT_NE(focus, nullptr);
        QTest::keyClick(focus, key, modifiers);
    }
    static void type(const QString& text) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        typeKeys(focus, text);
    }
    static QString focusName() {
        QWidget* focus = QApplication::focusWidget();
        return focus == nullptr ? QString() : focus->objectName();
    }
    // Tab until the widget of that name has the focus.
    static void tabTo(const QString& objectName) {
        // At most 30 steps, so a missing or disabled widget ends in a failed check and not in an
        // endless loop.
        for (int i = 0; i < 30 && focusName() != objectName; ++i) key(Qt::Key_Tab);
        ASSERT_EQ(focusName(), objectName);
    }
    // In an open picker: the last row, then the new name typed and confirmed.
    void pickNewName(PickerField* picker, const QString& name) {
        // Return opens the picker, End goes to its last row, which asks for a new value, and
        // Return confirms the typed name. Each popup is waited for because keys sent too early
        // would reach the widget behind it.
        key(Qt::Key_Return);
        ASSERT_NE(openPopup(QStringLiteral("pickerSheet")), nullptr);
        ASSERT_TRUE(until([] { return focusName() == "pickerList"; }));
        key(Qt::Key_End);
        key(Qt::Key_Return);
        ASSERT_NE(openPopup(QStringLiteral("newValueDialog")), nullptr);
        ASSERT_TRUE(until([] { return focusName() == "newValueField"; }));
        type(name);
        key(Qt::Key_Return);
        ASSERT_TRUE(popupClosed(QStringLiteral("pickerSheet")));
        // Also waits for the focus to be back on the picker, since callers go on pressing keys
        // from there.
        ASSERT_TRUE(until([&] { return picker->value() == name && focusName() == "pickerBox"; }));
    }
    void saveAndWait() {
        // Goes to the button by Tab, so a save button that the keyboard cannot reach fails here.
        tabTo(QStringLiteral("saveButton"));
        key(Qt::Key_Return);
        ASSERT_TRUE(until([&] { return result.has_value(); }));
    }

    FakeProcessRunner runner;
    // Must stay below runner: members are built in the order they are declared, and the chooser is
    // given the runner.
    WindowsPictureChooser chooser{runner};
    std::optional<bool> result;
};

}  // namespace

TEST_F(ProductEditorTest, ANewProductTypedByKeysWithANewCategoryAndUnitIsSavedWithItsStockMovement) {
    int changes = 0;
    auto* list = push<ProductsPage>([&changes] { ++changes; });
    ASSERT_TRUE(until([&] { return !list->loading(); }));
    // The editor is opened from the page's own button and not through open(), so result stays
    // empty here and the page's callback tells when the save is done.
    list->findChild<QPushButton*>(QStringLiteral("addProduct"))->setFocus();
    key(Qt::Key_Space);
    SheetDialog* sheet = openPopup(QStringLiteral("productEditor"));
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(until([] { return focusName() == "nameField"; }));
    EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("editorTitle"))->text(), QStringLiteral("منتج جديد"));
    // There is nothing to disable before the product is saved.
    EXPECT_EQ(sheet->findChild<QPushButton*>(QStringLiteral("disableButton")), nullptr);
    type(QStringLiteral("شاي أخضر"));
    key(Qt::Key_Return);
    ASSERT_EQ(focusName(), "barcodeField");
    // The spaces are typed on purpose: the barcode is expected as 5012 without them.
    type("  5012 ");
    // Return, Down and Enter each lead to the next field, and the steps here take turns so that
    // all three are tried.
    key(Qt::Key_Down);
    ASSERT_EQ(focusName(), "costField");
    type("1,000");
    key(Qt::Key_Enter);
    ASSERT_EQ(focusName(), "quantityField");
    type(QStringLiteral("١٢"));
    key(Qt::Key_Return);
    ASSERT_EQ(focusName(), "saleField");
    type("1,250");
    // The markup is worked out while typing: 1250 over a cost of 1000 is 25 percent more.
    EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("markup"))->text(), "+25.0%");
    key(Qt::Key_Return);
    ASSERT_EQ(focusName(), "pickerBox");  // the category
    pickNewName(sheet->findChild<PickerField*>(QStringLiteral("categoryPicker")), QStringLiteral("مشروبات ساخنة"));
    key(Qt::Key_Tab);
    ASSERT_EQ(focusName(), "wholesaleField");
    type(QStringLiteral("١١٠٠"));
    // Up goes back one field, to the category picker. Tab then returns to the wholesale price, and
    // Down leads on to the alert level.
    key(Qt::Key_Up);
    ASSERT_EQ(focusName(), "pickerBox");
    key(Qt::Key_Tab);
    key(Qt::Key_Down);
    ASSERT_EQ(focusName(), "lowStockField");
    type("3");
    key(Qt::Key_Return);
    ASSERT_EQ(focusName(), "pickerBox");  // the base unit
    pickNewName(sheet->findChild<PickerField*>(QStringLiteral("baseUnitPicker")), QStringLiteral("علبة كبيرة"));
    tabTo(QStringLiteral("saveButton"));
    key(Qt::Key_Return);
    // The list reads its first page again and tells its opener.
    ASSERT_TRUE(until([&] { return changes == 1; }));
    // The fixture's sample products are inactive, so the new one is alone in the list.
    EXPECT_EQ(list->rows().size(), 1u);

    const std::vector<Row> saved = rows(
        "SELECT id, name, barcode, category, sale_price, wholesale_price, cost_price, quantity, low_stock, unit, "
        "base_unit, purchase_unit, sale_unit, purchase_factor, sale_factor, image_path FROM products WHERE active = 1");
    ASSERT_EQ(saved.size(), 1u);
    const long long id = jsonInt(saved[0].at("id"));
    // The new base unit is saved as unit too, while the purchase and sale units keep the piece
    // they opened with. Figures typed with separators or Arabic digits are stored as plain
    // numbers.
    EXPECT_EQ(saved[0], (Row{{"id", id},
                             {"name", "شاي أخضر"},
                             {"barcode", "5012"},
                             {"category", "مشروبات ساخنة"},
                             {"sale_price", 1250.0},
                             {"wholesale_price", 1100.0},
                             {"cost_price", 1000.0},
                             {"quantity", 12.0},
                             {"low_stock", 3.0},
                             {"unit", "علبة كبيرة"},
                             {"base_unit", "علبة كبيرة"},
                             {"purchase_unit", "قطعة"},
                             {"sale_unit", "قطعة"},
                             {"purchase_factor", 1.0},
                             {"sale_factor", 1.0},
                             {"image_path", nullptr}}));
    EXPECT_EQ(value("SELECT COUNT(*) FROM categories WHERE name_ar = 'مشروبات ساخنة' AND active = 1"), 1);
    EXPECT_EQ(value("SELECT COUNT(*) FROM units WHERE name_ar = 'علبة كبيرة' AND active = 1"), 1);
    // The opening stock goes in as a movement of 12, so the movements add up to the stock from the
    // start.
    EXPECT_EQ(rows("SELECT movement_type, quantity_in, quantity_out, balance_after FROM inventory_movements "
                   "WHERE product_id = ?", {id}),
              (std::vector<Row>{{{"movement_type", "adjustment"}, {"quantity_in", 12.0}, {"quantity_out", 0.0},
                                 {"balance_after", 12.0}}}));
}

// A fast typist's keys land in a new product's name as typed (typistGaps: about 115 ms, about one
// in seven 20-44 ms, now and then two of those in a row), with the window's scan guard on.
TEST_F(ProductEditorTest, AFastTypistsKeysLandInTheNameAsTyped) {
    FakeScannerFeedback feedback;
    // The guard is shared by the whole process and now points to a local object, so the reset at
    // the end has to come before that object goes.
    ScanGuard::instance().feedback = &feedback;
    ScanGuard::instance().install();
    wait(AppDatabase::instance().run([](Db&) {}));  // the guard's settings are read
    SheetDialog* sheet = open();
    ASSERT_NE(sheet, nullptr);
    QLineEdit* name = field(sheet, QStringLiteral("nameField"));
    name->setFocus();
    ASSERT_TRUE(until([&] { return QApplication::focusWidget() == name; }));
    WindowKeys keys(sheet);
    keys.typeAsAFastTypist(name);
    // An empty list means the guard gave no scanner signal, so it did not take the quick pairs of
    // keys for a scan.
    EXPECT_TRUE(feedback.calls.empty());
    ScanGuard::instance().resetForTesting();
}

TEST_F(ProductEditorTest, SavingAnUntouchedProductKeepsItsExactFiguresAndAddsNoMovement) {
    // Figures such as 0.0417 and a third cannot be shown in full in their fields, so reading them
    // back from the text would alter them.
    const long long id = product("جبنة", {{"cost_price", 0.0417}, {"quantity", 0.125}, {"sale_price", 1250.0},
                                          {"low_stock", 0.333}, {"sale_factor", 1.0 / 3}});
    const Json before = rows("SELECT * FROM products WHERE id = ?", {id}).at(0);
    SheetDialog* sheet = open(id);
    EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("editorTitle"))->text(), QStringLiteral("تعديل المنتج"));
    EXPECT_EQ(field(sheet, "quantityField")->text(), "0.13");
    EXPECT_EQ(field(sheet, "saleField")->text(), "1,250");
    saveAndWait();
    EXPECT_EQ(result, true);
    const Json after = rows("SELECT * FROM products WHERE id = ?", {id}).at(0);
    for (const char* key : {"cost_price", "quantity", "sale_price", "low_stock", "sale_factor"}) {
        EXPECT_EQ(after.at(key), before.at(key)) << key;
    }
    // The audit count of 1 in the next check proves that the save really ran, so the missing
    // second movement is not the result of a save that did nothing.
    EXPECT_EQ(value("SELECT COUNT(*) FROM inventory_movements WHERE product_id = ?", {id}), 1);  // its creation
    EXPECT_EQ(value("SELECT COUNT(*) FROM audit_log WHERE action = 'edit_product'"), 1);
}

// Soap sold by the box of 6 at 30, costing 4 a piece: the box's price is set against six pieces'
// cost, and against three once the sale factor field reads 3, as it is typed.
TEST_F(ProductEditorTest, TheMarkupSetsTheSaleUnitsPriceAgainstItsPiecesCost) {
    const long long id = product("صابون", {{"cost_price", 4.0}, {"sale_price", 30.0}, {"sale_unit", "علبة"},
                                           {"sale_factor", 6.0}});
    SheetDialog* sheet = open(id);
    auto* markup = sheet->findChild<QLabel*>(QStringLiteral("markup"));
    // The box of six costs 6 × 4 = 24, and 30 is 25 percent above that.
    EXPECT_EQ(markup->text(), "+25.0%");
    tabTo(QStringLiteral("saleFactorField"));
    // Selects the old 6 so that the typed 3 replaces it and does not end up beside it.
    key(Qt::Key_A, Qt::ControlModifier);
    type("3");
    EXPECT_EQ(field(sheet, "saleFactorField")->text(), "3");
    // Three pieces cost 12, and 30 is two and a half times that, so the markup is 150 percent.
    EXPECT_EQ(markup->text(), "+150.0%");
    // Removes the only digit. With a factor of 1 the cost is 4, and 30 is 7.5 times that, hence
    // 650 percent.
    key(Qt::Key_Backspace);
    EXPECT_EQ(markup->text(), "+650.0%");  // a blank factor is saved as 1
}

TEST_F(ProductEditorTest, ABarcodeHeldByAnotherProductIsRefusedWithItsNameAndTheSheetStaysOpen) {
    product("قهوة", {{"barcode", "777"}});
    SheetDialog* sheet = open();
    type(QStringLiteral("شاي"));
    key(Qt::Key_Return);
    // Typed in Arabic digits while the other product holds 777 in Latin ones, so the two must be
    // brought to one form before they are compared.
    type(QStringLiteral("٧٧٧"));
    tabTo(QStringLiteral("saveButton"));
    key(Qt::Key_Return);
    ASSERT_TRUE(until([&] { return visibleMessage(sheet) == QStringLiteral("الباركود مستخدم للمنتج قهوة"); }));
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_FALSE(result.has_value());
    // Only the coffee is active, so the refused tea left no row behind.
    EXPECT_EQ(value("SELECT COUNT(*) FROM products WHERE active = 1"), 1);
    EXPECT_EQ(field(sheet, "nameField")->text(), QStringLiteral("شاي"));

    // A blank name saves nothing and says nothing.
    field(sheet, "nameField")->clear();
    key(Qt::Key_Return);
    // There is no event to wait for when nothing should happen, so a mistaken save is given 50 ms
    // to show itself.
    QTest::qWait(50);
    EXPECT_FALSE(result.has_value());
}

TEST_F(ProductEditorTest, LettersInAPriceStopTheSaveWithTheFieldNamedAndNothingIsSaved) {
    SheetDialog* sheet = open();
    type(QStringLiteral("شاي"));
    key(Qt::Key_Return);
    // Down leaves the barcode blank and goes to the cost, where letters are typed next.
    key(Qt::Key_Down);
    ASSERT_EQ(focusName(), "costField");
    type("abc");
    // Two Returns pass over the quantity to the sale price, so two fields hold letters at the same
    // time.
    key(Qt::Key_Return);
    key(Qt::Key_Return);
    ASSERT_EQ(focusName(), "saleField");
    type("x1");
    // Reads all the tables and not just products, so a category, movement or audit row written
    // before the refusal would show too.
    auto dump = [] { return wait(AppDatabase::instance().run([](Db& db) { return dumpTables(db); })); };
    const std::string before = dump();
    struct Step {
        const char* refused;
        const char* field;
        QString mended;
    };
    // The fields are refused one at a time. The cost is named first, and only once it is mended
    // does the next attempt name the sale price.
    const Step steps[] = {{"سعر الشراء", "costField", QStringLiteral("٢")}, {"سعر التجزئة", "saleField", "3"}};
    for (const Step& step : steps) {
        tabTo(QStringLiteral("saveButton"));
        key(Qt::Key_Return);
        const QString refused = QStringLiteral("قيمة «") + QString::fromUtf8(step.refused) + QStringLiteral("» ليست رقماً");
        ASSERT_TRUE(until([&] { return visibleMessage(sheet) == refused; })) << step.refused;
        screenshot(QStringLiteral("product-editor-refused-%1.png").arg(QString::fromLatin1(step.field)));
        EXPECT_TRUE(sheet->isVisible());
        EXPECT_FALSE(result.has_value());
        EXPECT_EQ(dump(), before);
        // The field refused has the focus, its text selected: typing replaces it.
        ASSERT_EQ(focusName(), step.field);
        // Replaces the selected text. Were it not selected, the cost would become abc٢ and be
        // refused again.
        type(step.mended);
    }
    saveAndWait();
    EXPECT_EQ(result, true);
    EXPECT_EQ(rows("SELECT cost_price, sale_price FROM products WHERE active = 1"),
              (std::vector<Row>{{{"cost_price", 2.0}, {"sale_price", 3.0}}}));
}

TEST_F(ProductEditorTest, TheWeightPresetSavesTheWeighedCategoryKilogramsAndFactorsOfOne) {
    // The sale factor of 1.004 already shows as 1 in its field. The preset must still store
    // exactly 1, and not keep the old figure because the text looks unchanged.
    const long long id = product("موز", {{"category", "فواكه"}, {"unit", "كرتون"}, {"base_unit", "كرتون"},
                                         {"purchase_unit", "كرتون"}, {"sale_unit", "قطعة"},
                                         {"purchase_factor", 12.0}, {"sale_factor", 1.004}});
    SheetDialog* sheet = open(id);
    // The preset button stands just before the name field, where the focus starts.
    key(Qt::Key_Backtab);
    ASSERT_EQ(focusName(), "weightPreset");
    key(Qt::Key_Return);
    EXPECT_EQ(sheet->findChild<PickerField*>(QStringLiteral("saleUnitPicker"))->value(), QStringLiteral("كيلوغرام"));
    EXPECT_EQ(field(sheet, "saleFactorField")->text(), "1");
    // The fake runner's answer stands for the chosen file, and its closing line break must not
    // reach the stored path.
    runner.answerAlways(exited(0, QStringLiteral("/home/shop/صورة موز.png\n").toUtf8()));
    auto* picture = sheet->findChild<QPushButton*>(QStringLiteral("pictureButton"));
    EXPECT_EQ(picture->text(), QStringLiteral("اختيار صورة المنتج"));
    tabTo(QStringLiteral("pictureButton"));
    key(Qt::Key_Return);
    // The button's wording changes only once a picture is set, so this waits for the chooser's
    // answer before the save.
    ASSERT_TRUE(until([&] { return picture->text() == QStringLiteral("تغيير صورة المنتج"); }));
    saveAndWait();
    EXPECT_EQ(value("SELECT image_path FROM products WHERE id = ?", {id}), "/home/shop/صورة موز.png");
    EXPECT_EQ(rows("SELECT category, unit, base_unit, purchase_unit, sale_unit, purchase_factor, sale_factor "
                   "FROM products WHERE id = ?", {id}).at(0),
              (Row{{"category", "بالوزن"}, {"unit", "كيلوغرام"}, {"base_unit", "كيلوغرام"},
                   {"purchase_unit", "كيلوغرام"}, {"sale_unit", "كيلوغرام"}, {"purchase_factor", 1.0},
                   {"sale_factor", 1.0}}));
}

TEST_F(ProductEditorTest, DisablingAsksFirstAndThenHidesTheProduct) {
    const long long id = product("صابون");
    SheetDialog* sheet = open(id);
    tabTo(QStringLiteral("disableButton"));
    key(Qt::Key_Return);
    SheetDialog* question = openPopup(QStringLiteral("confirm"));
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->findChild<QLabel*>(QStringLiteral("confirmMessage"))->text(),
              QStringLiteral("تعطيل هذا المنتج وإخفاؤه من البيع؟"));
    // Escape on the question closes only the question. The product stays active and the editor
    // stays open.
    QTest::keyClick(question, Qt::Key_Escape);
    ASSERT_TRUE(popupClosed(QStringLiteral("confirm")));
    EXPECT_EQ(value("SELECT active FROM products WHERE id = ?", {id}), 1);
    EXPECT_TRUE(sheet->isVisible());
    // The editor takes the keys again once its window is active again.
    ASSERT_TRUE(until([&] { return QApplication::activeWindow() == sheet; }));

    // The focus is set directly this time, because the way to the button by Tab was tried above.
    sheet->findChild<QPushButton*>(QStringLiteral("disableButton"))->setFocus();
    key(Qt::Key_Return);
    question = openPopup(QStringLiteral("confirm"));
    ASSERT_TRUE(until([&] { return QApplication::activeWindow() == question; }));
    // A second Return pressed by habit would therefore cancel and not disable the product.
    ASSERT_EQ(focusName(), "cancelButton");  // a confirmation starts on its cancel button
    key(Qt::Key_Tab);
    ASSERT_EQ(focusName(), "continueButton");
    key(Qt::Key_Space);
    ASSERT_TRUE(until([&] { return result.has_value(); }));
    // Disabling closes the editor with the same answer as a save, so the caller learns that
    // something changed.
    EXPECT_EQ(result, true);
    // The row stays in the table and is only marked inactive.
    EXPECT_EQ(value("SELECT active FROM products WHERE id = ?", {id}), 0);
}
