// The overview page offscreen: its two forms, what each user is offered, the hidden amount, the
// lock button, a reader's scans by keys alone, a purchase entered from its button and a stock
// count from its entry.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QGraphicsBlurEffect>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <map>
#include <vector>

#include "account/account_state.h"
#include "account/auth_service.h"
#include "business/catalogue_rows.h"
#include "catalogue/purchase_editor_page.h"
#include "catalogue/stocktake_page.h"
#include "common/time_text.h"
#include "database/app_database.h"
#include "database/store_defaults.h"
#include "queries/app_queries.h"
#include "selling/pos_page.h"
#include "shell/home_page.h"
#include "shell/lock_screen.h"
#include "support/fake_scanner_feedback.h"
#include "support/temp_app_database.h"
#include "support/temp_db.h"
#include "support/widget_driver.h"
#include "ui/formatting.h"
#include "ui/heading_page.h"
#include "ui/keyboard_commands.h"
#include "ui/navigation.h"
#include "ui/scan_guard.h"
#include "ui/sheet_dialog.h"

using namespace tpos;
using namespace std::chrono_literals;

namespace {

// Opens the overview as the root page of a navigator, for a chosen user and window size, over a
// temporary database. The services it touches are singletons that outlive a test, so SetUp and
// TearDown put them back; a test signs in before open(), since the page is built for the user of
// that moment.
struct OverviewTest : ::testing::Test {
    test::TempAppDatabase database;
    // AuthService is given this object's address, so TearDown has to make it let go before the
    // fixture is destroyed.
    AccountState account;
    std::unique_ptr<Navigator> navigator;
    HomePage* page = nullptr;
    // Starts at the real time and then moves only when a test or type() adds to it.
    TimePoint clock = std::chrono::system_clock::now();

    void SetUp() override {
        LockService::instance().resetForTesting();
        StoreDefaults::instance().resetForTesting();
        // The lambda reads the fixture's own clock through this, so TearDown has to remove it
        // before the fixture goes.
        setClockForTesting([this] { return clock; });
        // A part of the net position that tests can change behind the page's back, to tell whether
        // the amount on screen was read again.
        setting("opening_balance", "250");
    }
    void TearDown() override {
        // The order matters: the pages go first, while the database, clock and account they may
        // use are still there. The empty job then lets database work already queued finish, and
        // deferred deletions run before the clock and the account are taken away.
        navigator.reset();
        test::wait(AppDatabase::instance().run([](Db&) {}));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        setClockForTesting(nullptr);
        AuthService::instance().adopt(nullptr);
        LockService::instance().resetForTesting();
        KeyboardCommands::instance().scopes.clear();
        ScanGuard::instance().resetForTesting();
    }
    void signIn(bool owner) {
        account.isOwner = owner;
        account.memberName = owner ? "سامي" : "سارة";
        AuthService::instance().adopt(&account);
    }
    // Returns once the window is exposed and the amount has settled. Tests that open a second
    // overview reset the navigator first; otherwise the new page would be built while the old one
    // still exists. A failed ASSERT here leaves only this helper, not the test that called it.
    void open(int width = 1000, int height = 720) {
        page = new HomePage();
        navigator = std::make_unique<Navigator>(page);
        navigator->resize(width, height);
        navigator->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(navigator.get()));
        const QString expected = money(net());
        // An empty text passes as well: a user who may not see the amount has no label, and
        // amountText() gives an empty string for that.
        ASSERT_TRUE(QTest::qWaitFor([&] { return amountText() == expected || amountText().isEmpty(); }));
    }
    // The net position as the database reads it now (the sample products' stock included).
    double net() { return jsonDouble(test::wait(AppQueries::instance().financialPosition()).value("netAssets", Json())); }
    void setting(const std::string& key, const std::string& value) {
        test::wait(AppDatabase::instance().setSetting(key, value));
    }
    QString amountText() const {
        auto* label = page->findChild<QLabel*>("netAssets");
        return label != nullptr ? label->text() : QString();
    }
    // The entries on offer: buttons and menu actions by object name.
    QStringList offered() const {
        // Buttons count only if they would be visible with the page shown, while actions count by
        // name alone, since those in a closed menu are not on screen. Duplicates are kept, so a
        // name offered twice fails an exact comparison; sorting makes the order of the widgets
        // irrelevant.
        QStringList names;
        for (auto* button : page->findChildren<QAbstractButton*>()) {
            if (!button->objectName().isEmpty() && button->isVisibleTo(page)) names << button->objectName();
        }
        for (auto* action : page->findChildren<QAction*>()) {
            if (!action->objectName().isEmpty()) names << action->objectName();
        }
        names.sort();
        return names;
    }
    // The focus is looked up again for each character, as a key may move it. The clock moves after
    // each key, so four characters take 80 ms of the test's time. Something must have the focus
    // already.
    void type(const QString& text, std::chrono::milliseconds gap = 20ms) {
        for (QChar c : text) {
            test::typeKeys(QApplication::focusWidget(), QString(c));
            clock += gap;
        }
    }
    void enter() { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return); }
    // The window's scan guard, as the start sequence installs it, with the reader's defaults.
    void guard() {
        // The guard keeps a pointer to the fixture's feedback, which is why TearDown resets the
        // guard.
        ScanGuard::instance().feedback = &feedback;
        ScanGuard::instance().install();
        test::wait(AppDatabase::instance().run([](Db&) {}));  // its settings are read
    }

    test::FakeScannerFeedback feedback;
    test::WindowKeys keys;
};

}  // namespace

TEST_F(OverviewTest, TheFormFollowsThePagesOwnArea) {
    // Both limits from each side: 900 wide is enough for the wide form even at a height of 500;
    // one pixel less gives a compact form, and there the height decides, with 690 still regular
    // and 689 short.
    EXPECT_EQ(HomePage::formFor(900, 500), HomePage::Form::Wide);
    EXPECT_EQ(HomePage::formFor(899, 690), HomePage::Form::Compact);
    EXPECT_EQ(HomePage::formFor(899, 689), HomePage::Form::CompactShort);
    signIn(true);
    open(900, 720);
    EXPECT_EQ(page->form(), HomePage::Form::Wide);
    EXPECT_NE(page->findChild<QWidget*>("wideForm"), nullptr);
    navigator->resize(899, 720);
    // The form is checked only after the pending events are handled, and the widgets are looked up
    // again, because a change of form changes what the page contains.
    QCoreApplication::processEvents();
    EXPECT_EQ(page->form(), HomePage::Form::Compact);
    EXPECT_NE(page->findChild<QWidget*>("compactForm"), nullptr);
    navigator->resize(899, 689);
    QCoreApplication::processEvents();
    EXPECT_EQ(page->form(), HomePage::Form::CompactShort);
    EXPECT_EQ(page->findChild<QPushButton*>("pos")->height(), 42);
}

TEST_F(OverviewTest, EachUserIsOfferedWhatTheyMayOpen) {
    signIn(true);
    open(1000);
    // The lists are compared whole, so an entry too many fails as surely as one missing.
    EXPECT_EQ(offered(), QStringList({"account", "auditLog", "calculator", "cash", "categories", "contact", "data",
                                      "eyeButton", "inventoryValue", "movements", "netPosition", "settings", "share",
                                      "stocktake", "warehouses", "website"}));
    test::screenshot(QStringLiteral("overview-wide.png"));
    navigator->resize(600, 800);
    QCoreApplication::processEvents();
    test::screenshot(QStringLiteral("overview-compact.png"));
    // The same page after the resize: sales, notes, pos and others join, while contact, share and
    // website are no longer offered under those names.
    EXPECT_EQ(offered(), QStringList({"account", "adminButton", "assistant", "auditLog", "calculator", "cash",
                                      "categories", "customers", "data", "expenses", "eyeButton", "infoButton",
                                      "inventoryValue", "movements", "netPosition", "notes", "pos", "products",
                                      "purchase", "purchases", "reports", "sales", "settings", "settingsButton",
                                      "stocktake", "suppliers", "warehouses"}));

    // The owner's page is destroyed before the account changes, so the next one is built entirely
    // for the employee.
    navigator.reset();
    signIn(false);  // the employee: edit_product, change_price, edit_invoice and inventory
    open(1000);
    // Against the owner's wide list, account, auditLog, cash, data, settings and the eye button
    // are gone.
    EXPECT_EQ(offered(), QStringList({"calculator", "categories", "contact", "inventoryValue", "movements",
                                      "netPosition", "share", "stocktake", "warehouses", "website"}));
    // The label is absent, not merely blurred, so the amount is nowhere among the employee's
    // widgets.
    EXPECT_EQ(page->findChild<QLabel*>("netAssets"), nullptr);
    navigator->resize(600, 800);
    QCoreApplication::processEvents();
    // The compact form drops expenses and reports too, besides the entries missing from the
    // employee's wide form.
    EXPECT_EQ(offered(), QStringList({"adminButton", "assistant", "calculator", "categories", "customers",
                                      "infoButton", "inventoryValue", "movements", "netPosition", "notes", "pos",
                                      "products", "purchase", "purchases", "sales", "settingsButton", "stocktake",
                                      "suppliers", "warehouses"}));

    // Without the stock right there is no new purchase either.
    navigator.reset();
    // Nobody is signed in now, which leaves no rights at all.
    AuthService::instance().adopt(nullptr);
    open(600, 800);
    EXPECT_FALSE(offered().contains("purchase"));
    EXPECT_FALSE(offered().contains("purchases"));
    EXPECT_FALSE(offered().contains("settingsButton"));  // nothing left in its menu
}

TEST_F(OverviewTest, TheAmountIsBlurredUntilAskedAndShownWithoutReadingAgain) {
    signIn(true);
    open(1000);
    // The hiding is a graphics effect on the label: its text is the real amount all along, and
    // only the painting is blurred. The checks below therefore read the text while the amount is
    // still hidden.
    auto* blur = qobject_cast<QGraphicsBlurEffect*>(page->findChild<QLabel*>("netAssets")->graphicsEffect());
    ASSERT_NE(blur, nullptr);
    EXPECT_TRUE(page->balanceHidden());
    EXPECT_TRUE(blur->isEnabled());
    const QString before = money(net());
    EXPECT_EQ(amountText(), before);

    // The stored balance goes from 250 to 900 while the page is open. Had the eye button read the
    // amount again, the text would no longer equal the one noted before.
    setting("opening_balance", "900");
    auto* eye = page->findChild<QToolButton*>("eyeButton");
    EXPECT_EQ(eye->toolTip(), QStringLiteral("إظهار الرصيد"));
    QTest::mouseClick(eye, Qt::LeftButton);
    EXPECT_FALSE(blur->isEnabled());
    EXPECT_EQ(eye->toolTip(), QStringLiteral("إخفاء الرصيد"));
    EXPECT_EQ(amountText(), before);  // not read again

    // A new overview (the shell refreshing its pages) starts blurred, with the amount read anew.
    navigator.reset();
    open(600, 800);
    EXPECT_NE(amountText(), before);
    // Looked up again, since the earlier effect was destroyed with its page.
    blur = qobject_cast<QGraphicsBlurEffect*>(page->findChild<QLabel*>("netAssets")->graphicsEffect());
    EXPECT_TRUE(blur->isEnabled());
    // The lock was reset in SetUp and not turned on in this test, so there is no button for it.
    EXPECT_EQ(page->findChild<QToolButton*>("lockButton"), nullptr);
}

TEST_F(OverviewTest, TheLockButtonShowsOnlyWhileTheLockIsOnAndLocksAtOnce) {
    signIn(true);
    // The code is stored and the lock turned on before the page is opened, so the page is built
    // with the lock already on.
    test::wait(LockService::instance().setCode("2580"));
    test::wait(LockService::instance().setEnabled(true));
    open(1000);
    auto* lock = page->findChild<QToolButton*>("lockButton");
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(lock->toolTip(), QStringLiteral("قفل الشاشة"));
    QTest::mouseClick(lock, Qt::LeftButton);
    // Checked straight after the click, with no events handled in between: the lock is on by the
    // time the click returns.
    EXPECT_TRUE(LockService::instance().locked());
}

// The window's scan guard reads the reader on the overview by its one rule: a code ended by
// Enter, by Tab or by nothing opens the till with one unit of its product, and its keys go nowhere
// else. Digits typed by hand and Enter open nothing.
TEST_F(OverviewTest, AScanOfAnyEndingOpensTheTillWithItsProduct) {
    signIn(true);
    const long long juice = test::wait(AppDatabase::instance().run([](Db& db) {
        return saveProduct(db, {.product = Json{{"name", "عصير"}, {"barcode", "62810001"}, {"sale_price", 2.5},
                                                {"cost_price", 1.0}, {"quantity", 10}}});
    }));
    // Installed before the window opens; the user is signed in and the product saved by then, so a
    // scan can be resolved at once.
    guard();
    open(1000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == page; }));
    // Adds up the product's units over all stored drafts, so one line of two units and two lines
    // of one both give 2. With exceptions off, a setting that is empty or not JSON parses to a
    // discarded value, which is no object and counts as 0; the wait below can thus poll before the
    // till has saved anything.
    auto juiceInDrafts = [&] {
        const Json drafts = Json::parse(test::wait(AppDatabase::instance().setting("pos_drafts")), nullptr, false);
        double units = 0;
        if (!drafts.is_object()) return units;
        for (const Json& draft : drafts["drafts"]) {
            for (const Json& item : draft["items"]) {
                if (jsonInt(item["id"]) == juice) units += jsonDouble(item["quantity"]);
            }
        }
        return units;
    };

    // Typed by hand, 150 ms apart, and Enter: nothing opens.
    keys.type(QStringLiteral("١٢٣"));
    keys.press(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    QCoreApplication::processEvents();
    // Nothing may have been pushed, and the feedback may not have been called either.
    EXPECT_EQ(navigator->pushedCount(), 0);
    EXPECT_TRUE(feedback.calls.empty());

    // The open page still shows the amount for a balance of 250. The one for 300 is worked out
    // from the database here, so the page can show it only by reading again.
    const QString before = amountText();
    setting("opening_balance", "300");
    const QString after = money(net());
    using Ending = test::WindowKeys::Ending;
    // A running total, not one per scan: the drafts outlive each closed till, so the three endings
    // are expected to bring 1, 2 and then 3 units.
    int units = 0;
    for (const Ending ending : {Ending::Enter, Ending::Tab, Ending::None}) {
        SCOPED_TRACE(static_cast<int>(ending));
        clock += 1s;  // a scan of the same code within 25 ms is a repeat
        keys.pause(test::WindowKeys::kHand);
        keys.scan(QStringLiteral("62810001"), ending);
        ASSERT_TRUE(QTest::qWaitFor([&] { return navigator->pushedCount() == 1; }));
        auto* till = qobject_cast<PosPage*>(navigator->top());
        ASSERT_NE(till, nullptr);
        ++units;
        ASSERT_TRUE(QTest::qWaitFor([&] { return juiceInDrafts() == units; }));
        // An empty search field shows that none of the code's keys were also typed into the till.
        EXPECT_EQ(till->searchField()->text(), "");
        // Closing the till reads the amount again and gives the overview its focus back.
        navigator->pop(till);
        ASSERT_TRUE(QTest::qWaitFor([&] { return amountText() == after; }));
        // The next scan has to start on the overview, so its focus is waited for before the loop
        // goes round. The amount proves a new reading only the first time, as it stays the same
        // after that.
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == page; }));
    }
    EXPECT_NE(before, after);
    EXPECT_TRUE(feedback.calls.empty());
}

// A code no product carries opens the till on the quick product with the code as its barcode, so
// the next scan of it finds the product.
TEST_F(OverviewTest, AnUnknownScanOpensTheQuickProductWithTheCodeAsItsBarcode) {
    signIn(true);
    guard();
    open(1000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == page; }));
    keys.scan(QStringLiteral("4455667"));
    SheetDialog* quick = test::openPopup(QStringLiteral("quickProductDialog"));
    ASSERT_NE(quick, nullptr);
    auto* name = quick->findChild<QLineEdit*>(QStringLiteral("nameField"));
    // The dialog proposes the code as the name. Selecting it all lets the typed name replace it,
    // and the query below then checks that the barcode kept the code.
    EXPECT_EQ(name->text(), "4455667");
    name->selectAll();
    test::typeKeys(name, QStringLiteral("زيت"));
    test::typeKeys(quick->findChild<QLineEdit*>(QStringLiteral("salePriceField")), "6");
    quick->findChild<QPushButton*>(QStringLiteral("saveButton"))->click();
    // Saving runs on after the click, so the database is polled until exactly one product has both
    // the new name and the scanned barcode.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return test::wait(AppDatabase::instance().run([](Db& db) {
                   return jsonInt(db.value("SELECT COUNT(*) FROM products WHERE name = 'زيت' AND barcode = '4455667'"));
               })) == 1;
    }));
}

TEST_F(OverviewTest, ThePurchaseButtonOpensTheEditorAndItsSaveComesBackToTheOverview) {
    signIn(true);
    test::wait(AppDatabase::instance().run([](Db& db) {
        // With the sample products inactive, Tea is the only active one, so the search below has a
        // single product to find.
        db.exec("UPDATE products SET active = 0");
        saveProduct(db, {.product = Json{{"name", "Tea"}, {"cost_price", 2.0}, {"sale_price", 3.0}}});
    }));
    open(600, 800);  // the compact form holds the button
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == page; }));
    auto* button = page->findChild<QPushButton*>("purchase");
    ASSERT_NE(button, nullptr);
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Space);
    PurchaseEditorPage* editor = nullptr;
    // The cast gives null until the editor is on top. Keys are sent only once it has finished
    // loading and has the focus, or they could arrive too early.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        editor = qobject_cast<PurchaseEditorPage*>(navigator->top());
        return editor != nullptr && !editor->loading && QApplication::focusWidget() == editor;
    }));
    // No purchase is attached, so the editor was opened for a new one and not to change an old
    // one.
    EXPECT_FALSE(editor->purchase.has_value());
    navigator->resize(1000, 800);  // the editor's keys act on its wide layout
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor->wide(); }));
    // The whole purchase by keys: the supplier's name, Ctrl+F, the product searched and added with
    // Enter, then Ctrl+Shift+Enter to save, after which the editor closes itself.
    editor->supplierText()->setFocus();
    QTest::keyClicks(editor->supplierText(), "Fresh");
    QTest::keyClick(editor->supplierText(), Qt::Key_F, Qt::ControlModifier);
    QTest::keyClicks(editor->searchField(), "tea");
    QTest::keyClick(editor->searchField(), Qt::Key_Return);
    QTest::keyClick(editor->searchField(), Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return navigator->pushedCount() == 0; }));
    // One unit at the cost price of 2, not the sale price of 3, and paid in full.
    EXPECT_EQ(test::wait(AppDatabase::instance().run([](Db& db) {
                  return db.value("SELECT COUNT(*) FROM purchases WHERE total = 2 AND paid = 2");
              })),
              Json(1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == page; }));
}

// Every entry opens the page it names, by keys alone (the entry focused, then Space); a page not
// in the application shows the entry's name.
TEST_F(OverviewTest, EachEntryOpensThePageItNamesByKeys) {
    signIn(true);
    struct Case {
        const char* entry;
        const char* page;
    };
    // Entries are grouped by the width at which they are buttons. In the compact form some names
    // belong to menu actions instead, which the button lookup below would not find, so those are
    // tested in the wide form.
    const std::map<int, std::vector<Case>> byWidth{
        {600,
         {{"pos", "tpos::PosPage"}, {"purchase", "tpos::PurchaseEditorPage"}, {"sales", "tpos::SalesPage"},
          {"purchases", "tpos::PurchasesPage"}, {"customers", "tpos::CustomersPage"},
          {"suppliers", "tpos::SuppliersPage"}, {"products", "tpos::ProductsPage"}, {"reports", "tpos::ReportsPage"},
          {"expenses", "tpos::ExpensesPage"}, {"cash", "tpos::CashPage"}, {"notes", "tpos::NotesPage"},
          {"assistant", "tpos::AssistantPage"}}},
        {1000,
         {{"account", "tpos::AccountPage"}, {"auditLog", "tpos::AuditLogPage"}, {"calculator", "tpos::CalculatorPage"},
          {"stocktake", "tpos::StocktakePage"}, {"categories", "tpos::CategoriesUnitsPage"},
          {"movements", "tpos::InventoryMovementsPage"}, {"inventoryValue", "tpos::InventoryValuePage"},
          {"warehouses", "tpos::WarehousesPage"}, {"data", "tpos::DataPage"},
          {"settings", "tpos::SettingsPage"}}},
    };
    for (const auto& [width, cases] : byWidth) {
        // Each width gets a new window and page, with no page left open from the one before.
        navigator.reset();
        open(width, 800);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.entry);
            auto* entry = page->findChild<QAbstractButton*>(c.entry);
            ASSERT_NE(entry, nullptr);
            entry->setFocus(Qt::TabFocusReason);
            QTest::keyClick(entry, Qt::Key_Space);
            ASSERT_TRUE(QTest::qWaitFor([&] { return navigator->pushedCount() == 1; }));
            QWidget* opened = navigator->top();
            // The meta-object gives the class name with its namespace, which is why the table
            // spells it out.
            EXPECT_STREQ(opened->metaObject()->className(), c.page);
            // Only pages with a heading are checked for their title: it has to equal one of the
            // labels inside the entry. Other pages are checked by class alone.
            if (auto* heading = qobject_cast<HeadingPage*>(opened)) {
                QStringList texts;
                for (auto* label : entry->findChildren<QLabel*>()) texts << label->text();
                EXPECT_TRUE(texts.contains(heading->title())) << heading->title().toStdString();
            }
            navigator->pop(opened);
            // The overview has the catcher's focus back (a page may leave the window inactive offscreen).
            ASSERT_TRUE(QTest::qWaitFor([&] { return navigator->focusWidget() == page; }));
        }
    }
}

TEST_F(OverviewTest, TheStocktakeEntryOpensTheCountAndItsConfirmationComesBackToTheOverview) {
    signIn(true);
    const long long tea = test::wait(AppDatabase::instance().run([](Db& db) {
        // Leaves Tea as the only active product, so the count has one cell and Tab leads from it
        // straight to the confirm button.
        db.exec("UPDATE products SET active = 0");
        return saveProduct(db, {.product = Json{{"name", "Tea"}, {"quantity", 10.0}, {"sale_price", 3.0}}});
    }));
    open();
    auto* entry = page->findChild<QAbstractButton*>("stocktake");
    ASSERT_NE(entry, nullptr);
    entry->setFocus(Qt::TabFocusReason);
    QTest::keyClick(entry, Qt::Key_Space);
    StocktakePage* stocktake = nullptr;
    // Waits for the focus to be in a count cell and not just for the page, because type() sends
    // its keys to whatever has the focus.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        stocktake = qobject_cast<StocktakePage*>(navigator->top());
        return stocktake != nullptr && !stocktake->loading() && QApplication::focusWidget() != nullptr &&
               QApplication::focusWidget()->objectName() == "stocktakeCell";
    }));
    // Counts 4 where the stock says 10, so confirming should set the quantity to 4 and record the
    // difference, 10 - 4 = 6, as going out.
    type("4");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget()->objectName(), "confirmStocktake");
    enter();
    ASSERT_TRUE(QTest::qWaitFor([&] { return navigator->pushedCount() == 0; }));
    EXPECT_EQ(test::wait(AppDatabase::instance().run([tea](Db& db) {
                  return db.value("SELECT quantity FROM products WHERE id = ?", {tea});
              })),
              Json(4.0));
    // The correction is also kept as a stocktake movement, so the change in stock can be traced
    // and is not just overwritten.
    EXPECT_EQ(test::wait(AppDatabase::instance().run([tea](Db& db) {
                  return db.value("SELECT quantity_out FROM inventory_movements WHERE product_id = ? "
                                  "AND movement_type = 'stocktake'", {tea});
              })),
              Json(6.0));
}
