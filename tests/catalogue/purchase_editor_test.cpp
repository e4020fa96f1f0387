// The purchase editor offscreen: a new invoice by keys alone over a till holding a sale, a
// correction, a save whose draft write fails after the post, the narrow layout's cart sheet and
// the voice fill with a fake assistant sheet. The database is read afterwards.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <functional>
#include <tuple>

#include "account/account_state.h"
#include "account/auth_service.h"
#include "agent/assistant_orchestrator.h"
#include "agent/cart_plan.h"
#include "business/catalogue_rows.h"
#include "business/purchases.h"
#include "catalogue/purchase_cart_sheet.h"
#include "catalogue/purchase_editor_page.h"
#include "catalogue/purchase_keys.h"
#include "common/async.h"
#include "database/app_database.h"
#include "database/store_defaults.h"
#include "selling/pos_page.h"
#include "shell/desktop_shell.h"
#include "support/temp_app_database.h"
#include "support/temp_db.h"
#include "support/database_gate.h"
#include "support/drawn_texts.h"
#include "support/in_place_edits.h"
#include "support/typing_clock.h"
#include "support/widget_driver.h"
#include "ui/barcode_scanner_page.h"
#include "ui/form_parts.h"
#include "ui/formatting.h"
#include "ui/navigation.h"
#include "ui/scan_guard.h"
#include "ui/sheet_dialog.h"

using namespace tpos;
using namespace tpos::test;

namespace {

bool waitUntil(const std::function<bool()>& condition) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > 10000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

class PurchaseEditorTest : public ::testing::Test {
protected:
    // Products: "Milk" 1.0 (barcode 111), "سكر" 2.0 (category "مواد"), "علبة" 0.5 a piece bought
    // by 12, "زيت" 3.0, "أرز" 1.5, "Tea" 4.0. Supplier "Nour".
    long long milk = 0, sugar = 0, box = 0, oil = 0, rice = 0, tea = 0, nour = 0;
    TypingClock typing;  // now() moves only as the keys do

    void SetUp() override {
        owner.isOwner = true;
        AuthService::instance().adopt(&owner);
        StoreDefaults::instance().resetForTesting();
        wait(AppDatabase::instance().run([this](Db& db) {
            db.exec("UPDATE products SET active = 0");
            auto product = [&db](const char* name, double cost, Json extra) {
                Json row = Json{{"name", name}, {"cost_price", cost}, {"sale_price", cost * 2}, {"quantity", 10.0}};
                for (auto it = extra.begin(); it != extra.end(); ++it) row[it.key()] = it.value();
                return saveProduct(db, {.product = row});
            };
            milk = product("Milk", 1.0, {{"barcode", "111"}});
            sugar = product("سكر", 2.0, {{"category", "مواد"}});
            box = product("علبة", 0.5, {{"purchase_factor", 12.0}});
            oil = product("زيت", 3.0, Json::object());
            rice = product("أرز", 1.5, Json::object());
            tea = product("Tea", 4.0, Json::object());
            nour = saveParty(db, {.party = Json{{"name", "Nour"}}, .type = "supplier"});
        }));
    }
    void TearDown() override {
        navigator.reset();
        PurchaseEditorPage::cartSheet() = savedSheet;
        PurchaseEditorPage::barcodeReader() = savedReader;
        QGuiApplication::setLayoutDirection(Qt::LeftToRight);
        wait(AppDatabase::instance().run([](Db&) {}));
        AuthService::instance().adopt(nullptr);
        StoreDefaults::instance().resetForTesting();
        KeyboardCommands::instance().scopes.clear();
        ScanGuard::instance().resetForTesting();
    }
    PurchaseEditorPage::CartSheet savedSheet = PurchaseEditorPage::cartSheet();
    PurchaseEditorPage::BarcodeReader savedReader = PurchaseEditorPage::barcodeReader();

    template <class F>
    auto onDb(F job) {
        return wait(AppDatabase::instance().run(std::move(job)));
    }
    Json value(const std::string& sql) {
        return onDb([sql](Db& db) { return db.value(sql); });
    }
    long long count(const std::string& sql) { return jsonInt(value(sql)); }
    std::string setting(const std::string& key) { return wait(AppDatabase::instance().setting(key)); }

    // A right-to-left window of this size over the home page, active.
    void showNavigator(QWidget* home, QSize size) {
        QGuiApplication::setLayoutDirection(Qt::RightToLeft);
        navigator = std::make_unique<Navigator>(home);
        Navigator::setRoot(navigator.get());
        navigator->resize(size);
        navigator->show();
        QApplication::setActiveWindow(navigator.get());
    }
    // The editor pushed over a plain home page, loaded.
    PurchaseEditorPage* open(QSize size, std::optional<Row> purchase = std::nullopt) {
        showNavigator(new QWidget(), size);
        auto* page = new PurchaseEditorPage(std::move(purchase));
        result.reset();
        auto push = [](Navigator* n, QWidget* p, std::optional<bool>* out) -> QCoro::Task<void> {
            *out = co_await n->push(p);
        };
        startDetached(push(navigator.get(), page, &result));
        EXPECT_TRUE(waitUntil([page] { return !page->loading; }));
        return page;
    }
    void press(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : navigator.get();
        WindowKeys::into(target).click(key, mods);
    }
    // Tab until the widget has the focus; true when it has.
    bool tabTo(QWidget* wanted) {
        for (int i = 0; i < 8 && QApplication::focusWidget() != wanted; ++i) press(Qt::Key_Tab);
        return QApplication::focusWidget() == wanted;
    }
    // Ctrl+F, the product's name and Enter, then Ctrl+Shift+Enter: paid in full and saved.
    void addAndSaveFullyPaid(const QString& product) {
        press(Qt::Key_F, Qt::ControlModifier);
        type(product);
        press(Qt::Key_Return);
        press(Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier);
        ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    }
    // Types text as key events (QTest's typing knows only ASCII), as a person does: 150 ms apart
    // on the typing clock.
    void type(const QString& text) {
        typeApart(text, kHandGap);
        keysLanded();
    }
    // Keys `gap` apart on the keys' clock, stamped as the window system stamps them.
    void typeApart(const QString& text, std::chrono::microseconds gap) {
        for (const QChar c : text) {
            WindowKeys::into(QApplication::focusWidget())
                .press(Qt::Key_unknown, Qt::NoModifier, QString(c),
                       std::chrono::duration_cast<std::chrono::milliseconds>(gap));
        }
    }
    SheetDialog* popup(const char* name) {
        SheetDialog* found = nullptr;
        EXPECT_TRUE(waitUntil([&] {
            found = navigator->findChild<SheetDialog*>(QString::fromLatin1(name));
            return found != nullptr && found->isVisible();
        })) << name;
        return found;
    }
    Row purchaseRow(long long id) {
        return onDb([id](Db& db) { return *db.row("SELECT * FROM purchases WHERE id = ?", {id}); });
    }

    AccountState owner;
    TempAppDatabase database;
    std::unique_ptr<Navigator> navigator;
    std::optional<bool> result;
};

TEST(PurchaseKeys, TheKeyTableAndTheHighlight) {
    using A = PurchaseKey::Action;
    auto key = [](int code, bool ctrl = false, bool shift = false) {
        return KeyInput{.kind = KeyInput::Kind::Down, .key = {code, false}, .ctrl = ctrl, .shift = shift};
    };
    using F = PurchaseFocus;
    struct Case {
        KeyInput input;
        PurchaseFocus focus;
        bool lines;
        PurchaseKey expected;
    };
    for (const Case& c : {
             Case{key(Qt::Key_Return, true), F::Catalogue, true, {A::Save}},
             Case{key(Qt::Key_Return, true, true), F::TextField, true, {A::SaveFullyPaid}},
             Case{key(Qt::Key_Return, true), F::NumberField, true, {A::Save}},
             Case{key(Qt::Key_Return, true, true), F::Catalogue, false, {A::AddHighlighted}},  // an empty cart adds
             Case{key(Qt::Key_F, true, true), F::TextField, false, {A::FocusSearch}},
             Case{key(Qt::Key_Return), F::TextField, true, {}},  // typing in another field
             Case{key(Qt::Key_Return), F::NumberField, true, {}},  // ends the price or paid amount only
             Case{key(Qt::Key_Return, true), F::NumberField, false, {}},
             Case{key(Qt::Key_Down, true), F::Catalogue, false, {A::Move, 4}},
             Case{key(Qt::Key_Down), F::NumberField, true, {A::Move, 4}},
             Case{key(Qt::Key_PageUp), F::Catalogue, false, {A::Move, -8}},
             Case{key(Qt::Key_Left, false, true), F::Catalogue, false, {A::Move, -1}},
             Case{KeyInput{.kind = KeyInput::Kind::Up, .key = {Qt::Key_Right, false}}, F::Catalogue, false, {}},
             Case{key(Qt::Key_A), F::Catalogue, true, {}},
         }) {
        EXPECT_EQ(purchaseKeyAction(c.input, c.focus, c.lines, 4), c.expected) << c.input.key.code;
    }
    const std::vector<long long> shown{10, 11, 12};
    EXPECT_EQ(movedHighlight(shown, std::nullopt, 1), 11);   // Right with no highlight: the second
    EXPECT_EQ(movedHighlight(shown, std::nullopt, -1), 10);  // Left: the first
    EXPECT_EQ(movedHighlight(shown, 12, 5), 12);             // Down on the last keeps it
    EXPECT_EQ(movedHighlight(shown, 99, 2), 12);             // a hidden highlight counts as none
    EXPECT_EQ(movedHighlight({}, 7, 1), 7);
}

TEST_F(PurchaseEditorTest, ANewInvoiceByKeysAloneOverATillHoldingASale) {
    QGuiApplication::setLayoutDirection(Qt::RightToLeft);
    auto* shell = new DesktopShell();
    navigator = std::make_unique<Navigator>(shell);
    Navigator::setRoot(navigator.get());
    navigator->resize(1280, 720);
    navigator->show();
    QApplication::setActiveWindow(navigator.get());
    PosPage* till = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        till = qobject_cast<PosPage*>(shell->page());
        return till != nullptr && !till->state().products().empty();
    }));
    till->state().add(*till->state().catalogue().find(tea));  // the held sale
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == till->searchField(); }));

    press(Qt::Key_P, Qt::ControlModifier);
    PurchaseEditorPage* editor = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        editor = qobject_cast<PurchaseEditorPage*>(navigator->top());
        return editor != nullptr && !editor->loading && QApplication::focusWidget() == editor;
    }));
    EXPECT_TRUE(editor->wide());
    EXPECT_EQ(editor->catalogueStep, 4);  // a catalogue narrower than 1000 pixels
    // Down goes to the tile drawn below: the grid shows as many tiles a row as the step.
    auto* grid = editor->findChild<QListView*>(QStringLiteral("purchaseCatalogue"));
    ASSERT_GT(grid->model()->rowCount(), 4);
    // The grid is laid out again once the catalogue has filled it and its scroll bar shows: let
    // that settle, as a clerk's next key would.
    waitUntil([&] {
        return grid->visualRect(grid->model()->index(4, 0)).x() == grid->visualRect(grid->model()->index(0, 0)).x();
    });
    EXPECT_EQ(grid->visualRect(grid->model()->index(4, 0)).x(), grid->visualRect(grid->model()->index(0, 0)).x());
    EXPECT_NE(grid->visualRect(grid->model()->index(3, 0)).y(), grid->visualRect(grid->model()->index(4, 0)).y());
    for (int i = 0; i < 6 && QApplication::focusWidget() != editor->supplierText(); ++i) press(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), editor->supplierText());
    type(QStringLiteral("مورد جديد"));
    press(Qt::Key_Tab);
    EXPECT_NE(QApplication::focusWidget(), editor->supplierText());
    EXPECT_EQ(navigator->top(), editor);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sales"), 0);

    press(Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(QApplication::focusWidget(), editor->searchField());
    EXPECT_EQ(navigator->top(), editor);
    type(QStringLiteral("milk"));
    press(Qt::Key_Return);
    EXPECT_EQ(editor->cart.ids(), std::vector<long long>{milk});
    EXPECT_EQ(editor->searchField()->text(), "");

    type(QStringLiteral("صنف جديد"));
    press(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return editor->cart.size() == 2; }));
    EXPECT_EQ(count("SELECT COUNT(*) FROM products WHERE name = 'صنف جديد'"), 1);
    const long long made = count("SELECT id FROM products WHERE name = 'صنف جديد'");
    EXPECT_EQ(value("SELECT barcode FROM products WHERE id = " + std::to_string(made)), Json(nullptr));

    // Right then Down from the product Enter added last, the one made; Enter adds the highlighted
    // tile.
    const std::vector<long long> shown = editor->visibleIds();
    EXPECT_EQ(editor->highlightedProduct, made);
    const auto from = std::find(shown.begin(), shown.end(), made) - shown.begin();
    const long long expected = shown[std::min<size_t>(size_t(from) + 1 + 4, shown.size() - 1)];
    press(Qt::Key_Right);
    press(Qt::Key_Down);
    EXPECT_EQ(editor->highlightedProduct, expected);
    press(Qt::Key_Return);
    ASSERT_NE(editor->cart.find(expected), nullptr);
    const double total = editor->total();
    const long long lines = static_cast<long long>(editor->cart.size());
    EXPECT_GT(total, 0);

    editor->paid()->setText(QStringLiteral("1"));
    screenshot(QStringLiteral("purchase-wide.png"));
    press(Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(waitUntil([&] { return navigator->top() == shell; }));
    EXPECT_EQ(navigator->findChild<SheetDialog*>(QStringLiteral("purchaseSavedDialog")), nullptr);
    EXPECT_EQ(count("SELECT COUNT(*) FROM suppliers WHERE name = 'مورد جديد' AND notes = 'أضيف أثناء فاتورة شراء'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM purchases"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM purchases p JOIN suppliers s ON s.id = p.supplier_id "
                    "WHERE s.name = 'مورد جديد' AND abs(p.paid - p.total) < 0.000001"),
              1);
    EXPECT_DOUBLE_EQ(jsonDouble(value("SELECT total FROM purchases")), total);
    EXPECT_EQ(count("SELECT COUNT(*) FROM purchase_items"), lines);
    EXPECT_EQ(setting("purchase_draft"), "");
    EXPECT_EQ(count("SELECT COUNT(*) FROM sales"), 0);
    EXPECT_EQ(till->state().invoices().activeCart().ids(), std::vector<long long>{tea});
}

// Enter in a number field (a line's price editor, the paid field, with either Enter key) keeps
// what was typed there and adds nothing: not to an empty cart, not one more of the highlighted
// product.
TEST_F(PurchaseEditorTest, EnterInANumberFieldAddsNothing) {
    PurchaseEditorPage* editor = open(QSize(1280, 720));
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == editor; }));
    ASSERT_TRUE(tabTo(editor->paid()));
    type(QStringLiteral("0"));
    press(Qt::Key_Return);
    press(Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_TRUE(editor->cart.empty());

    press(Qt::Key_F, Qt::ControlModifier);
    type(QStringLiteral("milk"));
    press(Qt::Key_Return);
    ASSERT_EQ(editor->cart.ids(), std::vector<long long>{milk});
    ASSERT_TRUE(tabTo(editor->findChild<QLineEdit*>(QStringLiteral("lineCost-%1").arg(milk))));
    type(QStringLiteral("2"));
    press(Qt::Key_Return);
    EXPECT_EQ(jsonDouble(editor->cart.find(milk)->value("cost_price", Json())), 2);
    ASSERT_TRUE(tabTo(editor->paid()));
    editor->paid()->selectAll();
    type(QStringLiteral("2"));
    press(Qt::Key_Return);
    press(Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(editor->paid()->text(), "2");
    EXPECT_EQ(editor->cart.ids(), std::vector<long long>{milk});

    ASSERT_TRUE(tabTo(editor->supplierText()));
    type(QStringLiteral("Nour"));
    press(Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    EXPECT_EQ(count("SELECT COUNT(*) FROM purchase_items"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM purchase_items WHERE product_id = " + std::to_string(milk) +
                    " AND quantity = 1 AND cost_price = 2"),
              1);
    EXPECT_EQ(jsonDouble(value("SELECT quantity FROM products WHERE id = " + std::to_string(milk))), 11);
    EXPECT_EQ(jsonDouble(value("SELECT balance FROM suppliers WHERE id = " + std::to_string(nour))), 0);
}

// The supplier's suggestions are chosen by keys, as the till's customer suggestions: Down and Up
// move over them with the focus kept in the field, Enter or Tab chooses the highlighted one. A
// partial name chosen so books the purchase to that supplier; no supplier is made of the part.
TEST_F(PurchaseEditorTest, ASupplierIsChosenFromTheSuggestionsByKeys) {
    const long long hope = onDb([](Db& db) { return saveParty(db, {.party = Json{{"name", "شركة الأمل"}}, .type = "supplier"}); });
    const long long light = onDb([](Db& db) { return saveParty(db, {.party = Json{{"name", "شركة النور"}}, .type = "supplier"}); });
    PurchaseEditorPage* editor = open(QSize(1280, 720));
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == editor; }));
    ASSERT_TRUE(tabTo(editor->supplierText()));
    auto* suggestions = editor->findChild<QListWidget*>(QStringLiteral("supplierSuggestions"));
    ASSERT_NE(suggestions, nullptr);

    type(QStringLiteral("شركة"));
    ASSERT_EQ(suggestions->count(), 2);
    press(Qt::Key_Down);
    press(Qt::Key_Down);
    press(Qt::Key_Up);
    EXPECT_EQ(QApplication::focusWidget(), editor->supplierText());
    EXPECT_EQ(editor->highlightedProduct, std::nullopt);  // the catalogue's highlight stays where it was
    screenshot(QStringLiteral("purchase-supplier-suggestions.png"));
    press(Qt::Key_Tab);  // the first, highlighted: chosen
    EXPECT_EQ(editor->supplierText()->text(), QStringLiteral("شركة الأمل"));
    EXPECT_EQ(editor->supplierId, hope);
    EXPECT_FALSE(suggestions->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), editor->supplierText());

    // Typing again forgets the choice; Down and Enter choose the second.
    press(Qt::Key_Backspace);
    EXPECT_EQ(editor->supplierId, std::nullopt);
    for (int i = 0; i < 5; ++i) press(Qt::Key_Backspace);
    ASSERT_EQ(editor->supplierText()->text(), QStringLiteral("شركة"));
    ASSERT_EQ(suggestions->count(), 2);
    press(Qt::Key_Down);
    press(Qt::Key_Down);
    press(Qt::Key_Return);
    EXPECT_EQ(editor->supplierText()->text(), QStringLiteral("شركة النور"));
    EXPECT_EQ(editor->supplierId, light);
    EXPECT_EQ(QApplication::focusWidget(), editor->supplierText());
    EXPECT_TRUE(editor->cart.empty());  // Enter chose; it added nothing

    addAndSaveFullyPaid(QStringLiteral("milk"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM suppliers"), 3);
    EXPECT_EQ(count("SELECT supplier_id FROM purchases"), light);

    // An unknown name still makes its supplier.
    editor = open(QSize(1280, 720));
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == editor; }));
    ASSERT_TRUE(tabTo(editor->supplierText()));
    type(QStringLiteral("شركة جديدة"));
    EXPECT_FALSE(editor->findChild<QListWidget*>(QStringLiteral("supplierSuggestions"))->isVisible());
    press(Qt::Key_Return);
    addAndSaveFullyPaid(QStringLiteral("milk"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM suppliers"), 4);
    EXPECT_EQ(count("SELECT COUNT(*) FROM purchases p JOIN suppliers s ON s.id = p.supplier_id WHERE s.name = 'شركة جديدة'"), 1);
}

TEST_F(PurchaseEditorTest, ADraftComesBackAndASupplierIsFoundByItsName) {
    wait(AppDatabase::instance().setSetting(
        "purchase_draft", R"({"supplier_id":null,"supplier_name":"  nour ","paid":"5","due_date":null,"items":[)"
                          R"({"product_id":)" + std::to_string(oil) +
                              R"(,"name":"زيت","quantity":2.0,"cost_price":3.0,"sale_price":6.0,"wholesale_price":0.0,"conversion_factor":1.0}]})"));
    PurchaseEditorPage* editor = open(QSize(1280, 720));
    EXPECT_EQ(editor->supplierText()->text(), QStringLiteral("  nour "));
    EXPECT_EQ(editor->paid()->text(), "5");
    ASSERT_EQ(editor->cart.ids(), std::vector<long long>{oil});
    // Ctrl+Enter asks about printing; closing that dialog closes the page with true.
    press(Qt::Key_Return, Qt::ControlModifier);
    SheetDialog* dialog = popup("purchaseSavedDialog");
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("savedFigures"))->text(),
              QStringLiteral("الإجمالي ") + money(6) + u'\n' + QStringLiteral("المتبقي ") + money(1));
    QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(2, 2));  // outside: stays
    EXPECT_TRUE(dialog->isVisible());
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("cancelButton")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    EXPECT_TRUE(*result);
    EXPECT_EQ(count("SELECT COUNT(*) FROM suppliers"), 1);  // Nour, none made
    EXPECT_EQ(count("SELECT supplier_id FROM purchases"), nour);
    EXPECT_EQ(setting("purchase_draft"), "");
}

// The paid field refuses text that is no number, with a message naming it, and writes nothing;
// Arabic-Indic digits typed over it then pay that amount.
TEST_F(PurchaseEditorTest, ThePaidFieldRefusesWhatIsNotMoney) {
    const std::string held = R"({"supplier_id":null,"supplier_name":"Nour","paid":"صابون","due_date":null,"items":[)"
                             R"({"product_id":)" + std::to_string(oil) +
                             R"(,"name":"زيت","quantity":2.0,"cost_price":3.0,"sale_price":6.0,"wholesale_price":0.0,"conversion_factor":1.0}]})";
    wait(AppDatabase::instance().setSetting("purchase_draft", held));
    PurchaseEditorPage* editor = open(QSize(1280, 720));
    ASSERT_EQ(editor->paid()->text(), QStringLiteral("صابون"));
    press(Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return visibleMessage(editor) == QStringLiteral("اكتب في «المدفوع نقداً» مبلغًا بالأرقام أو اتركه فارغًا"); }));
    EXPECT_EQ(count("SELECT COUNT(*) FROM purchases"), 0);
    EXPECT_FALSE(result.has_value());

    editor->paid()->setFocus();
    editor->paid()->selectAll();
    type(QStringLiteral("٥"));
    press(Qt::Key_Return, Qt::ControlModifier);
    SheetDialog* dialog = popup("purchaseSavedDialog");
    ASSERT_NE(dialog, nullptr);
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("cancelButton")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    EXPECT_EQ(value("SELECT paid FROM purchases"), 5.0);
}

// A new purchase opened over a held draft, the database busy (a held job) so that the draft is read
// only after the supplier and the paid amount were typed: the held line is there after, with what
// was typed, in the page and in the file; nothing was written over the draft before it was read.
TEST_F(PurchaseEditorTest, WhatIsTypedBeforeTheHeldDraftIsReadStandsOnIt) {
    const std::string held = R"({"supplier_id":null,"supplier_name":"Nour","paid":"5","due_date":null,"items":[)"
                             R"({"product_id":)" + std::to_string(oil) +
                             R"(,"name":"زيت","quantity":2.0,"cost_price":3.0,"sale_price":6.0,"wholesale_price":0.0,"conversion_factor":1.0}]})";
    wait(AppDatabase::instance().setSetting("purchase_draft", held));
    showNavigator(new QWidget(), QSize(1280, 720));
    PurchaseEditorPage* editor = nullptr;
    {
        DatabaseGate busy;
        editor = new PurchaseEditorPage();
        startDetached([](Navigator* n, QWidget* p) -> QCoro::Task<void> { co_await n->push(p); }(navigator.get(), editor));
        ASSERT_TRUE(waitUntil([&] { return editor->isVisible(); }));
        editor->supplierText()->setFocus();
        type(QStringLiteral("سمير"));
        editor->paid()->setFocus();
        type(QStringLiteral("7"));
        ASSERT_TRUE(editor->loading);
        ASSERT_FALSE(editor->draftRead());
    }
    ASSERT_TRUE(waitUntil([&] { return !editor->loading; }));
    wait(AppDatabase::instance().run([](Db&) {}));
    ASSERT_EQ(editor->cart.ids(), std::vector<long long>{oil});
    EXPECT_EQ(jsonDouble((*editor->cart.find(oil))["quantity"]), 2);
    EXPECT_EQ(editor->supplierText()->text(), QStringLiteral("سمير"));
    EXPECT_EQ(editor->paid()->text(), "7");
    const Json stored = Json::parse(setting("purchase_draft"));
    EXPECT_EQ(jsonString(stored["supplier_name"]), "سمير");
    EXPECT_EQ(jsonString(stored["paid"]), "7");
    ASSERT_EQ(stored["items"].size(), 1u);
    EXPECT_EQ(jsonInt(stored["items"][0]["product_id"]), oil);
    EXPECT_EQ(jsonDouble(stored["items"][0]["quantity"]), 2);
}

// A new purchase saved before its held draft was read back (a line made meanwhile): the purchase
// holds its own line, and the held draft, never shown on this page, stays held for the next one.
TEST_F(PurchaseEditorTest, ASaveBeforeTheHeldDraftIsReadLeavesItHeld) {
    const std::string held = R"({"supplier_id":null,"supplier_name":"Nour","paid":"","due_date":null,"items":[)"
                             R"({"product_id":)" + std::to_string(oil) +
                             R"(,"name":"زيت","quantity":2.0,"cost_price":3.0,"sale_price":6.0,"wholesale_price":0.0,"conversion_factor":1.0}]})";
    wait(AppDatabase::instance().setSetting("purchase_draft", held));
    const Row milkRow = onDb([this](Db& db) { return *db.row("SELECT * FROM products WHERE id = ?", {milk}); });
    navigator = std::make_unique<Navigator>(new QWidget());
    Navigator::setRoot(navigator.get());
    navigator->show();
    QPointer<PurchaseEditorPage> editor;
    {
        DatabaseGate busy;
        editor = new PurchaseEditorPage();
        startDetached([](Navigator* n, QWidget* p) -> QCoro::Task<void> { co_await n->push(p); }(navigator.get(), editor));
        editor->addLine(milkRow);
        editor->supplierText()->setText("Nour");
        startDetached(editor->save(true));
        ASSERT_FALSE(editor->draftRead());
    }
    ASSERT_TRUE(waitUntil([&] { return count("SELECT COUNT(*) FROM purchases") == 1 && editor.isNull(); }));
    wait(AppDatabase::instance().run([](Db&) {}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM purchase_items"), 1);
    EXPECT_EQ(count("SELECT product_id FROM purchase_items"), milk);
    EXPECT_EQ(setting("purchase_draft"), held);
    EXPECT_EQ(count("SELECT COUNT(*) FROM suppliers"), 1);  // Nour, found once the suppliers were read
}

// The editor opened with its load held (a busy database): a name typed with Enter, a reader's code
// and a voice plan (one line matched by the assistant, one it did not know, named as a product
// is) wait for the product list, then find the products that exist: no product is made, one of
// each stays, and each has its line. Before, a code another warehouse's product carries cannot be
// made into a product: the refusal is told in the window.
TEST_F(PurchaseEditorTest, WhatIsEnteredWhileTheProductsLoadFindsThem) {
    onDb([](Db& db) {
        const long long other = saveProduct(db, {.product = Json{{"name", "Other"}, {"barcode", "777"}, {"sale_price", 1.0}}});
        db.exec("UPDATE products SET warehouse_id = 2 WHERE id = ?", {other});
    });
    const long long products = count("SELECT COUNT(*) FROM products");
    {
        PurchaseEditorPage* loaded = open(QSize(1280, 720));
        wait(loaded->takeReadCode(QStringLiteral("777")));
        EXPECT_EQ(visibleMessage(loaded), QStringLiteral("الباركود مستخدم للمنتج Other"));
        EXPECT_TRUE(loaded->cart.empty());
    }
    AssistantCartLine matched;
    matched.status = "matched";
    matched.productId = rice;
    matched.quantity = 2;
    matched.spokenName = "رز";
    AssistantCartLine unknown;
    unknown.status = "new";
    unknown.quantity = 1;
    unknown.spokenName = "tea ";
    PurchaseEditorPage::cartSheet() = [&](QWidget*, AssistantModule) -> QCoro::Task<std::optional<AssistantCartPlan>> {
        co_return AssistantCartPlan{.lines = {matched, unknown}};
    };
    QGuiApplication::setLayoutDirection(Qt::RightToLeft);
    navigator = std::make_unique<Navigator>(new QWidget());
    Navigator::setRoot(navigator.get());
    navigator->resize(1280, 720);
    navigator->show();
    QPointer<PurchaseEditorPage> editor;
    {
        DatabaseGate busy;
        editor = new PurchaseEditorPage();
        startDetached([](Navigator* n, QWidget* p) -> QCoro::Task<void> { co_await n->push(p); }(navigator.get(), editor));
        ASSERT_TRUE(waitUntil([&] { return editor->isVisible(); }));
        startDetached(editor->submitProductSearch(QStringLiteral("زيت")));
        startDetached(editor->takeReadCode(QStringLiteral("111")));
        startDetached(editor->fillCartByVoice());
        ASSERT_TRUE(editor->loading);
    }
    ASSERT_TRUE(waitUntil([&] { return !editor->loading && editor->cart.size() >= 4; })) << editor->cart.size();
    wait(AppDatabase::instance().run([](Db&) {}));
    std::vector<long long> lines = editor->cart.ids();
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<long long>{milk, oil, rice, tea}));
    EXPECT_EQ(jsonDouble((*editor->cart.find(rice))["quantity"]), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM products"), products);
}

// A new name entered twice, by Enter while the lists load, while the product's own write waits or
// once it is made, makes one product: the second Enter adds to its line.
TEST_F(PurchaseEditorTest, ANewNameEnteredTwiceMakesOneProduct) {
    enum class When { Loading, Writing, Made };
    const struct {
        When when;
        const char* name;
    } cases[] = {{When::Loading, "Juice"}, {When::Writing, "Cola"}, {When::Made, "Soda"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromUtf8(c.name);
        wait(AppDatabase::instance().setSetting("purchase_draft", ""));  // each case on a new invoice
        QPointer<PurchaseEditorPage> editor;
        std::optional<DatabaseGate> busy;
        if (c.when != When::Loading) {
            editor = open(QSize(1280, 720));
        } else {
            showNavigator(new QWidget(), QSize(1280, 720));
            busy.emplace();
            editor = new PurchaseEditorPage();
            startDetached([](Navigator* n, QWidget* p) -> QCoro::Task<void> { co_await n->push(p); }(navigator.get(), editor));
            ASSERT_TRUE(waitUntil([&] { return editor->isVisible(); }));
            ASSERT_TRUE(editor->loading);
        }
        press(Qt::Key_F, Qt::ControlModifier);
        type(name);
        if (c.when == When::Writing) busy.emplace();
        press(Qt::Key_Return);
        if (c.when == When::Made) {
            ASSERT_TRUE(waitUntil([&] { return editor->cart.size() == 1; }));
            ASSERT_TRUE(editor->searchField()->text().isEmpty());
        }
        press(Qt::Key_Return);
        busy.reset();
        EXPECT_TRUE(waitUntil([&] {
            const Json* line = editor->cart.find(count("SELECT COALESCE(MAX(id), 0) FROM products"));
            return !editor->loading && line != nullptr && jsonDouble((*line)["quantity"]) == 2;
        })) << jsonText(Json(editor->cart.items()));
        wait(AppDatabase::instance().run([](Db&) {}));
        QTest::qWait(50);
        EXPECT_EQ(count("SELECT COUNT(*) FROM products WHERE name = '" + name.toStdString() + "'"), 1);
        EXPECT_EQ(editor->cart.size(), 1u);
        navigator.reset();
    }
}

// The line dialog sets the price of one sale unit against what it costs: a carton of 12 boxes at
// 6 is 0.5 a box, sold at 1.
TEST_F(PurchaseEditorTest, TheLineDialogsMarkupSetsThePriceAgainstOneSaleUnitsCost) {
    PurchaseEditorPage* editor = open(QSize(1280, 720));
    editor->addLine(*onDb([this](Db& db) { return db.row("SELECT * FROM products WHERE id = ?", {box}); }));
    ASSERT_EQ(jsonDouble((*editor->cart.find(box))["cost_price"]), 6);
    QTest::mouseClick(editor->findChild<QWidget*>(QStringLiteral("lineTexts")), Qt::LeftButton);
    SheetDialog* dialog = popup("linePricesDialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("markup"))->text(), "+100.0%");
    QTest::keyClick(dialog, Qt::Key_Escape);
}

// Two lines at 1.333 come to 2.666, which the purchase posts as 2.66: the page totals its lines as
// the purchase does, so paying in full saves, by the button and by Ctrl+Shift+Enter.
TEST_F(PurchaseEditorTest, PayingInFullSavesWhenACostHasAThirdDecimal) {
    auto line = [](long long id, const char* name) {
        return R"({"product_id":)" + std::to_string(id) + R"(,"name":")" + name +
               R"(","quantity":1.0,"cost_price":1.333,"sale_price":3.0,"wholesale_price":0.0,"conversion_factor":1.0})";
    };
    for (const bool byButton : {true, false}) {
        wait(AppDatabase::instance().setSetting(
            "purchase_draft", R"({"supplier_id":null,"supplier_name":"Nour","paid":"0","due_date":null,"items":[)" +
                                  line(oil, "زيت") + "," + line(rice, "أرز") + "]}"));
        PurchaseEditorPage* editor = open(QSize(1280, 720));
        ASSERT_EQ(editor->cart.size(), 2u);
        EXPECT_EQ(editor->total(), 2.66);
        EXPECT_EQ(editor->findChild<QLabel*>(QStringLiteral("purchaseTotal"))->text(), money(2.66));
        if (byButton) {
            QTest::mouseClick(editor->findChild<QPushButton*>(QStringLiteral("fullyPaidButton")), Qt::LeftButton);
            EXPECT_EQ(editor->paid()->text(), "2.66");
            press(Qt::Key_Return, Qt::ControlModifier);
            SheetDialog* dialog = popup("purchaseSavedDialog");
            ASSERT_NE(dialog, nullptr);
            QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("cancelButton")), Qt::LeftButton);
        } else {
            press(Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier);
        }
        ASSERT_TRUE(waitUntil([&] { return result.has_value(); })) << (byButton ? "button" : "keys");
        EXPECT_EQ(result, true);
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM purchases WHERE total = 2.66 AND paid = 2.66"), 2);
}

TEST_F(PurchaseEditorTest, AScannedCodeAddsItsProductOrMakesOneWithThatBarcode) {
    PurchaseEditorPage::barcodeReader() = {};
    EXPECT_FALSE(open(QSize(1280, 720))->findChild<QAction*>(QStringLiteral("scanAction"))->isVisible());
    std::vector<std::optional<QString>> codes{QStringLiteral("111"), QStringLiteral("222"), std::nullopt};
    PurchaseEditorPage::barcodeReader() = [&codes](QWidget*) -> QCoro::Task<std::optional<QString>> {
        const std::optional<QString> code = codes.front();
        codes.erase(codes.begin());
        co_return code;
    };
    PurchaseEditorPage* editor = open(QSize(1280, 720));
    QAction* scan = editor->findChild<QAction*>(QStringLiteral("scanAction"));
    ASSERT_TRUE(scan->isVisible());
    scan->trigger();
    ASSERT_TRUE(waitUntil([&] { return editor->cart.size() == 1; }));
    EXPECT_EQ(editor->cart.ids(), std::vector<long long>{milk});
    scan->trigger();
    ASSERT_TRUE(waitUntil([&] { return editor->cart.size() == 2; }));
    EXPECT_EQ(count("SELECT COUNT(*) FROM products WHERE barcode = '222' AND active = 1"), 1);
    scan->trigger();  // left without a code
    wait(AppDatabase::instance().run([](Db&) {}));
    EXPECT_EQ(editor->cart.size(), 2u);
    EXPECT_TRUE(codes.empty());

    // The barcode entry page itself, by keys: the typed code and Enter add its product once more.
    PurchaseEditorPage::barcodeReader() = savedReader;
    scan->trigger();
    BarcodeScannerPage* scanner = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        scanner = qobject_cast<BarcodeScannerPage*>(navigator->top());
        return scanner != nullptr && scanner->isVisible();
    }));
    QTest::keyClicks(scanner->codeField(), "111");
    QTest::keyClick(scanner->codeField(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return jsonDouble(editor->cart.find(milk)->value("quantity", Json())) == 2; }));
    EXPECT_EQ(navigator->top(), editor);
}

// A reader's burst wherever the focus is in the editor is one read code: a known code's line
// grows by one, an unknown code makes one product carrying it. No field takes the code as text:
// a line's cost, the chosen supplier and the draft stay; the search empties, as for any line added.
TEST_F(PurchaseEditorTest, AReaderBurstAnywhereInTheEditorIsOneReadCode) {
    ScanGuard::instance().install();
    PurchaseEditorPage* editor = open(QSize(1280, 720));
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == editor; }));
    auto burst = [&](const QString& code) {
        WindowKeys::into(QApplication::focusWidget()).pause(WindowKeys::kHand);
        typeApart(code, kReaderGap);
        WindowKeys::into(QApplication::focusWidget())
            .press(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), WindowKeys::kReader);
    };
    auto milkQuantity = [&] {
        const Json* line = editor->cart.find(milk);
        return line != nullptr ? jsonDouble(line->value("quantity", Json())) : 0.0;
    };
    burst("111");  // the catalogue has the focus
    ASSERT_TRUE(waitUntil([&] { return milkQuantity() == 1; }));

    // The search field, with a name typed by hand before the burst.
    const long long products = count("SELECT COUNT(*) FROM products");
    press(Qt::Key_F, Qt::ControlModifier);
    type(QStringLiteral("سك"));
    burst("111");
    ASSERT_TRUE(waitUntil([&] { return milkQuantity() == 2; }));
    EXPECT_EQ(editor->searchField()->text(), "");
    EXPECT_EQ(editor->query, "");
    EXPECT_EQ(count("SELECT COUNT(*) FROM products"), products);

    // A line's cost editor: the cost stays, held and drafted.
    auto* cost = editor->findChild<QLineEdit*>(QStringLiteral("lineCost-%1").arg(milk));
    ASSERT_NE(cost, nullptr);
    cost->setFocus();
    const QString costText = cost->text();
    ASSERT_TRUE(waitUntil([&] { return setting("purchase_draft").find("\"quantity\":2") != std::string::npos; }));
    burst("111");
    ASSERT_TRUE(waitUntil([&] { return milkQuantity() == 3; }));
    EXPECT_EQ(cost->text(), costText);
    EXPECT_DOUBLE_EQ(jsonDouble(editor->cart.find(milk)->value("cost_price", Json())), 1.0);

    // The supplier field with a supplier chosen: still chosen; an unknown code is made once.
    ASSERT_TRUE(tabTo(editor->supplierText()));
    type(QStringLiteral("No"));
    press(Qt::Key_Down);
    press(Qt::Key_Return);
    ASSERT_EQ(editor->supplierId, nour);
    burst("999000");
    ASSERT_TRUE(waitUntil([&] { return editor->cart.size() == 2; }));
    EXPECT_EQ(editor->supplierId, nour);
    EXPECT_EQ(editor->supplierText()->text(), "Nour");
    EXPECT_EQ(count("SELECT COUNT(*) FROM products WHERE name = '999000' AND barcode = '999000'"), 1);
    ASSERT_TRUE(waitUntil([&] {
        const std::string draft = setting("purchase_draft");
        return draft.find("999000") != std::string::npos && draft.find("\"quantity\":3") != std::string::npos &&
               draft.find("\"cost_price\":1.0") != std::string::npos;
    }));
    EXPECT_EQ(count("SELECT COUNT(*) FROM purchases"), 0);

    // Typed by hand at 150 ms a key, the same keys are a search and its Enter.
    press(Qt::Key_F, Qt::ControlModifier);
    type(QStringLiteral("111"));
    press(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return milkQuantity() == 4; }));
    EXPECT_EQ(count("SELECT COUNT(*) FROM products WHERE name = '111'"), 0);
}

// A busy moment inside a scan never cuts it anywhere in the editor: held still after the first
// or second key, or after the fifth for longer than the idle gap, the code grows its line by one;
// no product is made, the paid amount and the line's cost stay, the search stays empty.
TEST_F(PurchaseEditorTest, ABusyMomentInsideAScanNeverCutsIt) {
    ScanGuard::instance().install();
    const long long juice = onDb([](Db& db) {
        return saveProduct(db, {.product = Json{{"name", "عصير"}, {"barcode", "6281000000019"}, {"cost_price", 1.0},
                                                {"sale_price", 2.0}}});
    });
    PurchaseEditorPage* editor = open(QSize(1280, 720));
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == editor; }));
    WindowKeys keys(navigator.get());
    keys.scan(QStringLiteral("6281000000019"));
    ASSERT_TRUE(waitUntil([&] { return editor->cart.find(juice) != nullptr; }));
    auto* cost = editor->findChild<QLineEdit*>(QStringLiteral("lineCost-%1").arg(juice));
    ASSERT_NE(cost, nullptr);
    const QString costText = cost->text();
    const long long products = count("SELECT COUNT(*) FROM products");
    double units = 1;
    using Ending = WindowKeys::Ending;
    struct Stall {
        int before;
        int ms;
    };
    for (QWidget* place : std::initializer_list<QWidget*>{editor, editor->searchField(), cost, editor->paid()}) {
        for (const Stall stall : {Stall{1, 80}, Stall{2, 80}, Stall{5, 150}, Stall{5, 400}}) {
            for (const Ending ending : {Ending::Enter, Ending::None}) {
                SCOPED_TRACE(testing::Message() << place->objectName().toStdString() << ", after " << stall.before
                                                << " keys for " << stall.ms << " ms, ending " << static_cast<int>(ending));
                place->setFocus();
                ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == place; }));
                keys.pause(WindowKeys::kHand);
                keys.scanThroughAStall(QStringLiteral("6281000000019"), ending, stall.before,
                                       std::chrono::milliseconds(stall.ms));
                ++units;
                ASSERT_TRUE(waitUntil([&] {
                    const Json* line = editor->cart.find(juice);
                    return line != nullptr && jsonDouble(line->value("quantity", Json())) == units;
                }));
                ASSERT_TRUE(waitUntil([] { return ScanGuard::instance().idle(); }));
                EXPECT_EQ(editor->cart.size(), 1u);
                EXPECT_EQ(count("SELECT COUNT(*) FROM products"), products);
                EXPECT_EQ(cost->text(), costText);
                EXPECT_EQ(editor->paid()->text(), "");
                EXPECT_EQ(editor->searchField()->text(), "");
            }
        }
    }
}

// Keys sent to the window as the window system sends them. Two quick keys in the search, the
// second held back, then Enter within the gap: one line of one unit, for one Enter. Codes with
// capitals, typed by the reader with Shift, arrive whole.
TEST_F(PurchaseEditorTest, OneEnterAfterAHeldKeyAddsOneUnitAndCodesWithCapitalsArriveWhole) {
    ScanGuard::instance().install();
    const auto [tea2, upper, mixed] = onDb([](Db& db) {
        auto product = [&db](const char* name, const char* code) {
            Json row{{"name", name}, {"cost_price", 1.0}, {"sale_price", 2.0}};
            if (code != nullptr) row["barcode"] = code;
            return saveProduct(db, {.product = row});
        };
        return std::tuple{product("شاي", nullptr), product("قهوة", "AB-1234"), product("هيل", "ab12CD")};
    });
    PurchaseEditorPage* editor = open(QSize(1280, 720));
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == editor; }));
    auto quantity = [&](long long id) {
        const Json* line = editor->cart.find(id);
        return line != nullptr ? jsonDouble(line->value("quantity", Json())) : 0.0;
    };
    WindowKeys keys(navigator.get());
    keys.press(Qt::Key_F, Qt::ControlModifier);
    ASSERT_EQ(QApplication::focusWidget(), editor->searchField());
    keys.press(Qt::Key_unknown, Qt::NoModifier, QStringLiteral("ش"));
    keys.press(Qt::Key_unknown, Qt::NoModifier, QStringLiteral("ا"), std::chrono::milliseconds(30));
    keys.press(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), std::chrono::milliseconds(30));
    keysLanded();
    ASSERT_TRUE(waitUntil([&] { return quantity(tea2) > 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(editor->cart.ids(), std::vector<long long>{tea2});
    EXPECT_EQ(quantity(tea2), 1);

    keys.pause(WindowKeys::kHand);
    keys.scan(QStringLiteral("AB-1234"));
    keys.pause(WindowKeys::kHand);
    keys.scan(QStringLiteral("ab12CD"));
    ASSERT_TRUE(waitUntil([&] { return quantity(upper) == 1 && quantity(mixed) == 1; }));
    keysLanded();
    EXPECT_EQ(editor->cart.ids(), (std::vector<long long>{tea2, upper, mixed}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM products WHERE barcode IN ('A', 'B-1234', 'ab12', 'CD')"), 0);
}

TEST_F(PurchaseEditorTest, ACorrectionSendsTheDueDateAndLeavesTheDraftAlone) {
    const long long id = onDb([this](Db& db) {
        return jsonInt(createPurchase(db, {.items = {Json{{"product_id", rice}, {"quantity", 4.0}, {"cost_price", 1.5}}},
                                           .paid = 1,
                                           .supplierId = nour,
                                           .dueDate = std::string("2031-02-03T00:00:00.000")})["id"]);
    });
    const std::string held = R"({"supplier_id":null,"supplier_name":"x","paid":"","due_date":null,"items":[]})";
    wait(AppDatabase::instance().setSetting("purchase_draft", held));
    PurchaseEditorPage* editor = open(QSize(1280, 720), purchaseRow(id));
    EXPECT_EQ(editor->supplierText()->text(), "Nour");
    EXPECT_EQ(editor->paid()->text(), "1");
    ASSERT_EQ(editor->cart.ids(), std::vector<long long>{rice});
    editor->setQuantity(rice, 5);
    startDetached(editor->save(true));
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    EXPECT_EQ(count("SELECT COUNT(*) FROM purchases"), 1);
    EXPECT_EQ(jsonDouble(value("SELECT quantity FROM purchase_items")), 5);
    EXPECT_EQ(value("SELECT due_date FROM purchases"), Json("2031-02-03"));
    EXPECT_EQ(setting("purchase_draft"), held);
}

TEST_F(PurchaseEditorTest, AFailureAfterThePostClosesThePageAndPostsOnce) {
    PurchaseEditorPage* editor = open(QSize(1280, 720));
    QPointer<PurchaseEditorPage> watched(editor);
    editor->addLine(*onDb([this](Db& db) { return db.row("SELECT * FROM products WHERE id = ?", {sugar}); }));
    editor->supplierText()->setText(QStringLiteral("Nour"));
    onDb([](Db& db) {
        db.exec("CREATE TRIGGER keep_draft BEFORE INSERT ON settings WHEN NEW.key = 'purchase_draft' AND NEW.value = '' "
                "BEGIN SELECT RAISE(ABORT, 'تعذرت كتابة المسودة'); END");
    });
    startDetached(editor->save(true));
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    EXPECT_TRUE(*result);
    EXPECT_EQ(count("SELECT COUNT(*) FROM purchases"), 1);
    EXPECT_TRUE(visibleMessage(navigator.get()).contains(QStringLiteral("تعذرت كتابة المسودة")));
    if (watched) startDetached(watched->save(true));  // a page still around posts nothing more
    wait(AppDatabase::instance().run([](Db&) {}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM purchases"), 1);
}

TEST_F(PurchaseEditorTest, TheNarrowCartSheet) {
    // The oil was bought once from a supplier whose name is blank now.
    onDb([this](Db& db) {
        createPurchase(db, {.items = {Json{{"product_id", oil}, {"quantity", 1.0}, {"cost_price", 2.5}}}, .supplierId = nour});
        db.exec("UPDATE purchases SET supplier_name = ' '");
    });
    PurchaseEditorPage* editor = open(QSize(800, 700));
    ASSERT_FALSE(editor->wide());
    for (const Row& row : editor->products) {
        if (rowId(row) == oil || rowId(row) == milk) editor->addLine(row);
        if (rowId(row) == tea) editor->addLine(row, 1000000);
    }
    QTest::mouseClick(navigator->findChild<QToolButton*>(QStringLiteral("cartButton")), Qt::LeftButton);
    SheetDialog* sheet = popup("purchaseCartSheet");
    auto line = [&](long long id) { return sheet->findChild<QWidget*>(QStringLiteral("cartLine-%1").arg(id)); };
    auto name = [&](long long id) { return line(id)->findChild<LineName*>(); };

    screenshot(QStringLiteral("purchase-narrow-sheet.png"));
    EXPECT_EQ(name(milk)->tooltip(), QStringLiteral("آخر سعر شراء..."));
    wait(name(milk)->lookUp());
    EXPECT_EQ(name(milk)->tooltip(), QStringLiteral("لم يُشترَ هذا الصنف من قبل"));
    // A long press during the look-up the pointer started waits for that same look-up.
    QString seen;
    name(oil)->onLongPressed = [&seen, &name, this]() -> QCoro::Task<void> {
        seen = name(oil)->tooltip();
        co_return;
    };
    startDetached(name(oil)->lookUp());
    wait(name(oil)->longPress());
    const QString day = QString::fromStdString(jsonString(value("SELECT created_at FROM purchases"))).left(10);
    EXPECT_EQ(seen, QStringLiteral("آخر شراء: ") + money(2.5) + QStringLiteral(" • ") + day);
    EXPECT_EQ(visibleMessage(sheet), seen);  // over the sheet

    QTest::mouseClick(line(milk)->findChild<QPushButton*>(QStringLiteral("lineQuantity")), Qt::LeftButton);
    SheetDialog* dialog = popup("lineQuantityDialog");
    dialog->findChild<QLineEdit*>(QStringLiteral("quantityField"))->setText(QStringLiteral("٣"));
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("confirmButton")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return line(milk)->findChild<QPushButton*>(QStringLiteral("lineQuantity"))->text() == "3"; }));
    EXPECT_EQ(jsonDouble((*editor->cart.find(milk))["quantity"]), 3);

    QTest::mouseClick(line(milk)->findChild<QPushButton*>(QStringLiteral("lineCost")), Qt::LeftButton);
    dialog = popup("lineCostDialog");
    dialog->findChild<QLineEdit*>(QStringLiteral("costField"))->setText(QStringLiteral("4.5"));
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("confirmButton")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return line(milk)->findChild<QLabel*>(QStringLiteral("lineAmount"))->text() == "13.5"; }));
    EXPECT_EQ(jsonDouble((*editor->cart.find(milk))["cost_price"]), 4.5);

    QTest::mouseClick(line(tea)->findChild<QToolButton*>(QStringLiteral("deleteLine")), Qt::LeftButton);
    EXPECT_EQ(editor->cart.find(tea), nullptr);
    EXPECT_EQ(editor->cart.ids(), (std::vector<long long>{milk, oil}));

    QTest::mouseClick(sheet->findChild<QPushButton*>(QStringLiteral("clearCart")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return navigator->findChild<SheetDialog*>(QStringLiteral("purchaseCartSheet")) == nullptr; }));
    EXPECT_TRUE(editor->cart.empty());
    wait(AppDatabase::instance().run([](Db&) {}));
    EXPECT_EQ(setting("purchase_draft"), "");
}

// A narrow tile draws a long name as two whole lines above its figures, the second cut with "…".
TEST_F(PurchaseEditorTest, ANarrowTileKeepsALongNameToTwoWholeLines) {
    const QString longName = QStringLiteral("مسحوق غسيل أوتوماتيك برائحة الياسمين والليمون عبوة عائلية كبيرة");
    const long long powder = onDb([&](Db& db) {
        return saveProduct(db, {.product = Json{{"name", longName.toStdString()}, {"cost_price", 4.0}, {"quantity", 10.0}}});
    });
    PurchaseEditorPage* editor = open(QSize(800, 700));
    ASSERT_FALSE(editor->wide());
    auto* grid = editor->findChild<QListView*>(QStringLiteral("purchaseCatalogue"));
    ASSERT_NE(grid, nullptr);
    const std::vector<long long> ids = editor->visibleIds();
    const auto at = [&ids](long long id) { return int(std::find(ids.begin(), ids.end(), id) - ids.begin()); };
    ASSERT_LT(at(powder), int(ids.size()));
    ASSERT_TRUE(waitUntil([&] { return grid->isVisible() && grid->visualRect(grid->model()->index(at(powder), 0)).width() > 80; }));
    screenshot(QStringLiteral("purchase-narrow-long-name.png"));
    EXPECT_EQ(nameOutOfPlace(grid, at(powder), longName), "");
    EXPECT_EQ(nameOutOfPlace(grid, at(sugar), QStringLiteral("سكر")), "");
}

TEST_F(PurchaseEditorTest, AVoicePlanFillsTheCart) {
    PurchaseEditorPage* editor = open(QSize(1280, 720));
    auto line = [](std::optional<long long> id, double quantity, std::optional<double> base = std::nullopt,
                   std::optional<double> price = std::nullopt, bool stated = false) {
        AssistantCartLine out;
        out.status = id ? "matched" : "new";
        out.productId = id;
        out.quantity = quantity;
        out.baseQuantity = base;
        out.price = price;
        out.priceFromUser = stated;
        out.spokenName = "بسكويت";
        return out;
    };
    std::vector<AssistantCartPlan> plans;
    plans.push_back(AssistantCartPlan{.lines = {line(sugar, 1, std::nullopt, 7.5, true), line(oil, 2, std::nullopt, 9.0, false),
                                                line(box, 2, 24.0), line(99999, 1), line(std::nullopt, 3)},
                                      .partyName = std::string(" nour ")});
    plans.push_back(AssistantCartPlan{.lines = {line(99999, 1)}, .partyName = std::string("أحد آخر")});
    PurchaseEditorPage::cartSheet() = [&plans](QWidget*, AssistantModule module) -> QCoro::Task<std::optional<AssistantCartPlan>> {
        EXPECT_EQ(module, AssistantModule::purchases);
        AssistantCartPlan plan = plans.front();
        plans.erase(plans.begin());
        co_return plan;
    };
    wait(editor->fillCartByVoice());
    EXPECT_EQ(editor->supplierText()->text(), QStringLiteral("nour"));
    EXPECT_EQ(editor->supplierId, nour);
    const long long biscuit = count("SELECT id FROM products WHERE name = 'بسكويت'");
    ASSERT_EQ(editor->cart.ids(), (std::vector<long long>{sugar, oil, box, biscuit}));
    EXPECT_EQ(jsonDouble((*editor->cart.find(sugar))["cost_price"]), 7.5);  // stated by the user
    EXPECT_EQ(jsonDouble((*editor->cart.find(oil))["cost_price"]), 3.0);    // a catalogue price is not
    EXPECT_EQ(jsonDouble((*editor->cart.find(oil))["quantity"]), 2.0);
    EXPECT_EQ(jsonDouble((*editor->cart.find(box))["quantity"]), 2.0);      // 24 pieces bought by 12
    EXPECT_EQ(jsonDouble((*editor->cart.find(biscuit))["quantity"]), 1.0);
    EXPECT_TRUE(visibleMessage(editor).startsWith(QStringLiteral("أُضيف 4 بندًا إلى السلة"))) << visibleMessage(editor).toStdString();

    // A filled supplier field stays; a plan whose lines all fall away says nothing.
    wait(editor->fillCartByVoice());
    EXPECT_EQ(editor->supplierText()->text(), QStringLiteral("nour"));
    EXPECT_EQ(editor->cart.size(), 4u);
}

// A cost the user stated is of the unit they said: six pieces of a box bought by 12 at 0.5 come in
// as half a carton at 6; a cost said without a unit stands.
TEST_F(PurchaseEditorTest, AStatedCostIsOfTheUnitSaid) {
    PurchaseEditorPage* editor = open(QSize(1280, 720));
    auto stated = [](long long id, double quantity, std::optional<double> base, double price) {
        AssistantCartLine out;
        out.status = "matched";
        out.productId = id;
        out.quantity = quantity;
        out.baseQuantity = base;
        out.price = price;
        out.priceFromUser = true;
        return out;
    };
    const AssistantCartPlan plan{.lines = {stated(box, 6, 6.0, 0.5), stated(sugar, 3, std::nullopt, 7.5)}};
    PurchaseEditorPage::cartSheet() = [plan](QWidget*, AssistantModule) -> QCoro::Task<std::optional<AssistantCartPlan>> {
        co_return plan;
    };
    wait(editor->fillCartByVoice());
    ASSERT_EQ(editor->cart.ids(), (std::vector<long long>{box, sugar}));
    EXPECT_EQ(jsonDouble((*editor->cart.find(box))["quantity"]), 0.5);
    EXPECT_EQ(jsonDouble((*editor->cart.find(box))["cost_price"]), 6.0);
    EXPECT_EQ(jsonDouble((*editor->cart.find(sugar))["quantity"]), 3.0);
    EXPECT_EQ(jsonDouble((*editor->cart.find(sugar))["cost_price"]), 7.5);
    EXPECT_EQ(editor->cart.total(), 3 + 22.5);
}

}  // namespace

// The program held still over the click on a line's cost or on the paid field while the keys
// typed after it queue: they land in the field, in order, over its whole text, and the purchase
// is saved with what was typed.
TEST_F(PurchaseEditorTest, KeysQueuedBehindAClickLandInTheLineCostAndThePaidField) {
    PurchaseEditorPage* editor = open(QSize(1280, 720));
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == editor; }));
    press(Qt::Key_F, Qt::ControlModifier);
    type(QStringLiteral("milk"));
    press(Qt::Key_Return);
    ASSERT_EQ(editor->cart.ids(), std::vector<long long>{milk});
    auto* cost = editor->findChild<QLineEdit*>(QStringLiteral("lineCost-%1").arg(milk));
    WindowKeys keys(navigator.get());
    auto throughABusyClick = [&](QWidget* field, const QString& typed) {
        keys.queued = true;
        queueClick(field);
        keys.type(typed);
        keys.queued = false;
        afterTheBusyMoment();
    };
    for (const auto& [typed, value] : {std::pair{QStringLiteral("2.1"), 2.1}, std::pair{QStringLiteral("345"), 345.0},
                                       std::pair{QStringLiteral("6.78"), 6.78}}) {
        SCOPED_TRACE(typed.toStdString());
        throughABusyClick(cost, typed);
        EXPECT_EQ(cost->text(), typed);
        EXPECT_EQ(jsonDouble(editor->cart.find(milk)->value("cost_price", Json())), value);
    }
    throughABusyClick(editor->paid(), QStringLiteral("5.5"));
    EXPECT_EQ(editor->paid()->text(), QStringLiteral("5.5"));
    editor->supplierText()->setText(QStringLiteral("Nour"));
    startDetached(editor->save(true));
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    EXPECT_EQ(value("SELECT cost_price FROM purchase_items"), Json(6.78));
    EXPECT_EQ(value("SELECT paid FROM purchases"), Json(5.5));
}

// A figure shown grouped, in the paid field or in a line's dialog, is edited as the digits it
// stands for, and reads as it is shown; one left untouched keeps its value exactly, the dialog
// applied as it opened too.
TEST_F(PurchaseEditorTest, FiguresEditedInPlaceReadAsTheyAreShown) {
    PurchaseEditorPage* editor = open(QSize(1280, 720));
    editor->addLine(*onDb([this](Db& db) { return db.row("SELECT * FROM products WHERE id = ?", {milk}); }));
    ASSERT_TRUE(editor->cart.setCost(milk, 1234.5));
    editor->refresh();
    WindowKeys keys(navigator.get());
    auto* full = editor->findChild<QPushButton*>(QStringLiteral("fullyPaidButton"));
    for (const InPlaceEdit& edit : inPlaceEdits()) {
        SCOPED_TRACE(std::string("paid: ") + edit.what);
        QTest::mouseClick(full, Qt::LeftButton);
        ASSERT_EQ(editor->paid()->text(), QStringLiteral("1,234.5"));
        QTest::mouseClick(editor->paid(), Qt::LeftButton);
        EXPECT_EQ(editor->paid()->selectedText(), QStringLiteral("1234.5"));
        typeEdit(keys, edit);
        EXPECT_EQ(editor->paid()->text(), edit.text);
        EXPECT_EQ(editor->paidAmount(), edit.value);
        editor->supplierText()->setFocus();
    }
    auto* texts = editor->findChild<QWidget*>(QStringLiteral("lineTexts"));
    for (const InPlaceEdit& edit : inPlaceEdits()) {
        SCOPED_TRACE(std::string("a line's cost: ") + edit.what);
        ASSERT_TRUE(editor->cart.setCost(milk, 1234.5));
        editor->refresh();
        QTest::mouseClick(texts, Qt::LeftButton);
        SheetDialog* dialog = popup("linePricesDialog");
        ASSERT_NE(dialog, nullptr);
        auto* cost = dialog->findChild<QLineEdit*>(QStringLiteral("costField"));
        EXPECT_EQ(cost->text(), QStringLiteral("1,234.5"));
        QTest::mouseClick(cost, Qt::LeftButton);
        EXPECT_EQ(cost->selectedText(), QStringLiteral("1234.5"));
        typeEdit(keys, edit);
        EXPECT_EQ(cost->text(), edit.text);
        QPointer<SheetDialog> open(dialog);
        press(Qt::Key_Return);  // applies
        ASSERT_TRUE(waitUntil([&] { return !open; }));  // gone once its answer was taken
        EXPECT_EQ(jsonDouble(editor->cart.find(milk)->value("cost_price", Json())), edit.value);
    }
    // Figures of more than two decimals, looked at and applied: each stays as it was.
    ASSERT_TRUE(editor->cart.setLine(milk, 1.125, 0.8333, 1.6667, 1.4444));
    editor->refresh();
    QTest::mouseClick(texts, Qt::LeftButton);
    SheetDialog* dialog = popup("linePricesDialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QLineEdit*>(QStringLiteral("costField"))->text(), QStringLiteral("0.83"));
    QPointer<SheetDialog> open(dialog);
    press(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !open; }));
    const Json& line = *editor->cart.find(milk);
    EXPECT_EQ(line, (Json{{"product_id", milk}, {"name", "Milk"}, {"quantity", 1.125}, {"cost_price", 0.8333},
                          {"sale_price", 1.6667}, {"wholesale_price", 1.4444}, {"conversion_factor", 1.0}}));
}
